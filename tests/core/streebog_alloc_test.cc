// Hashing a document through the toolkit costs no allocation once the digest context exists:
// EVP_DigestInit_ex/Update/Final on a reused EVP_MD_CTX, for the "gost" engine's digests and for
// the same digests fetched from our built-in provider. The toolkit's allocator is replaced before
// anything else runs so that every allocation it makes is counted.
#include "core/streebog.h"
#include "engines/gost/gost_engine.h"
#include "tests/core/nettle_reference.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::atomic<long> allocations{0};

void *CountingMalloc(size_t n, const char *, int) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);
}
void *CountingRealloc(void *p, size_t n, const char *, int) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
void PlainFree(void *p, const char *, int) { std::free(p); }

// Runs before main and before the toolkit allocates anything.
const bool counting_installed =
    CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, PlainFree);

struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD *m) const { EVP_MD_free(m); }
};

// Hashes |msg| |rounds| times on one context (in two uneven pieces, so the buffered path runs
// too), checks each result against nettle and returns the number of allocations made meanwhile.
long AllocationsWhileHashing(EVP_MD_CTX *ctx, const EVP_MD *md, const std::vector<uint8_t> &msg,
                             int rounds) {
  const auto want = vorn::test::NettleStreebog(static_cast<size_t>(EVP_MD_get_size(md)), msg);
  const long before = allocations.load();
  for (int i = 0; i < rounds; ++i) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    const size_t first = 1000 + 7 * static_cast<size_t>(i);
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, msg.data(), first) != 1 ||
        EVP_DigestUpdate(ctx, msg.data() + first, msg.size() - first) != 1 ||
        EVP_DigestFinal_ex(ctx, out, &len) != 1) {
      ADD_FAILURE() << "digest failed";
      return -1;
    }
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), want);
  }
  return allocations.load() - before;
}

class StreebogAllocTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("VEYSSL_CONF", "/nonexistent/veyssl-test.cnf", 1);
    vey_add_all_algorithms_noconf();
  }
  std::vector<uint8_t> msg_ = [] {
    std::vector<uint8_t> m(16 << 10);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 131 + 17);
    return m;
  }();
};

TEST_F(StreebogAllocTest, CountingIsInPlace) {
  ASSERT_TRUE(counting_installed);
  const long before = allocations.load();
  OPENSSL_free(OPENSSL_malloc(16));
  EXPECT_EQ(allocations.load() - before, 1);
}

TEST_F(StreebogAllocTest, EngineDigestsAllocateNothingPerCall) {
  ASSERT_TRUE(counting_installed);
  for (const EVP_MD *md : {EVP_gosthash_2012_256(), EVP_gosthash_2012_512()}) {
    ASSERT_NE(md, nullptr);
    SCOPED_TRACE(EVP_MD_get_size(md));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    ASSERT_NE(ctx, nullptr);
    ASSERT_GE(AllocationsWhileHashing(ctx.get(), md, msg_, 1), 0);  // the context's state
    EXPECT_EQ(AllocationsWhileHashing(ctx.get(), md, msg_, 5), 0);
  }
}

TEST_F(StreebogAllocTest, ProviderDigestsAllocateNothingPerCall) {
  ASSERT_TRUE(counting_installed);
  for (const char *name : {"md_gost12_256", "md_gost12_512"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, name, "provider=" MCC_PROVIDER_NAME));
    ASSERT_NE(md, nullptr);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    ASSERT_NE(ctx, nullptr);
    ASSERT_GE(AllocationsWhileHashing(ctx.get(), md.get(), msg_, 1), 0);
    EXPECT_EQ(AllocationsWhileHashing(ctx.get(), md.get(), msg_, 5), 0);
  }
}

}  // namespace
