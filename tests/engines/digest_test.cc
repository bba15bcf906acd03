// The GOST R 34.11-2012 digests as the toolkit sees them: the published and peer vectors of
// tests/vectors/streebog.txt by name, by identifier, by the getters and fetched from the built-in
// provider; and the behaviour of the digest operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>

#include "engines/gost/gost_engine.h"
#include "tests/engines/engine_fixture.h"

namespace {

using vorn_test::Bytes;
using vorn_test::FromHex;
using vorn_test::ToHex;

// The shared start-up runs once for the suite, before its first test.
class DigestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn_test::StartToolkit(); }
};

// While it lives, the "gost" engine is out of the digest table, so that a fetched digest runs the
// provider's own code instead of being handed back to the engine.
class EngineDigestsOff {
 public:
  // Holds a structural reference from ENGINE_by_id; the destructor re-registers the digests before
  // dropping it with ENGINE_free, since registering needs the live handle.
  EngineDigestsOff() : engine_(ENGINE_by_id("gost")) { ENGINE_unregister_digests(engine_); }
  ~EngineDigestsOff() {
    ENGINE_register_digests(engine_);
    ENGINE_free(engine_);
  }

 private:
  ENGINE *engine_;
};

// Trims the EVP_MAX_MD_SIZE buffer to the reported length, e.g. to 32 for the 256-bit digest;
// EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function returning a value.
Bytes Digest(const EVP_MD *md, const Bytes &msg) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

// Every way the system reaches a digest of |bits|: getter, short and long name, identifier,
// and the provider.
struct Route {
  std::string label;
  const EVP_MD *md;
};

// Only the provider route owns its object, returned through |fetched| for the caller to free with
// EVP_MD_free; a failed lookup leaves a null md, which the caller asserts on.
std::vector<Route> Routes(int bits, EVP_MD **fetched) {
  const char *sn = bits == 256 ? "md_gost12_256" : "md_gost12_512";
  const char *ln =
      bits == 256 ? "GOST R 34.11-2012 with 256 bit hash" : "GOST R 34.11-2012 with 512 bit hash";
  const char *oid = bits == 256 ? "1.2.643.7.1.1.2.2" : "1.2.643.7.1.1.2.3";
  // no_name = 1 makes OBJ_txt2obj accept only the dotted form, so this route never falls back to a
  // name lookup.
  ASN1_OBJECT *obj = OBJ_txt2obj(oid, 1);
  std::vector<Route> routes = {
      {"getter", bits == 256 ? EVP_gosthash_2012_256() : EVP_gosthash_2012_512()},
      {"short name", EVP_get_digestbyname(sn)},
      {"long name", EVP_get_digestbyname(ln)},
      {"identifier", EVP_get_digestbyobj(obj)},
  };
  ASN1_OBJECT_free(obj);
  *fetched = EVP_MD_fetch(nullptr, oid, nullptr);
  routes.push_back({"provider", *fetched});
  return routes;
}

TEST_F(DigestTest, VectorsThroughEveryRoute) {
  EVP_MD *fetched256 = nullptr, *fetched512 = nullptr;
  std::vector<Route> r256 = Routes(256, &fetched256);
  std::vector<Route> r512 = Routes(512, &fetched512);
  for (const Route &r : r256) ASSERT_NE(r.md, nullptr) << r.label;
  for (const Route &r : r512) ASSERT_NE(r.md, nullptr) << r.label;
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(fetched256)), MCC_PROVIDER_NAME);

  int count = 0;
  for (auto &record : vorn_test::ReadVectors("streebog.txt")) {
    int bits = std::stoi(record["Size"]);
    Bytes msg, expected;
    // MsgRfc records are in the standard's byte order; otherwise Msg is repeated Repeat times
    // (once when absent), e.g. a two-byte Msg with Repeat = 3 gives six bytes.
    if (record.count("MsgRfc")) {
      // The standard prints messages and hash values most significant byte first.
      msg = FromHex(record["MsgRfc"]);
      std::reverse(msg.begin(), msg.end());
      expected = FromHex(record["DigestRfc"]);
      std::reverse(expected.begin(), expected.end());
    } else {
      Bytes unit = FromHex(record["Msg"]);
      int repeat = record.count("Repeat") ? std::stoi(record["Repeat"]) : 1;
      for (int i = 0; i < repeat; ++i) msg.insert(msg.end(), unit.begin(), unit.end());
      expected = FromHex(record["Digest"]);
    }
    // Every route of the record's size must agree with the vector; the label names the failing
    // route.
    for (const Route &r : bits == 256 ? r256 : r512) {
      EXPECT_EQ(ToHex(Digest(r.md, msg)), ToHex(expected))
          << r.label << ", " << bits << " bits, " << msg.size() << " bytes";
    }
    {
      // Same fetched object as the provider route above, so only the engine's absence differs; the
      // block closes before the next record so that record's routes see the engine again.
      EngineDigestsOff off;
      const EVP_MD *own = bits == 256 ? fetched256 : fetched512;
      EXPECT_EQ(ToHex(Digest(own, msg)), ToHex(expected))
          << "provider's own code, " << bits << " bits, " << msg.size() << " bytes";
    }
    ++count;
  }
  // ReadVectors throws only on a file it cannot open, so this catches a file that yields no
  // records.
  EXPECT_GE(count, 4);
  EVP_MD_free(fetched256);
  EVP_MD_free(fetched512);
}

TEST_F(DigestTest, RecordProperties) {
  struct {
    const EVP_MD *md;
    const char *sn;
    int size;
  } cases[] = {{EVP_gosthash_2012_256(), "md_gost12_256", 32},
               {EVP_gosthash_2012_512(), "md_gost12_512", 64}};
  for (const auto &c : cases) {
    ASSERT_NE(c.md, nullptr);
    EXPECT_EQ(EVP_MD_get_type(c.md), OBJ_sn2nid(c.sn));
    EXPECT_EQ(EVP_MD_get_pkey_type(c.md), NID_undef);
    EXPECT_EQ(EVP_MD_get_size(c.md), c.size);
    EXPECT_EQ(EVP_MD_get_block_size(c.md), 64);
    EXPECT_EQ(EVP_MD_get_flags(c.md) & EVP_MD_FLAG_DIGALGID_MASK,
              static_cast<unsigned long>(EVP_MD_FLAG_DIGALGID_NULL));
    // The declared per-context buffer size is pinned exactly.
    EXPECT_EQ(EVP_MD_meth_get_app_datasize(c.md), 264);
  }
  // The getter hands back one object on each call, so selector results elsewhere can be compared
  // with it by pointer.
  EXPECT_EQ(EVP_gosthash_2012_256(), EVP_gosthash_2012_256());
}

// Context behaviour: empty input, zero-length updates, final without output, copies taken in
// the middle of a message, and a context reused after cleanup.
TEST_F(DigestTest, ContextOperations) {
  for (const EVP_MD *md : {EVP_gosthash_2012_256(), EVP_gosthash_2012_512()}) {
    const size_t size = static_cast<size_t>(EVP_MD_get_size(md));
    Bytes message(200);
    // Byte i is i*7+1 truncated to eight bits, e.g. i = 40 gives 281, stored as 25.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes expected = vorn_test::NettleStreebog(size, message.data(), message.size());

    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    // A zero-length update with a null pointer must succeed and still give the empty-input digest.
    ASSERT_EQ(EVP_DigestUpdate(ctx, nullptr, 0), 1);
    Bytes out(size);
    unsigned int len = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
    EXPECT_EQ(ToHex(out), ToHex(vorn_test::NettleStreebog(size, nullptr, 0)));

    // Final with no output pointer succeeds and leaves the running hash alone.
    ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, message.data(), 70), 1);
    // Called directly with a null output; the 200-byte digest checked below proves the 70 bytes
    // already hashed were kept.
    auto final_op = EVP_MD_meth_get_final(md);
    EXPECT_EQ(final_op(ctx, nullptr), 1);

    // Copy and original each take the remaining 130 bytes, so both must give the digest of all
    // 200.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, ctx), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, message.data() + 70, 130), 1);
    ASSERT_EQ(EVP_DigestUpdate(copy, message.data() + 70, 130), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
    EXPECT_EQ(ToHex(out), ToHex(expected));
    ASSERT_EQ(EVP_DigestFinal_ex(copy, out.data(), &len), 1);
    EXPECT_EQ(ToHex(out), ToHex(expected)) << "the copy continues from the same point";

    // Cleanup leaves a freshly started context.
    ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, message.data(), 33), 1);
    // After a direct cleanup, hashing all 200 bytes without a new init must give the full digest,
    // so the 33 bytes fed before were dropped.
    auto cleanup_op = EVP_MD_meth_get_cleanup(md);
    EXPECT_EQ(cleanup_op(ctx), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, message.data(), message.size()), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
    EXPECT_EQ(ToHex(out), ToHex(expected));
    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(ctx);
  }
}

TEST_F(DigestTest, InitWithoutStateBufferFails) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // A new context that never went through EVP_DigestInit_ex has no state buffer, so the method's
  // init called directly must return 0.
  EXPECT_EQ(EVP_MD_meth_get_init(EVP_gosthash_2012_256())(ctx), 0);
  EVP_MD_CTX_free(ctx);
}

TEST_F(DigestTest, ProviderContextsCopyAndReport) {
  // With the engine out of the digest table for the whole test, the fetch, the copy and both
  // finals run provider code only.
  EngineDigestsOff off;
  EVP_MD *md = EVP_MD_fetch(nullptr, "md_gost12_512", nullptr);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_size(md), 64);
  EXPECT_EQ(EVP_MD_get_block_size(md), 64);
  Bytes message(300, 0x5a);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_MD_CTX *copy = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, message.data(), 100), 1);
  // Copied after 100 of 300 bytes; both contexts then take the same last 200, so each must match
  // nettle's digest of all 300.
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, ctx), 1);
  Bytes out(64), out2(64);
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestUpdate(ctx, message.data() + 100, 200), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
  ASSERT_EQ(EVP_DigestUpdate(copy, message.data() + 100, 200), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(copy, out2.data(), &len), 1);
  EXPECT_EQ(ToHex(out), ToHex(vorn_test::NettleStreebog(64, message.data(), message.size())));
  EXPECT_EQ(out, out2);
  EVP_MD_CTX_free(ctx);
  EVP_MD_CTX_free(copy);
  EVP_MD_free(md);
}

}  // namespace
