// Flags count only their low 8 bits, as a host passing a wider value expects: 0x100 is "no",
// 0x101 is "yes".
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <optional>
#include <string>

#include "signing_env.h"

namespace signing {
namespace {

// The text is compared with what the signature embeds, so a case that keeps the content must give
// back exactly these bytes.
const std::string kText = "flags document";

// Every case sets bits above the low byte, which must be ignored. For example 0x7F00 has low byte
// 0x00, so no certificate is expected, while 0x301 has low byte 0x01, so the content is left out;
// 0x200 and 0x10000 have low byte 0 and keep it embedded.
TEST(SigningFlags, OnlyTheLowEightBitsCount) {
  const Api &api = loaded_api();
  struct Case {
    int inc_certs;
    int detached;
    bool want_certs;
    bool want_detached;
  } cases[] = {
      {0x100, 0x100, false, false},
      {0x101, 0x200, true, false},
      {0x7F00, 0x301, false, true},
      {0x1FF, 0x10000, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "bIncCerts 0x" << c.inc_certs << ", bDetached 0x" << c.detached);
    Signers signers(api);
    signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
    const std::string input = encode(api, kText);
    unsigned char *out = nullptr;
    int32_t outL = 0;
    ASSERT_EQ(api.Sign("PKCS7", 5, "SHA1", 4, c.inc_certs, c.detached,
                       reinterpret_cast<const unsigned char *>(input.data()),
                       static_cast<int32_t>(input.size()), signers.list(), &out, &outL),
              0);
    const std::string der(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
    // The bytes are copied into der first, because the output buffer is released through the API's
    // own call.
    api.DELSsfOctetstring(&out, &outL);
    Pkcs7 p7 = decode(der);
    ASSERT_TRUE(p7 && PKCS7_type_is_signed(p7.get()));
    EXPECT_EQ(cert_count(p7.get()), c.want_certs ? 1 : 0);
    EXPECT_EQ(embedded_content(p7.get()),
              c.want_detached ? std::nullopt : std::optional<std::string>(kText));
  }
}

}  // namespace
}  // namespace signing
