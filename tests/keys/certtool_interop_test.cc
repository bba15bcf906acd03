// Interoperation with GnuTLS certtool: its keys, certificates, PKCS#7 signatures are read and
// verified by the toolkit, and certtool accepts the signatures, keys and certificates we make.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tests/keys/keys_env.h"

namespace keystest {
namespace {

// The certtool signers of the fixture script: one per key type, and other parameter sets.
const char *const kSigners[] = {"gost256", "gost512", "gost2001", "gost256b", "gost2001xa"};

// Parameterized fixture. Each instance loads the certtool-made key and certificate whose file
// names begin with the signer string, plus the shared CA certificate, so every test below runs
// once for each entry of kSigners.
class Certtool : public ::testing::TestWithParam<const char *> {
 protected:
  // The three assertions come after all three reads. A null from any read stops SetUp with the
  // queued toolkit errors, and gtest then does not run the test body.
  void SetUp() override {
    start_toolkit();
    name_ = GetParam();
    key_ = read_private_key(fixture(name_ + ".key.pem"));
    cert_ = read_cert(fixture(name_ + ".cert.pem"));
    ca_ = read_cert(fixture("ca.cert.pem"));
    ASSERT_TRUE(key_) << drain_errors();
    ASSERT_TRUE(cert_) << drain_errors();
    ASSERT_TRUE(ca_) << drain_errors();
  }

  // The signer string, e.g. "gost256". It is the prefix of every per-signer fixture and temporary
  // file, such as "gost256.key.pem".
  std::string name_;
  PkeyPtr key_;
  X509Ptr cert_, ca_;
};

// certtool counts GOST R 34.11-94, the digest of GOST R 34.10-2001 signatures, as too weak unless
// told otherwise.
std::string p7_verify_command(const EVP_PKEY *key) {
  // Builds the certtool command that checks a DER signature file. Callers append the CA
  // certificate, the input file and, for detached signatures, the data file.
  std::string cmd = std::string(CERTTOOL) + " --p7-verify --inder";
  // The extra flag is added only for keys whose base type is 1.2.643.2.2.19; the other key types
  // get the plain verify command.
  if (EVP_PKEY_get_base_id(key) == nid("1.2.643.2.2.19")) cmd += " --verify-allow-broken";
  return cmd;
}

// Returns a new store whose only certificate is ca, so verification against it can only chain to
// that CA. The caller owns the store; each call site wraps it in vorn::UniquePtr.
X509_STORE *store_with(X509 *ca) {
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  return store;
}

// The certificate's public key must match the private key in both type and key pair, and the CA's
// key must not pair with it.
TEST_P(Certtool, ReadsKeysAndCertificates) {
  EVP_PKEY *pub = X509_get0_pubkey(cert_.get());
  ASSERT_NE(pub, nullptr) << drain_errors();
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_get_base_id(key_.get()));
  EXPECT_EQ(X509_check_private_key(cert_.get(), key_.get()), 1);
  EXPECT_NE(X509_check_private_key(ca_.get(), key_.get()), 1);
  ERR_clear_error();

  // Issued by the 512-bit CA; self-signed with the signer's own key.
  EXPECT_EQ(X509_verify(cert_.get(), X509_get0_pubkey(ca_.get())), 1) << drain_errors();
  // A certificate issued by the CA must not verify under its own subject key. This shows that the
  // check just above really depends on the CA key.
  EXPECT_NE(X509_verify(cert_.get(), pub), 1);
  X509Ptr self = read_cert(fixture(name_ + ".self.pem"));
  ASSERT_TRUE(self);
  // The self-signed variant is checked with the key object read from the signer's .key.pem file.
  EXPECT_EQ(X509_verify(self.get(), key_.get()), 1) << drain_errors();
  ERR_clear_error();

  // The printed certificate text must contain "Public key: ", the label the key printer writes
  // (see PrintsParametersAndKeys).
  BioPtr mem(BIO_new(BIO_s_mem()));
  EXPECT_EQ(X509_print(mem.get(), cert_.get()), 1);
  char *text = nullptr;
  long len = BIO_get_mem_data(mem.get(), &text);
  EXPECT_NE(std::string(text, len).find("Public key: "), std::string::npos);
}

// Reads two of certtool's PKCS#7 signatures: an attached one, verified from its embedded content,
// and a detached one, verified over data.txt.
TEST_P(Certtool, VerifiesItsPkcs7Signatures) {
  vorn::UniquePtr<X509_STORE> store(store_with(ca_.get()));
  std::vector<unsigned char> attached = read_file(fixture(name_ + ".p7.der"));
  const unsigned char *p = attached.data();
  // d2i_PKCS7 moves p past the bytes it parsed, which is why p is set again before the second
  // parse.
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(attached.size())));
  ASSERT_TRUE(p7);
  BioPtr out(BIO_new(BIO_s_mem()));
  // No extra certificates are given, so the signer certificate must come from inside the signature
  // itself and must chain to the CA in the store.
  EXPECT_EQ(PKCS7_verify(p7.get(), nullptr, store.get(), nullptr, out.get(), 0), 1)
      << drain_errors();

  std::vector<unsigned char> data = read_file(fixture("data.txt"));
  std::vector<unsigned char> detached = read_file(fixture(name_ + ".p7d.der"));
  p = detached.data();
  Pkcs7Ptr p7d(d2i_PKCS7(nullptr, &p, static_cast<long>(detached.size())));
  ASSERT_TRUE(p7d);
  // The detached signature is checked against the signer certificate passed here. The stack only
  // borrows cert_: sk_X509_free frees the stack but not the certificate.
  STACK_OF(X509) *signers = sk_X509_new_null();
  sk_X509_push(signers, cert_.get());
  BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  EXPECT_EQ(PKCS7_verify(p7d.get(), signers, store.get(), in.get(), nullptr, 0), 1)
      << drain_errors();
  // Other content: refused.
  data.back() ^= 1;
  BioPtr other(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  // Flipping the low bit of the final data byte must make the detached check fail. The errors it
  // queues are cleared at the end of the test.
  EXPECT_NE(PKCS7_verify(p7d.get(), signers, store.get(), other.get(), nullptr, 0), 1);
  sk_X509_free(signers);
  ERR_clear_error();
}

// Signs data.txt with the toolkit, once attached and once detached. certtool must then verify each
// signature, and the toolkit's own verifier must agree.
TEST_P(Certtool, AcceptsOurPkcs7Signatures) {
  std::vector<unsigned char> data = read_file(fixture("data.txt"));
  // PKCS7_BINARY turns off text canonicalization, so signer and verifiers all digest exactly the
  // file's bytes.
  for (int flags : {PKCS7_BINARY, PKCS7_BINARY | PKCS7_DETACHED}) {
    SCOPED_TRACE(flags);
    BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    Pkcs7Ptr p7(PKCS7_sign(cert_.get(), key_.get(), nullptr, in.get(), flags));
    ASSERT_TRUE(p7) << drain_errors();
    unsigned char *der = nullptr;
    // With der starting as null, i2d_PKCS7 allocates the output buffer. It is released with
    // OPENSSL_free once the file has been written.
    int der_len = i2d_PKCS7(p7.get(), &der);
    ASSERT_GT(der_len, 0);
    // The file name carries the signer, so the instances don't overwrite each other's files in
    // temp_dir.
    std::string path = temp_dir() + "/" + name_ + ".ours.p7";
    write_file(path, {der, der + der_len});
    OPENSSL_free(der);
    std::string cmd = p7_verify_command(key_.get()) + " --load-ca-certificate " +
                      fixture("ca.cert.pem") + " --infile " + path;
    // A detached signature holds no content, so certtool also needs the data file.
    if (flags & PKCS7_DETACHED) cmd += " --load-data " + fixture("data.txt");
    std::string output;
    // Both the exit status and the "Signature status: ok" text are required. certtool's output is
    // printed on failure.
    EXPECT_EQ(run(cmd, &output), 0) << output;
    EXPECT_NE(output.find("Signature status: ok"), std::string::npos) << output;

    // And our own verifier agrees.
    vorn::UniquePtr<X509_STORE> store(store_with(ca_.get()));
    // in has already been read by PKCS7_sign, so a fresh buffer over the same bytes supplies the
    // detached content. Attached signatures pass null and use their embedded content.
    BioPtr again(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(PKCS7_verify(p7.get(), nullptr, store.get(),
                           (flags & PKCS7_DETACHED) ? again.get() : nullptr, nullptr, 0),
              1)
        << drain_errors();
  }
}

// The same round trip as the attached PKCS#7 case, built with the CMS signing interface and
// checked by certtool's p7-verify command. Only certtool's exit status is checked.
TEST_P(Certtool, AcceptsOurCmsSignatures) {
  std::vector<unsigned char> data = read_file(fixture("data.txt"));
  BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  // Owns the signed structure and frees it on every exit, including a failed assertion.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(cert_.get(), key_.get(), nullptr, in.get(), CMS_BINARY), CMS_ContentInfo_free);
  ASSERT_TRUE(cms) << drain_errors();
  unsigned char *der = nullptr;
  int der_len = i2d_CMS_ContentInfo(cms.get(), &der);
  ASSERT_GT(der_len, 0);
  std::string path = temp_dir() + "/" + name_ + ".ours.cms";
  write_file(path, {der, der + der_len});
  OPENSSL_free(der);
  std::string output;
  EXPECT_EQ(run(p7_verify_command(key_.get()) + " --load-ca-certificate " + fixture("ca.cert.pem") +
                    " --infile " + path,
                &output),
            0)
      << output;
}

// Signs with the key's default digest through the one-shot digest-sign interface, then verifies
// with the certificate's public key.
TEST_P(Certtool, DigestSignAndVerify) {
  const EVP_MD *md = default_md(key_.get());
  ASSERT_NE(md, nullptr);
  // sizeof msg counts the terminating NUL, so 8 bytes are signed. The negative check below
  // verifies over 7 bytes and must fail.
  const unsigned char msg[] = "message";
  MdCtxPtr sctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestSignInit(sctx.get(), nullptr, md, nullptr, key_.get()), 1) << drain_errors();
  size_t len = 0;
  // The first call, with a null buffer, only reports the needed length. The second call fills the
  // buffer and may lower len.
  ASSERT_EQ(EVP_DigestSign(sctx.get(), nullptr, &len, msg, sizeof msg), 1);
  std::vector<unsigned char> sig(len);
  ASSERT_EQ(EVP_DigestSign(sctx.get(), sig.data(), &len, msg, sizeof msg), 1) << drain_errors();
  MdCtxPtr vctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestVerifyInit(vctx.get(), nullptr, md, nullptr, X509_get0_pubkey(cert_.get())),
            1);
  EXPECT_EQ(EVP_DigestVerify(vctx.get(), sig.data(), len, msg, sizeof msg), 1);
  // The negative check runs in a fresh context over msg without its final byte.
  MdCtxPtr vctx2(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestVerifyInit(vctx2.get(), nullptr, md, nullptr, X509_get0_pubkey(cert_.get())),
            1);
  EXPECT_NE(EVP_DigestVerify(vctx2.get(), sig.data(), len, msg, sizeof msg - 1), 1);
  ERR_clear_error();
}

// Runs every TEST_P above once for each entry of kSigners.
INSTANTIATE_TEST_SUITE_P(Signers, Certtool, ::testing::ValuesIn(kSigners));

// Unlike Certtool, this fixture starts the toolkit but loads no per-signer files.
class CerttoolReadsOurs : public ::testing::Test {
 protected:
  void SetUp() override { start_toolkit(); }
};

// A key pair we generate, written as PKCS#8 and certified by certtool's CA through X509_sign:
// certtool reads the key, verifies the certificate, and signs with our key for us to verify.
TEST_F(CerttoolReadsOurs, KeysAndCertificates) {
  // The fixture CA's key and certificate issue the certificates this test makes.
  PkeyPtr ca_key = read_private_key(fixture("ca.key.pem"));
  X509Ptr ca = read_cert(fixture("ca.cert.pem"));
  ASSERT_TRUE(ca_key && ca);
  // Pairs of key type and "paramset" string. Every key here uses set "A".
  const std::pair<const char *, const char *> kinds[] = {
      {"1.2.643.7.1.1.1.1", "A"}, {"1.2.643.7.1.1.1.2", "A"}, {"1.2.643.2.2.19", "A"}};
  // serial is incremented before use, so the certificates get 101, 102 and 103. The same number
  // names the temporary files, e.g. ours-101.key.pem.
  int serial = 100;
  for (const auto &[key_oid, set] : kinds) {
    SCOPED_TRACE(key_oid);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(nid(key_oid), nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", set), 1);
    EVP_PKEY *raw = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &raw), 1);
    PkeyPtr key(raw);

    X509Ptr cert(X509_new());
    // The version field is zero-based, so 2 means an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Our key"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    // The certificate is valid from one hour in the past until 365 days of 86400 seconds ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
    X509_set_pubkey(cert.get(), key.get());
    // The CA key signs with its default digest. The result is verified locally before certtool
    // sees it.
    ASSERT_GT(X509_sign(cert.get(), ca_key.get(), default_md(ca_key.get())), 0) << drain_errors();
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(ca.get())), 1);

    std::string base = temp_dir() + "/ours-" + std::to_string(serial);
    // Resetting each BIO closes its file, so the PEM data is complete on disk before certtool
    // runs.
    BioPtr kout(BIO_new_file((base + ".key.pem").c_str(), "w"));
    ASSERT_EQ(
        PEM_write_bio_PrivateKey(kout.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    kout.reset();
    BioPtr cout(BIO_new_file((base + ".cert.pem").c_str(), "w"));
    ASSERT_EQ(PEM_write_bio_X509(cout.get(), cert.get()), 1);
    cout.reset();

    std::string output;
    // certtool must accept the certificate issued under its own CA.
    EXPECT_EQ(run(std::string(CERTTOOL) + " --verify --load-ca-certificate " +
                      fixture("ca.cert.pem") + " --infile " + base + ".cert.pem",
                  &output),
              0)
        << output;
    // certtool signs with our key; we verify with our certificate.
    EXPECT_EQ(run(std::string(CERTTOOL) + " --p7-sign --outder --load-privkey " + base +
                      ".key.pem --load-certificate " + base + ".cert.pem --infile " +
                      fixture("data.txt") + " --outfile " + base + ".p7",
                  &output),
              0)
        << output;
    // certtool's output is an attached signature, so PKCS7_verify passes null for both data and
    // output. The signer comes from the certificate stack, which only borrows cert.
    std::vector<unsigned char> der = read_file(base + ".p7");
    const unsigned char *p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(p7);
    vorn::UniquePtr<X509_STORE> store(store_with(ca.get()));
    STACK_OF(X509) *signers = sk_X509_new_null();
    sk_X509_push(signers, cert.get());
    EXPECT_EQ(PKCS7_verify(p7.get(), signers, store.get(), nullptr, nullptr, 0), 1)
        << drain_errors();
    sk_X509_free(signers);
  }
}

}  // namespace
}  // namespace keystest
