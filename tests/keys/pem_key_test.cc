// The toolkit's PEM reader of private keys (vey_read_pem_private_key) against the toolkit's
// generic reader: the same key for every GOST key type made by certtool, plain and encrypted, and
// for RSA keys in PKCS#8 and in the traditional form; null with the reason on the error queue for
// everything it cannot read.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>

#include "keys_env.h"
#include "toolkit/toolkit.h"

namespace keystest {
namespace {

// Hands over the password `u` points to, or none when it is null.
int give_password(char *buf, int size, int, void *u) {
  const char *password = static_cast<const char *>(u);
  if (password == nullptr) return -1;
  int n = static_cast<int>(std::strlen(password));
  if (n > size) n = size;
  std::memcpy(buf, password, static_cast<size_t>(n));
  return n;
}

// Reads a PEM text with our reader; the text goes through a memory source.
PkeyPtr read_direct(const std::string &pem, const char *password) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return PkeyPtr(vey_read_pem_private_key(bio.get(), give_password, const_cast<char *>(password)));
}

std::string text_of(const std::string &path) {
  std::vector<unsigned char> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void expect_same_key(EVP_PKEY *direct, EVP_PKEY *reference) {
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(direct), EVP_PKEY_get_base_id(reference));
  EXPECT_EQ(EVP_PKEY_eq(direct, reference), 1);
  const MC_GOST2012_KEYPAIR *a = mcc_get0_keypair(direct);
  const MC_GOST2012_KEYPAIR *b = mcc_get0_keypair(reference);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->param_nid, b->param_nid);
  EXPECT_EQ(a->priv_key_len, b->priv_key_len);
  EXPECT_EQ(std::memcmp(a->priv_key, b->priv_key, sizeof a->priv_key), 0);
  EXPECT_EQ(std::memcmp(a->pub_key, b->pub_key, sizeof a->pub_key), 0);
  EXPECT_EQ(EVP_PKEY_get0_engine(direct), EVP_PKEY_get0_engine(reference));
}

TEST(PemKeyReader, ReadsEveryGostKeyTypeAsTheToolkitDoes) {
  start_toolkit();
  for (const std::string name : {"gost2001", "gost2001xa", "gost256", "gost256b", "gost512"}) {
    SCOPED_TRACE(name);
    const std::string key = text_of(fixture(name + ".key.pem"));
    PkeyPtr reference = read_private_key(fixture(name + ".key.pem"));
    expect_same_key(read_direct(key, nullptr).get(), reference.get());
    // A certificate before the key is passed over, as in a combined certificate and key file.
    expect_same_key(read_direct(text_of(fixture(name + ".cert.pem")) + key, "unused").get(),
                    reference.get());
    EXPECT_EQ(ERR_peek_error(), 0u) << drain_errors();
  }
}

TEST(PemKeyReader, EncryptedKeysOtherKeyTypesAndFailures) {
  start_toolkit();
  const std::string dir = temp_dir();
  const std::string enc = dir + "/gost256_enc.pem";
  ASSERT_EQ(
      run(std::string(CERTTOOL) + " --to-p8 --load-privkey " + fixture("gost256.key.pem") +
          " --password secret --outfile " + enc +
          ".txt >/dev/null 2>&1 && sed -n '/-----BEGIN/,/-----END/p' " + enc + ".txt > " + enc),
      0);
  const std::string rsa = dir + "/rsa.pem";
  const std::string rsa_traditional = dir + "/rsa_traditional.pem";
  ASSERT_EQ(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + rsa +
                " 2>/dev/null && openssl rsa -traditional -aes128 -passout pass:secret -in " + rsa +
                " -out " + rsa_traditional + " 2>/dev/null"),
            0);
  PkeyPtr reference = read_private_key(fixture("gost256.key.pem"));
  expect_same_key(read_direct(text_of(enc), "secret").get(), reference.get());
  EXPECT_EQ(ERR_peek_error(), 0u) << drain_errors();

  // RSA keys, in PKCS#8 and in the traditional form under a "Proc-Type" header, come out as the
  // toolkit's reader gives them.
  PkeyPtr rsa_reference = read_private_key(rsa);
  ASSERT_NE(rsa_reference, nullptr);
  for (const auto &[file, password] :
       {std::pair{rsa, "unused"}, std::pair{rsa_traditional, "secret"}}) {
    SCOPED_TRACE(file);
    PkeyPtr key = read_direct(text_of(file), password);
    ASSERT_NE(key, nullptr) << drain_errors();
    EXPECT_EQ(EVP_PKEY_eq(key.get(), rsa_reference.get()), 1);
    EXPECT_EQ(ERR_peek_error(), 0u) << drain_errors();
  }

  const std::string key = text_of(fixture("gost256.key.pem"));
  std::string truncated = key.substr(0, key.size() / 2) + "-----END PRIVATE KEY-----\n";
  std::string damaged = key;
  damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
  struct Case {
    const char *what;
    std::string pem;
    const char *password;
  } cases[] = {
      {"wrong password", text_of(enc), "wrong"},
      {"no password", text_of(enc), nullptr},
      {"traditional key, wrong password", text_of(rsa_traditional), "wrong"},
      {"certificate only", text_of(fixture("gost256.cert.pem")), nullptr},
      {"truncated", truncated, nullptr},
      {"damaged body", damaged, nullptr},
      {"not PEM", "not a key\n", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An error already on the queue stays first; the reason of the failure follows it.
    ERR_raise(ERR_LIB_USER, 42);
    EXPECT_EQ(read_direct(c.pem, c.password), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 42);
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace keystest
