// The entry points' helpers: the enhanced format name, result codes over a record list, and the
// dynamic-loading wrappers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "ssf/dynload.h"
#include "ssf/entry_points/internal.h"
#include "ssf/interface/interface.h"
#include "ssf/ssf.h"

namespace {

// is_enhanced_signature needs both the name and its exact length. "PKCS7_CADES" matches only with
// 11; the same text with 10 and another CAdES name do not match.
TEST(SmallUtilities, EnhancedSignatureNameAndResultCodes) {
  EXPECT_TRUE(is_enhanced_signature("PKCS7_CADES", 11));
  EXPECT_FALSE(is_enhanced_signature("CADES_XLT1", 10));
  EXPECT_FALSE(is_enhanced_signature("PKCS7_CADES", 10));
  SigRcpSsfInformation a{}, b{};
  // A two-element list built by hand, with next first and the record second; e1 is the head.
  SigRcpSsfInformationListElement e2{nullptr, &b}, e1{&e2, &a};
  // One call writes the code into the record of every element.
  set_sig_rcp_res_code(&e1, 28);
  EXPECT_EQ(a.uResult, 28u);
  EXPECT_EQ(b.uResult, 28u);
  // A null list has nothing to mark. The call only has to return.
  set_sig_rcp_res_code(nullptr, 1);
}

// The wrappers turn null arguments into failures: a null handle, a null name and a null path each
// give null, and mdlclose gives -1.
TEST(DynamicLoading, Wrappers) {
  // dlopen itself treats a null path as the main program; this wrapper refuses it.
  EXPECT_EQ(mdlopen(nullptr, RTLD_NOW), nullptr);
  EXPECT_EQ(mdlsym(nullptr, "x"), nullptr);
  EXPECT_EQ(mdlclose(nullptr), -1);
  EXPECT_EQ(mdlopen("/nonexistent/lib.so", RTLD_NOW), nullptr);
  // After a failed open, mdlerror has a message.
  EXPECT_NE(mdlerror(), nullptr);
  // libc is always loadable, so the successful path can be checked with a known symbol.
  void *h = mdlopen("libc.so.6", RTLD_NOW);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mdlsym(h, nullptr), nullptr);
  EXPECT_NE(mdlsym(h, "strlen"), nullptr);
  EXPECT_EQ(mdlclose(h), 0);
}

}  // namespace
