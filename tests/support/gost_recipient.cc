/*
 * Makes GOST recipients for the tests: a fresh key of the requested type and parameter set, a
 * self-signed certificate for it saved as DER, PEM and a PEM key file, and a one-line text record
 * of the key. make_gost_recipient does every step and returns a GostRecipient with default fields
 * when any of them fails. CurveNameRecipients makes one recipient per key type and curve, so cases
 * that share them reuse the same files. describe names a case in readable text.
 */
#include "tests/support/gost_recipient.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "base/owner.h"
#include "engines/gost/gost_keys.h"
#include "tests/support/test_env.h"

namespace vorn_test {
namespace {

// Lower-case hex, two digits a byte: {0x0a, 0xff} gives "0aff", and n of zero gives an empty
// string.
std::string hex(const unsigned char *p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

// Writes cert when one is given, otherwise key as an unencrypted PEM private key; true only when
// the file opened and the PEM write returned 1.
bool write_pem(const std::string &path, X509 *cert, EVP_PKEY *key) {
  vorn::UniquePtr<BIO> out(BIO_new_file(path.c_str(), "w"));
  return out && (cert != nullptr ? PEM_write_bio_X509(out.get(), cert)
                                 : PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0,
                                                            nullptr, nullptr)) == 1;
}

}  // namespace

GostRecipient make_gost_recipient(const std::string &dir, const std::string &name,
                                  const std::string &key_type, const std::string &curve) {
  StartToolkit();
  // Each early return below hands back r untouched, so a failed step yields a recipient with
  // default fields.
  GostRecipient r;
  vorn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(OBJ_txt2nid(key_type.c_str()), nullptr));
  EVP_PKEY *made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", curve.c_str()) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &made) != 1)
    return r;
  vorn::UniquePtr<EVP_PKEY> key(made);
  // The engine's record of the key supplies the parameter set, the key lengths and the raw key
  // bytes of the token line; a null record stops here.
  const MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
  if (record == nullptr) return r;

  vorn::UniquePtr<X509> cert(X509_new());
  // Version value 2 is X.509 v3 (the numbering is zero-based); issuer equals subject, so the
  // certificate is self-signed, valid from an hour back to 365 days ahead.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7001);
  X509_NAME *subject = X509_get_subject_name(cert.get());
  const std::string cn = "Recipient " + name;
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
  X509_set_pubkey(cert.get(), key.get());
  int md_nid = 0;
  const EVP_MD *md = EVP_PKEY_get_default_digest_nid(key.get(), &md_nid) > 0
                         ? EVP_get_digestbynid(md_nid)
                         : nullptr;
  // The signing digest is the key's default one; a key with no default digest, or one the toolkit
  // cannot find, stops here.
  if (md == nullptr || X509_sign(cert.get(), key.get(), md) <= 0) return r;

  const std::string base = dir + "/" + name;
  unsigned char *der = nullptr;
  const int der_len = i2d_X509(cert.get(), &der);
  vorn::UniquePtr<unsigned char> der_owner(der);
  // The file is opened only when encoding gave bytes; a short write or a failed PEM file fails the
  // whole call.
  FILE *f = der_len > 0 ? std::fopen((base + ".der").c_str(), "wb") : nullptr;
  const bool der_written =
      f != nullptr && std::fwrite(der, 1, der_len, f) == static_cast<size_t>(der_len);
  if (f != nullptr) std::fclose(f);
  if (!der_written || !write_pem(base + ".pem", cert.get(), nullptr) ||
      !write_pem(base + ".key", nullptr, key.get()))
    return r;
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int sha1_len = 0;
  if (X509_digest(cert.get(), EVP_sha1(), sha1, &sha1_len) != 1) return r;

  uint8_t curve_der[16];
  const size_t curve_len = gost_paramset_der(static_cast<int>(record->param_nid), curve_der);
  // 2001 for a 2001 key; otherwise 512 when the public key is 128 bytes, and 256 for any other
  // length.
  const int kind = static_cast<int>(record->pkey_nid) == gost_key_nid(GOST_OBJ_KEY_2001) ? 2001
                   : record->pub_key_len == 128                                          ? 512
                                                                                         : 256;
  r.cert = base + ".pem";
  r.cert_der = base + ".der";
  r.key = base + ".key";
  r.sha1 = hex(sha1, sha1_len);
  // Four fields separated by spaces: kind, then the parameter set's DER, the private key and the
  // public key, the last three in hex.
  r.token_line = std::to_string(kind) + " " + hex(curve_der, curve_len) + " " +
                 hex(record->priv_key, record->priv_key_len) + " " +
                 hex(record->pub_key, record->pub_key_len);
  return r;
}

std::string describe(const CurveNameCase &c) {
  return std::string(c.key_type) + " key on " + c.recipient_curve + ", ephemeral key named " +
         c.ephemeral_curve + (c.elsewhere ? " and on that curve" : "");
}

const GostRecipient &CurveNameRecipients::of(const CurveNameCase &c) {
  // Keyed by key type and recipient curve, so cases that differ only in the ephemeral curve share
  // one recipient; a failed make is stored too and is not retried.
  const std::string name = std::string(c.key_type) + "-" + c.recipient_curve;
  auto found = made_.find(name);
  if (found == made_.end())
    found =
        made_.emplace(name, make_gost_recipient(dir_, name, c.key_type, c.recipient_curve)).first;
  return found->second;
}

}  // namespace vorn_test
