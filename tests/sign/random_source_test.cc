// Signing when the random generator fails: the signer's record gets its own code, the trace
// says why, and the process keeps running; once the generator works again, so does signing.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "prng/internal.h"
#include "signing_env.h"
#include "ssf/config/config.h"
#include "ssf/ssf.h"

namespace signing {
namespace {

void SpoilSeeds(int stage, uint8_t *b, uint32_t n) {
  if (stage == MPRNG_STAGE_SEED) std::memset(b, 0, n);
}

TEST(RandomSource, FailingGeneratorFailsTheSignatureNotTheProcess) {
  configure();
  init_lib();
  const Api &api = linked_api();
  {
    Signers signers(api);
    signers.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
    ASSERT_EQ(sign(api, "PKCS7", "GOST-R-34.11-12-256", "doc", signers.list()).rc, 0);
  }
  mprng_test_hooks.tamper = SpoilSeeds;
  // The next re-keying fails: make sure the signature needs one.
  uint8_t drain[2048];
  EXPECT_EQ(RAND_bytes(drain, sizeof drain), 0);
  ERR_clear_error();
  {
    Signers signers(api);
    SigRcpSsfInformation *rec =
        signers.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
    Output out = sign(api, "PKCS7", "GOST-R-34.11-12-256", "doc", signers.list());
    EXPECT_EQ(out.rc, 5);
    EXPECT_NE(rec->uResult, 0u);
    EXPECT_TRUE(out.der.empty());
  }
  std::string log = trace();
  EXPECT_NE(log.find("failed to initialize PRNG"), std::string::npos) << log;
  mprng_test_hooks.tamper = nullptr;
  {
    Signers signers(api);
    SigRcpSsfInformation *rec =
        signers.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
    EXPECT_EQ(sign(api, "PKCS7", "GOST-R-34.11-12-256", "doc", signers.list()).rc, 0);
    EXPECT_EQ(rec->uResult, 0u);
  }
}

}  // namespace
}  // namespace signing
