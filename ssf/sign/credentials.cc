// Security profiles and credential loading: the profile forms, passwords, the PEM and PKCS#12
// loaders, and the signer checks (private-key usage period, certificate validity).
#include "ssf/sign/credentials.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "base/owner.h"
#include "base/regular_file.h"
#include "engines/gost/gost_engine.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/interface/interface.h"
#include "ssf/names/names.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/revocation/revocation.h"
#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"
#include "toolkit/pkcs12_gost.h"
#include "toolkit/toolkit.h"

namespace {

// The longest plain text of a protected password.
constexpr int kMaxPlainPassword = 1023;

constexpr std::string_view kTokenPrefix = "token=";
constexpr std::string_view kCertfilePrefix = "certfile=";
constexpr std::string_view kKeyfileSeparator = ",keyfile=";

uint32_t failure_code(uint32_t is_signer) {
  return is_signer ? SSF_API_SIGNER_ERRORS : SSF_API_RECIPIENT_ERRORS;
}

// Sets the record's result and gives the loader's code for a signer or a recipient.
int refuse(SigRcpSsfInformation *record, uint32_t result, uint32_t is_signer) {
  record->uResult = result;
  return static_cast<int>(failure_code(is_signer));
}

// The certificate's subject in the toolkit's slash-separated one-line form.
std::string oneline_subject(X509 *cert) {
  char buffer[1024];
  if (X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

// Private-key usage period of a signer certificate: 0 when usable now (or no extension), else 22.
uint32_t check_private_key_usage_period(X509 *cert) {
  static const char fn[] = "ssf_load_cert_and_key";
  int critical = -1;
  vorn::UniquePtr<PKEY_USAGE_PERIOD> period(static_cast<PKEY_USAGE_PERIOD *>(
      X509_get_ext_d2i(cert, NID_private_key_usage_period, &critical, nullptr)));
  if (!period) {
    if (critical == -1) return SSF_RES_VALID;  // no such extension
    log_err("%s() : X509_get_ext_d2i( NID_private_key_usage_period ) failed", fn);
    print_veyssl_errors();
    return SSF_RES_UNKNOWN_SIGNER;
  }
  time_t now = std::time(nullptr);
  if (period->notBefore != nullptr && ASN1_TIME_cmp_time_t(period->notBefore, now) > 0) {
    log_err("%s() : PrivateKeyUsagePeriod is not begin yet", fn);
    return SSF_RES_UNKNOWN_SIGNER;
  }
  if (period->notAfter != nullptr && ASN1_TIME_cmp_time_t(period->notAfter, now) < 0) {
    log_err("%s() : PrivateKeyUsagePeriod is expired", fn);
    return SSF_RES_UNKNOWN_SIGNER;
  }
  return SSF_RES_VALID;
}

// The 14-digit time prefix of a profile (when prefixes are on): 0, or 23 (too short) / 24
// (not a valid time).
uint32_t check_profile_time_prefix(const char *profile) {
  static const char fn[] = "ssf_load_cert_and_key";
  if (std::strlen(profile) <= 14) {
    log_err("%s() 3 : profile '%s' is too short (use_profile_timestamp is 'on')", fn, profile);
    return SSF_RES_PROFILE_NOT_FOUND;
  }
  std::string text(profile, 14);
  bool digits = text.find_first_not_of("0123456789") == std::string::npos;
  text += 'Z';
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> t(ASN1_GENERALIZEDTIME_new());
  if (!digits || !t || !ASN1_GENERALIZEDTIME_set_string(t.get(), text.c_str()) ||
      !ASN1_GENERALIZEDTIME_check(t.get())) {
    log_err("%s() 4 : profile '%s' contains invalid timestamp (use_profile_timestamp is 'on')", fn,
            profile);
    ERR_clear_error();
    return SSF_RES_PROFILE_NOT_USABLE;
  }
  return SSF_RES_VALID;
}

X509 *load_cert(const char *path) {
  static const char fn[] = "load_cert";
  vorn::UniquePtr<BIO> bio(vey_BIO_new_regular_file(path));
  if (!bio) {
    log_err("%s() : Error opening %s '%s'", fn, "signer certificate", path);
    log_err("%s() : unable to load certificate", fn);
    return nullptr;
  }
  X509 *cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, vey_no_pass_phrase, nullptr);
  if (cert == nullptr) log_err("%s() : unable to load certificate", fn);
  return cert;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Passwords.

int password_callback(char *buffer, int size, int, void *user_data) {
  if (user_data == nullptr || buffer == nullptr || size <= 0) return 0;
  const char *password = *static_cast<const char **>(user_data);
  if (password == nullptr) return 0;
  size_t n = std::strlen(password);
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(buffer, password, n);
  return static_cast<int>(n);
}

EVP_PKEY *load_key(const char *path, const char *password) {
  if (path == nullptr) return nullptr;
  vorn::UniquePtr<BIO> bio(vey_BIO_new_regular_file(path));
  if (!bio) return nullptr;
  const char *pw = password;
  // The callback always answers, so no pass phrase is ever asked for on a terminal.
  return vey_read_pem_private_key(bio.get(), password_callback, &pw);
}

namespace {

// The key of protected passwords, the same in every installation.
constexpr unsigned char kPasswordKey[32] = {
    0x3f, 0x1c, 0x9a, 0x72, 0xe0, 0x5b, 0x48, 0xd6, 0xa1, 0xf7, 0xc3, 0xe9, 0x2b, 0x6d, 0x04, 0xf8,
    0x85, 0x7e, 0xa3, 0xc1, 0xd9, 0xf2, 0x06, 0x4b, 0x7e, 0x18, 0xc5, 0xa9, 0x3d, 0x0f, 0x62, 0xbe};

// IV (8 bytes), GOST 28147-89 CFB ciphertext under param-Z, MAC (4 bytes) over the IV and the
// plain text up to its first NUL: the plain text as an allocated string when the MAC matches.
char *decrypt_protected(const unsigned char *raw, int32_t rawL) {
  const unsigned char *iv = raw, *cipher = raw + 8, *mac = raw + rawL - 4;
  const int cipherL = rawL - 12;
  ERR_set_mark();
  const int param_z = OBJ_sn2nid("id-tc26-gost-28147-param-Z");
  ERR_pop_to_mark();
  const EVP_CIPHER *gost89 = EVP_gost28147();
  const EVP_MD *imito = EVP_gostimito();
  if (gost89 == nullptr || imito == nullptr || param_z == NID_undef) return nullptr;

  unsigned char plain[kMaxPlainPassword + 1] = {};
  vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), gost89, nullptr, kPasswordKey, iv) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), MCC_CTRL_SET_PARAMSET, param_z, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, kPasswordKey, iv) == 1 &&
            (cipherL == 0 || EVP_DecryptUpdate(ctx.get(), plain, &len, cipher, cipherL) == 1);
  plain[cipherL] = 0;
  const size_t plainL = std::strlen(reinterpret_cast<char *>(plain));

  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computedL = 0;
  vorn::UniquePtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  ok = ok && md && EVP_DigestInit_ex(md.get(), imito, nullptr) == 1 &&
       EVP_MD_CTX_ctrl(md.get(), MCC_CTRL_SET_PARAMSET, param_z, nullptr) == 1 &&
       EVP_MD_CTX_ctrl(md.get(), MCC_CTRL_SET_KEY, 32, const_cast<unsigned char *>(kPasswordKey)) ==
           1 &&
       EVP_DigestInit_ex(md.get(), imito, nullptr) == 1 && EVP_DigestUpdate(md.get(), iv, 8) == 1 &&
       (plainL == 0 || EVP_DigestUpdate(md.get(), plain, plainL) == 1) &&
       EVP_DigestFinal_ex(md.get(), computed, &computedL) == 1 && computedL == 4 &&
       CRYPTO_memcmp(computed, mac, 4) == 0;
  char *result = ok ? OPENSSL_strndup(reinterpret_cast<char *>(plain), plainL) : nullptr;
  OPENSSL_cleanse(plain, sizeof plain);
  return result;
}

}  // namespace

char *DecryptPassword(const char *text) {
  static const char fn[] = "DecryptPassword";
  if (text == nullptr) return nullptr;
  unsigned char *raw = nullptr;
  int32_t rawL = 0;
  if (base64_decode(&raw, &rawL, reinterpret_cast<const unsigned char *>(text),
                    static_cast<int32_t>(std::strlen(text)), 1) != SSF_API_OK) {
    // The protected password itself never goes into the trace file: only its length.
    log_err("%s() 1 : base64_decode() failed for a text of %d characters", fn,
            static_cast<int>(std::strlen(text)));
    return nullptr;
  }
  vorn::UniquePtr<unsigned char> owner(raw);
  log_write("%s() : password len = %d", fn, rawL - 12);
  if (rawL < 12 || rawL - 12 > kMaxPlainPassword) {
    log_err("%s() 2 : wrong password len from a text of %d characters", fn,
            static_cast<int>(std::strlen(text)));
    OPENSSL_cleanse(raw, static_cast<size_t>(rawL));
    return nullptr;
  }
  vorn::UniquePtr<vorn::SecretString> plain(decrypt_protected(raw, rawL));
  OPENSSL_cleanse(raw, static_cast<size_t>(rawL));
  if (!plain) log_err("%s() 3 : imito does not match", fn);
  return plain.release();
}

// ---------------------------------------------------------------------------------------------
// Loading.

int check_cert_and_key(X509 *cert, EVP_PKEY *key, const char *id) {
  static const char fn[] = "check_cert_and_key";
  vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert));
  if (!name) log_err("%s() 1 : cert_name is NULL", fn);
  if (compare_sha1id_and_rcpid(cert, id) == 0) {
    log_write("%s() : certificate found by SHA1 ID", fn);
  } else if (!name || id == nullptr || std::strcmp(name.get(), id) != 0) {
    log_err("%s() 2 : cert_name( '%s' ) and cert_id ( '%s' ) don't match", fn,
            name ? name.get() : "", id ? id : "");
    return SSF_RES_UNKNOWN_SIGNER;
  }
  if (X509_check_private_key(cert, key) != 1) {
    ERR_new();
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, "PKCS7_sign");
    ERR_set_error(ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE, nullptr);
    log_err("%s() 3 : X509_check_private_key() failed", fn);
    print_veyssl_errors();
    return SSF_RES_PROFILE_NOT_USABLE;
  }
  return SSF_RES_VALID;
}

int ssf_load_cert_and_key_file(const char *spec, const char *password, const char *id,
                               SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                               EVP_PKEY **key) {
  static const char fn[] = "ssf_load_cert_and_key_file";
  *cert = nullptr;
  *key = nullptr;
  std::string cert_path(spec != nullptr ? spec : "");
  std::string key_path = cert_path;
  if (size_t at = cert_path.find(kKeyfileSeparator); at != std::string::npos) {
    key_path = cert_path.substr(at + kKeyfileSeparator.size());
    cert_path.resize(at);
  }
  vorn::UniquePtr<X509> c(load_cert(cert_path.c_str()));
  if (!c) {
    log_err("%s() 2 : load_cert( file_name = '%s' ) failed", fn, cert_path.c_str());
    print_veyssl_errors();
    return refuse(record, SSF_RES_PROFILE_NOT_USABLE, is_signer);
  }
  vorn::UniquePtr<SsfKey> k(load_key(key_path.c_str(), password));
  if (!k) {
    log_err("%s() 3 : load_key( file_name = '%s' ) failed", fn, key_path.c_str());
    print_veyssl_errors();
    return refuse(record, SSF_RES_PROFILE_NOT_USABLE, is_signer);
  }
  if (int rc = check_cert_and_key(c.get(), k.get(), id); rc != 0) {
    log_err("%s() 4 : check_cert_and_key() failed", fn);
    return refuse(record, static_cast<uint32_t>(rc), is_signer);
  }
  *cert = c.release();
  *key = k.release();
  return 0;
}

int ssf_load_cert_and_key_p12(const char *path, const char *password, const char *id,
                              SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                              EVP_PKEY **key) {
  static const char fn[] = "ssf_load_cert_and_key_p12";
  *cert = nullptr;
  *key = nullptr;
  int rc = 0;
  auto fail = [&](uint32_t code) { rc = refuse(record, code, is_signer); };
  vorn::UniquePtr<BIO> bio(vey_BIO_new_regular_file(path));
  if (!bio) {
    log_err("%s() 1 : BIO_new_file( '%s', 'rb' ) failed", fn, path);
    print_veyssl_errors();
    fail(SSF_RES_PROFILE_NOT_FOUND);
  }
  vorn::UniquePtr<PKCS12> p12;
  if (rc == 0) {
    p12.reset(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) {
      log_err("%s() 2 : d2i_PKCS12_bio( file_name = '%s' ) failed", fn, path);
      print_veyssl_errors();
      fail(SSF_RES_PROFILE_NOT_USABLE);
    }
  }
  EVP_PKEY *raw_key = nullptr;
  X509 *raw_cert = nullptr;
  // The toolkit's own parser knows only the TC 26 MAC for GOST digests; ours tries the standard
  // PKCS#12 MAC first and then the TC 26 one.
  if (rc == 0 && !vey_PKCS12_parse(p12.get(), password, &raw_key, &raw_cert, nullptr)) {
    // Only a MAC that does not match is the password's fault. A container that cannot be read
    // for any other reason (a cipher the toolkit lacks, bags that do not decrypt or decode under
    // the right password, hours of key derivation) is unusable whatever the password.
    const bool wrong_password = vey_pkcs12_password_refused() != 0;
    log_err("%s() 3 : PKCS12_parse() failed", fn);
    print_veyssl_errors();
    fail(wrong_password ? SSF_RES_INVALID_PASSWORD : SSF_RES_PROFILE_NOT_USABLE);
  }
  vorn::UniquePtr<SsfKey> k(raw_key);
  vorn::UniquePtr<X509> c(raw_cert);
  if (rc == 0 && (!k || !c)) {
    log_err("%s() 4 : key = 0x%p, cert = 0x%p", fn, static_cast<void *>(k.get()),
            static_cast<void *>(c.get()));
    fail(SSF_RES_INVALID_PASSWORD);
  }
  if (rc == 0) {
    if (int check = check_cert_and_key(c.get(), k.get(), id); check != 0) {
      log_err("%s() 4 : check_cert_and_key() failed", fn);
      fail(static_cast<uint32_t>(check));
    }
  }
  if (rc == 0) {
    *cert = c.release();
    *key = k.release();
  }
  dbg("%s() end, rc = %d", fn, rc);
  return rc;
}

namespace {

// Steps of loading a record's credentials. Each returns 0, or the record's code after setting the
// record's result.

// The record's profile as text, and the part of it that names the credentials (after the time
// prefix when prefixes are on).
int read_profile(SigRcpSsfInformation *record, uint32_t is_signer, vorn::UniquePtr<char> *profile,
                 const char **proper) {
  static const char fn[] = "ssf_load_cert_and_key";
  if (record->strSigRcpProfile == nullptr || record->strSigRcpProfileL == 0) {
    log_err("%s() 1 : Error: signer->strSigRcpProfile = %p, signer->strSigRcpProfileL = %d", fn,
            static_cast<void *>(record->strSigRcpProfile),
            static_cast<int>(record->strSigRcpProfileL));
    return refuse(record, SSF_RES_PROFILE_NOT_FOUND, is_signer);
  }
  profile->reset(get_sz_string_from_sap_string(record->strSigRcpProfile,
                                               static_cast<int32_t>(record->strSigRcpProfileL)));
  if (!*profile) {
    log_err("%s() 2 : get_sz_string_from_sap_string( '%.*s', %d ) failed", fn,
            static_cast<int>(record->strSigRcpProfileL), record->strSigRcpProfile,
            static_cast<int>(record->strSigRcpProfileL));
    return refuse(record, SSF_RES_PROFILE_NOT_FOUND, is_signer);
  }
  *proper = profile->get();
  if (!use_profile_timestamp) return 0;
  // A bad prefix is the record's fault: signers get 5, recipients 9.
  if (uint32_t prefix = check_profile_time_prefix(profile->get()); prefix != 0)
    return refuse(record, prefix, is_signer);
  *proper += 14;
  return 0;
}

// A copy of a password text (`length` bytes), or a refusal when it cannot be made.
int copy_password(const char *text, int32_t length, SigRcpSsfInformation *record,
                  uint32_t is_signer, vorn::UniquePtr<vorn::SecretString> *password) {
  static const char fn[] = "ssf_load_cert_and_key";
  password->reset(get_sz_string_from_sap_string(text, length));
  if (*password) return 0;
  log_err("%s() 5 : get_sz_string_from_sap_string( length = %d ) failed", fn,
          static_cast<int>(length));
  return refuse(record, SSF_RES_INVALID_PASSWORD, is_signer);
}

// The record's password, else the configured default password (none when neither is set);
// decrypted when profile passwords are protected.
int read_password(SigRcpSsfInformation *record, uint32_t is_signer,
                  vorn::UniquePtr<vorn::SecretString> *password) {
  static const char fn[] = "ssf_load_cert_and_key";
  int rc = 0;
  if (record->strSigRcpPassword != nullptr && record->strSigRcpPasswordL != 0) {
    rc = copy_password(record->strSigRcpPassword, static_cast<int32_t>(record->strSigRcpPasswordL),
                       record, is_signer, password);
  } else {
    log_write("%s() : password not provided, default password will be used", fn);
    if (default_password != nullptr)
      rc = copy_password(default_password, static_cast<int32_t>(std::strlen(default_password)),
                         record, is_signer, password);
  }
  if (rc != 0 || !use_profile_password_encryption || !*password) return rc;
  password->reset(DecryptPassword(password->get()));
  if (!*password) {
    log_err("%s() 6 : failed to decrypt password", fn);
    return refuse(record, SSF_RES_INVALID_PASSWORD, is_signer);
  }
  log_write("%s() : password decrypted successfully", fn);
  return 0;
}

// The record's certificate id as text.
int read_id(SigRcpSsfInformation *record, uint32_t is_signer, vorn::UniquePtr<char> *id) {
  static const char fn[] = "ssf_load_cert_and_key";
  id->reset(get_sz_string_from_sap_string(record->strSigRcpId,
                                          static_cast<int32_t>(record->strSigRcpIdL)));
  if (*id) return 0;
  log_err("%s() 7 : get_sz_string_from_sap_string( '%.*s', %d ) failed", fn,
          record->strSigRcpId ? static_cast<int>(record->strSigRcpIdL) : 0,
          record->strSigRcpId ? record->strSigRcpId : "", static_cast<int>(record->strSigRcpIdL));
  return refuse(record, SSF_RES_UNKNOWN_SIGNER, is_signer);
}

// The certificate and key the profile names: on a token ("token=<module>"), in PEM files
// ("certfile=<cert>[,keyfile=<key>]") or in a PKCS#12 file (any other profile).
int load_by_profile(const char *proper, const char *password, const char *id,
                    SigRcpSsfInformation *record, uint32_t is_signer, vorn::UniquePtr<X509> *cert,
                    vorn::UniquePtr<SsfKey> *key) {
  static const char fn[] = "ssf_load_cert_and_key";
  dbg("%s() : profile_name = '%s'", fn, proper);
  std::string_view form(proper);
  X509 *raw_cert = nullptr;
  EVP_PKEY *raw_key = nullptr;
  int loaded;
  if (form.substr(0, kTokenPrefix.size()) == kTokenPrefix) {
    loaded = ssf_load_cert_and_key_token(proper + kTokenPrefix.size(), password, id, record,
                                         is_signer, &raw_cert, &raw_key);
  } else if (form.substr(0, kCertfilePrefix.size()) == kCertfilePrefix) {
    loaded = ssf_load_cert_and_key_file(proper + kCertfilePrefix.size(), password, id, record,
                                        is_signer, &raw_cert, &raw_key);
  } else {
    loaded =
        ssf_load_cert_and_key_p12(proper, password, id, record, is_signer, &raw_cert, &raw_key);
  }
  cert->reset(raw_cert);
  key->reset(raw_key);
  if (loaded != 0) {
    log_err("%s() 9 : ssf_load_cert_and_key_p12( '%s' ) failed", fn, proper);
    return loaded;
  }
  if (!*cert || !*key) {
    log_err("%s() 10 : ssf_load_cert_and_key_p12() succeeded, but cert = 0x%p, key = 0x%p", fn,
            static_cast<void *>(cert->get()), static_cast<void *>(key->get()));
    return refuse(record, SSF_RES_UNKNOWN_SIGNER, is_signer);
  }
  return 0;
}

// The checks of a signer's certificate: the private-key usage period, then its validity (with the
// chain and CRLs as configured). The verified chain is handed back when asked for.
int check_signer_certificate(X509 *cert, SigRcpSsfInformation *record, STACK_OF(X509) **chain) {
  static const char fn[] = "ssf_load_cert_and_key";
  if (uint32_t period = check_private_key_usage_period(cert); period != 0)
    return refuse(record, period, 1);
  STACK_OF(X509) *built = nullptr;
  int valid = IsCertificateValid(cert, check_chain ? 1 : 0, check_crl ? 1 : 0,
                                 chain != nullptr ? &built : nullptr);
  if (valid != 1) {
    if (built != nullptr) sk_X509_pop_free(built, X509_free);
    log_err("%s() 11 : IsCertificateValid() failed for '%s'", fn, oneline_subject(cert).c_str());
    return refuse(record, SSF_RES_CERT_NOT_FOUND, 1);
  }
  if (chain != nullptr) *chain = built;
  return 0;
}

}  // namespace

int ssf_load_cert_and_key(SigRcpSsfInformation *record, X509 **cert, EVP_PKEY **key,
                          uint32_t is_signer, STACK_OF(X509) **chain) {
  static const char fn[] = "ssf_load_cert_and_key";
  time_t started = std::time(nullptr);
  dbg("%s() begin at %s", fn, get_time_string());
  *cert = nullptr;
  *key = nullptr;
  if (chain != nullptr) *chain = nullptr;

  vorn::UniquePtr<char> profile;
  const char *proper = nullptr;
  vorn::UniquePtr<vorn::SecretString> password;
  vorn::UniquePtr<char> id;
  vorn::UniquePtr<X509> c;
  vorn::UniquePtr<SsfKey> k;
  int rc = read_profile(record, is_signer, &profile, &proper);
  if (rc == 0) rc = read_password(record, is_signer, &password);
  if (rc == 0) rc = read_id(record, is_signer, &id);
  if (rc == 0) rc = load_by_profile(proper, password.get(), id.get(), record, is_signer, &c, &k);
  if (rc == 0 && is_signer) rc = check_signer_certificate(c.get(), record, chain);
  if (rc == 0) {
    *cert = c.release();
    *key = k.release();
  }
  dbg("%s() end at %s (%d sec), retcode = %d", fn, get_time_string(),
      static_cast<int>(std::time(nullptr) - started), rc);
  return rc;
}
