// PKCS#12 with GOST digests: the TC 26 MAC beside the standard one, and opening containers.
#include "toolkit/pkcs12_gost.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "base/errors.h"
#include "base/owner.h"
#include "engines/gost/gost_keys.h"
#include "toolkit/pbes2.h"
#include "toolkit/toolkit.h"

namespace {

uint64_t saturating_product(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

template <typename T>
T *unpack(const ASN1_TYPE *param, const ASN1_ITEM *item) {
  return static_cast<T *>(vey_unpack_param(param, item));
}

// The work of PBES2's key-derivation function.
uint64_t pbes2_work(const ASN1_TYPE *param) {
  vorn::UniquePtr<PBE2PARAM> pbe2(unpack<PBE2PARAM>(param, ASN1_ITEM_rptr(PBE2PARAM)));
  if (!pbe2 || pbe2->keyfunc == nullptr) return 0;
  switch (OBJ_obj2nid(pbe2->keyfunc->algorithm)) {
    case NID_id_pbkdf2: {
      vorn::UniquePtr<PBKDF2PARAM> kdf(
          unpack<PBKDF2PARAM>(pbe2->keyfunc->parameter, ASN1_ITEM_rptr(PBKDF2PARAM)));
      return kdf ? vey_count_of(kdf->iter) : 0;
    }
    case NID_id_scrypt: {
      vorn::UniquePtr<SCRYPT_PARAMS> kdf(
          unpack<SCRYPT_PARAMS>(pbe2->keyfunc->parameter, ASN1_ITEM_rptr(SCRYPT_PARAMS)));
      if (!kdf) return 0;
      return saturating_product(
          saturating_product(vey_count_of(kdf->costParameter), vey_count_of(kdf->blockSize)),
          vey_count_of(kdf->parallelizationParameter));
    }
    default:
      return 0;
  }
}

bool is_gost_digest(int nid) {
  return nid != 0 &&
         (nid == gost_key_nid(GOST_OBJ_MD_94) || nid == gost_key_nid(GOST_OBJ_MD_2012_256) ||
          nid == gost_key_nid(GOST_OBJ_MD_2012_512));
}

// The digest of a MAC algorithm: fetched from the providers when one serves it (PBKDF2 and HMAC
// need that), otherwise the toolkit's name table.
const EVP_MD *mac_digest(int nid, vorn::UniquePtr<EVP_MD> &fetched) {
  const char *name = OBJ_nid2sn(nid);
  if (name == nullptr) return nullptr;
  ERR_set_mark();
  fetched.reset(EVP_MD_fetch(nullptr, name, nullptr));
  ERR_pop_to_mark();
  if (fetched) return fetched.get();
  return EVP_get_digestbynid(nid);
}

// The content of the container's authenticated safe, and whether it is of type data.
bool authsafe_data(PKCS12 *p12, std::vector<unsigned char> &out, bool &is_data) {
  unsigned char *der = nullptr;
  int der_len = i2d_PKCS12(p12, &der);
  if (der_len <= 0) return false;
  vorn::UniquePtr<unsigned char> owner(der);
  const unsigned char *p = der;
  long len = 0;
  int tag = 0, cls = 0;
  // PFX: SEQUENCE { version INTEGER, authSafe ContentInfo, macData OPTIONAL }
  if (ASN1_get_object(&p, &len, &tag, &cls, der_len) & 0x80 || tag != V_ASN1_SEQUENCE) return false;
  const unsigned char *end = p + len;
  if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_INTEGER) return false;
  p += len;
  vorn::UniquePtr<PKCS7> safe(d2i_PKCS7(nullptr, &p, end - p));
  if (!safe) return false;
  is_data = OBJ_obj2nid(safe->type) == NID_pkcs7_data;
  if (!is_data) return true;
  const ASN1_OCTET_STRING *data = safe->d.data;
  if (data == nullptr) return false;
  out.assign(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
  return true;
}

// Every certificate and the first private key of a list of bags (and nested bag lists).
// Each key derivation is paid from *budget first (vey_pbe_spend).
bool parse_bags(const STACK_OF(PKCS12_SAFEBAG) *bags, const char *pass, int passlen,
                EVP_PKEY **pkey, STACK_OF(X509) *certs, int depth, unsigned long long *budget);

bool parse_bag(const PKCS12_SAFEBAG *bag, const char *pass, int passlen, EVP_PKEY **pkey,
               STACK_OF(X509) *certs, int depth, unsigned long long *budget) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
      if (*pkey == nullptr) *pkey = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
      return *pkey != nullptr;
    case NID_pkcs8ShroudedKeyBag: {
      if (*pkey != nullptr) return true;
      const X509_ALGOR *alg = nullptr;
      const ASN1_OCTET_STRING *data = nullptr;
      X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, &data);
      if (!vey_pbe_spend(vey_pbe_work(alg), budget)) return false;
      vorn::UniquePtr<PKCS8_PRIV_KEY_INFO> p8(static_cast<PKCS8_PRIV_KEY_INFO *>(
          vey_decrypt_item(alg, data, pass, passlen, ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO))));
      if (!p8) return false;
      *pkey = EVP_PKCS82PKEY(p8.get());
      return *pkey != nullptr;
    }
    case NID_certBag: {
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
      vorn::UniquePtr<X509> x509(PKCS12_SAFEBAG_get1_cert(bag));
      if (!x509) return false;
      const ASN1_TYPE *lkid = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
      if (lkid != nullptr && lkid->type == V_ASN1_OCTET_STRING &&
          !X509_keyid_set1(x509.get(), lkid->value.octet_string->data,
                           lkid->value.octet_string->length))
        return false;
      vorn::UniquePtr<char> name(PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG *>(bag)));
      if (name && !X509_alias_set1(x509.get(), reinterpret_cast<unsigned char *>(name.get()), -1))
        return false;
      if (!sk_X509_push(certs, x509.get())) return false;
      x509.release();
      return true;
    }
    case NID_safeContentsBag:
      return depth < 8 && parse_bags(PKCS12_SAFEBAG_get0_safes(bag), pass, passlen, pkey, certs,
                                     depth + 1, budget);
    default:
      return true;
  }
}

bool parse_bags(const STACK_OF(PKCS12_SAFEBAG) *bags, const char *pass, int passlen,
                EVP_PKEY **pkey, STACK_OF(X509) *certs, int depth, unsigned long long *budget) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i)
    if (!parse_bag(sk_PKCS12_SAFEBAG_value(bags, i), pass, passlen, pkey, certs, depth, budget))
      return false;
  return true;
}

bool parse_container(PKCS12 *p12, const char *pass, int passlen, EVP_PKEY **pkey,
                     STACK_OF(X509) *certs, unsigned long long *budget) {
  vorn::UniquePtr<STACK_OF(PKCS7)> safes(PKCS12_unpack_authsafes(p12));
  if (!safes) return false;
  bool ok = true;
  for (int i = 0; ok && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7 *p7 = sk_PKCS7_value(safes.get(), i);
    vorn::UniquePtr<STACK_OF(PKCS12_SAFEBAG)> bags;
    switch (OBJ_obj2nid(p7->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(p7));
        break;
      case NID_pkcs7_encrypted: {
        const PKCS7_ENCRYPT *enc = p7->d.encrypted;
        if (enc == nullptr || enc->enc_data == nullptr ||
            !vey_pbe_spend(vey_pbe_work(enc->enc_data->algorithm), budget)) {
          ok = false;
          continue;
        }
        if (enc->enc_data->enc_data == nullptr) {
          ok = false;
          continue;
        }
        bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG) *>(
            vey_decrypt_item(enc->enc_data->algorithm, enc->enc_data->enc_data, pass, passlen,
                             ASN1_ITEM_rptr(PKCS12_SAFEBAGS))));
        break;
      }
      default:
        continue;
    }
    ok = bags && parse_bags(bags.get(), pass, passlen, pkey, certs, 0, budget);
  }
  return ok;
}

// The MAC data of a container: salt, iteration count and the digest (fetched where possible).
struct MacData {
  const ASN1_OCTET_STRING *stored = nullptr;
  const ASN1_OCTET_STRING *salt = nullptr;
  int iter = 1;
  int md_nid = 0;
  vorn::UniquePtr<EVP_MD> fetched;
  const EVP_MD *md = nullptr;
};

bool read_mac_data(PKCS12 *p12, MacData &out) {
  const ASN1_INTEGER *iter_value = nullptr;
  const X509_ALGOR *macalg = nullptr;
  PKCS12_get0_mac(&out.stored, &macalg, &out.salt, &iter_value, p12);
  if (macalg == nullptr || out.salt == nullptr) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_ABSENT);
    return false;
  }
  long iter = iter_value != nullptr ? ASN1_INTEGER_get(iter_value) : 1;
  if (iter <= 0 || iter > INT32_MAX) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_SETUP_ERROR);
    return false;
  }
  if (static_cast<unsigned long long>(iter) > VEY_PBE_MAX_WORK) {
    VEYerr(VEY_F_PBE_WORK, VEY_R_ITERATION_COUNT_TOO_LARGE);
    return false;
  }
  out.iter = static_cast<int>(iter);
  const ASN1_OBJECT *macoid = nullptr;
  X509_ALGOR_get0(&macoid, nullptr, nullptr, macalg);
  out.md_nid = OBJ_obj2nid(macoid);
  out.md = mac_digest(out.md_nid, out.fetched);
  if (out.md == nullptr) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_UNKNOWN_DIGEST_ALGORITHM);
    return false;
  }
  return true;
}

// The standard PKCS#12 MAC (RFC 7292 key derivation, id 3, over the UTF-8 password as a
// BMPString), computed here because the toolkit itself gives GOST digests only the TC 26 MAC.
bool standard_mac(PKCS12 *p12, const MacData &mac_data, const char *pass, int passlen,
                  unsigned char *mac, unsigned int *maclen) {
  std::vector<unsigned char> data;
  bool is_data = false;
  if (!authsafe_data(p12, data, is_data) || !is_data) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
    return false;
  }
  int md_size = EVP_MD_get_size(mac_data.md);
  if (md_size <= 0) return false;
  unsigned char key[EVP_MAX_MD_SIZE];
  bool ok = PKCS12_key_gen_utf8(pass, passlen,
                                const_cast<unsigned char *>(ASN1_STRING_get0_data(mac_data.salt)),
                                ASN1_STRING_length(mac_data.salt), PKCS12_MAC_ID, mac_data.iter,
                                md_size, key, mac_data.md) == 1 &&
            HMAC(mac_data.md, key, md_size, data.data(), data.size(), mac, maclen) != nullptr;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
  return ok;
}

bool same_mac(const ASN1_OCTET_STRING *stored, const unsigned char *mac, unsigned int maclen) {
  return stored != nullptr && static_cast<unsigned int>(ASN1_STRING_length(stored)) == maclen &&
         CRYPTO_memcmp(mac, ASN1_STRING_get0_data(stored), maclen) == 0;
}

}  // namespace

extern "C" unsigned long long vey_pbe_work(const X509_ALGOR *alg) {
  if (alg == nullptr) return 0;
  const int nid = OBJ_obj2nid(alg->algorithm);
  if (nid == NID_pbes2) return pbes2_work(alg->parameter);
  // PBES1 and the PKCS#12 schemes share one parameter form.
  if (nid == NID_undef || !EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr))
    return 0;
  vorn::UniquePtr<PBEPARAM> pbe(unpack<PBEPARAM>(alg->parameter, ASN1_ITEM_rptr(PBEPARAM)));
  return pbe ? vey_count_of(pbe->iter) : 0;
}

extern "C" int vey_pbe_spend(unsigned long long work, unsigned long long *budget) {
  if (budget == nullptr || work > *budget) {
    VEYerr(VEY_F_PBE_WORK, VEY_R_ITERATION_COUNT_TOO_LARGE);
    return 0;
  }
  *budget -= work;
  return 1;
}

extern "C" int vey_pbe_work_refused(void) {
  unsigned long e = ERR_peek_last_error();
  return e != 0 && ERR_GET_LIB(e) == vey_ERR_lib() &&
         ERR_GET_REASON(e) == VEY_R_ITERATION_COUNT_TOO_LARGE;
}

extern "C" int vey_pkcs12_password_refused(void) {
  unsigned long e = ERR_peek_last_error();
  return e != 0 && ERR_GET_LIB(e) == ERR_LIB_PKCS12 &&
         ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE;
}

extern "C" int PKCS12_gen_mac_tc26_v1(PKCS12 *p12, const char *pass, int passlen,
                                      unsigned char *mac, unsigned int *maclen) {
  if (p12 == nullptr || mac == nullptr || maclen == nullptr) return 0;
  std::vector<unsigned char> data;
  bool is_data = false;
  if (!authsafe_data(p12, data, is_data) || !is_data) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
    return 0;
  }
  MacData mac_data;
  if (!read_mac_data(p12, mac_data)) return 0;
  const EVP_MD *md = mac_data.md;
  if (pass == nullptr)
    passlen = 0;
  else if (passlen < 0)
    passlen = static_cast<int>(std::strlen(pass));
  unsigned char key[96];
  int ok = PKCS5_PBKDF2_HMAC(pass, passlen, ASN1_STRING_get0_data(mac_data.salt),
                             ASN1_STRING_length(mac_data.salt), mac_data.iter, md, sizeof key, key);
  if (!ok) {
    OPENSSL_cleanse(key, sizeof key);
    if (pass != nullptr) ERR_raise(ERR_LIB_PKCS12, PKCS12_R_KEY_GEN_ERROR);
    return 0;
  }
  ok = HMAC(md, key + 64, 32, data.data(), data.size(), mac, maclen) != nullptr;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
  return ok;
}

namespace {

// The two ways of computing a container's MAC.
enum class MacForm { kTc26, kStandard };

// One check of the MAC: its form and the password it is computed under.
struct MacAttempt {
  MacForm form;
  const char *pass;
  int passlen;
};

// Computes the MAC of |attempt| once its iterations are paid from *budget: 1 when it matches the
// stored one, 0 when not, -1 (with the error on the queue) when it cannot be paid or computed.
int check_mac(PKCS12 *p12, const MacData &mac_data, const MacAttempt &attempt,
              unsigned long long *budget) {
  if (!vey_pbe_spend(static_cast<unsigned long long>(mac_data.iter), budget)) return -1;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int maclen = 0;
  bool computed;
  if (attempt.form == MacForm::kTc26) {
    computed = PKCS12_gen_mac_tc26_v1(p12, attempt.pass, attempt.passlen, mac, &maclen) == 1;
    if (!computed && attempt.pass != nullptr)
      ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
  } else if (is_gost_digest(mac_data.md_nid)) {
    computed = standard_mac(p12, mac_data, attempt.pass, attempt.passlen, mac, &maclen);
  } else {
    // The toolkit's own check reports a mismatch with no error at all: computed here so that a
    // mismatch and a MAC that cannot be computed leave different errors.
    computed = PKCS12_gen_mac(p12, attempt.pass, attempt.passlen, mac, &maclen) == 1;
    if (!computed) ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR);
  }
  if (!computed) return -1;
  return same_mac(mac_data.stored, mac, maclen) ? 1 : 0;
}

// Checks the MAC, every computation paid from *budget, in the order of how often writers make
// them: a GOST digest's TC 26 MAC (what certtool and OpenSSL write) before its RFC 7292 MAC; for
// an empty password (|either_empty|) the password "" (the BMPString 00 00 of openssl pkcs12
// -export and certtool --empty-password) before none at all (certtool --null-password). The TC 26
// MAC takes the password's bytes, the same for both forms; its match leaves none for the bags.
// 1 with the password that matched in *opened; 0 with PKCS12_R_MAC_VERIFY_FAILURE as the newest
// error when none matches, or with another error when a MAC cannot be paid for or computed.
int verify_mac_within(PKCS12 *p12, const char *pass, int passlen, bool either_empty,
                      unsigned long long *budget, const char **opened) {
  if (p12 == nullptr) return 0;
  if (!PKCS12_mac_present(p12)) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_ABSENT);
    return 0;
  }
  if (pass != nullptr && passlen < 0) passlen = static_cast<int>(std::strlen(pass));
  MacData mac_data;
  if (!read_mac_data(p12, mac_data)) return 0;
  MacAttempt attempts[3];
  size_t count = 0;
  if (is_gost_digest(mac_data.md_nid))
    attempts[count++] = {MacForm::kTc26, either_empty ? nullptr : pass, either_empty ? 0 : passlen};
  if (either_empty) {
    attempts[count++] = {MacForm::kStandard, "", 0};
    attempts[count++] = {MacForm::kStandard, nullptr, 0};
  } else {
    attempts[count++] = {MacForm::kStandard, pass, passlen};
  }
  for (size_t i = 0; i < count; ++i) {
    const int matched = check_mac(p12, mac_data, attempts[i], budget);
    if (matched < 0) return 0;
    if (matched == 1) {
      if (opened != nullptr) *opened = attempts[i].pass;
      return 1;
    }
  }
  ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
  return 0;
}

}  // namespace

extern "C" int vey_PKCS12_verify_mac(PKCS12 *p12, const char *pass, int passlen) {
  unsigned long long budget = VEY_PBE_MAX_WORK;
  return verify_mac_within(p12, pass, passlen, false, &budget, nullptr);
}

extern "C" int vey_PKCS12_set_mac(PKCS12 *p12, const char *pass, int passlen, unsigned char *salt,
                                  int saltlen, int iter, const EVP_MD *md) {
  if (p12 == nullptr) return 0;
  if (md == nullptr) md = EVP_sha1();
  if (saltlen == 0) saltlen = VEY_PKCS12_DEFAULT_MAC_SALT_LEN;
  if (pass != nullptr && passlen < 0) passlen = static_cast<int>(std::strlen(pass));
  if (!is_gost_digest(EVP_MD_get_type(md)))
    return PKCS12_set_mac(p12, pass, passlen, salt, saltlen, iter, md);
  if (!PKCS12_setup_mac(p12, iter, salt, saltlen, md)) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_SETUP_ERROR);
    return 0;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int maclen = 0;
  if (!PKCS12_gen_mac_tc26_v1(p12, pass, passlen, mac, &maclen)) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_KEY_GEN_ERROR);
    return 0;
  }
  const ASN1_OCTET_STRING *stored = nullptr;
  PKCS12_get0_mac(&stored, nullptr, nullptr, nullptr, p12);
  // The MAC value lives in the container's own MAC data, which the accessor hands out read-only.
  if (stored == nullptr || !ASN1_OCTET_STRING_set(const_cast<ASN1_OCTET_STRING *>(stored), mac,
                                                  static_cast<int>(maclen))) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_STRING_SET_ERROR);
    return 0;
  }
  return 1;
}

extern "C" int vey_PKCS12_parse(PKCS12 *p12, const char *pass, EVP_PKEY **pkey, X509 **cert,
                                STACK_OF(X509) **ca) {
  if (pkey != nullptr) *pkey = nullptr;
  if (cert != nullptr) *cert = nullptr;
  if (p12 == nullptr) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_INVALID_NULL_PKCS12_POINTER);
    return 0;
  }
  // One budget for the whole open: every MAC check and every bag decryption is paid from it.
  unsigned long long budget = VEY_PBE_MAX_WORK;
  // An empty password stands for both forms of it; without a MAC there is nothing to tell them
  // apart and the bags are read with none.
  const bool empty = pass == nullptr || *pass == '\0';
  if (empty && !PKCS12_mac_present(p12)) {
    pass = nullptr;
  } else if (!verify_mac_within(p12, pass, -1, empty, &budget, &pass)) {
    return 0;
  }

  EVP_PKEY *parsed_key = nullptr;
  vorn::UniquePtr<STACK_OF(X509)> certs(sk_X509_new_null());
  const bool parsed = certs && parse_container(p12, pass, -1, &parsed_key, certs.get(), &budget);
  vorn::UniquePtr<EVP_PKEY> key(parsed_key);
  if (!parsed) {
    if (!vey_pbe_work_refused()) ERR_raise(ERR_LIB_PKCS12, PKCS12_R_PARSE_ERROR);
    return 0;
  }
  vorn::UniquePtr<X509> match;
  bool ok = true;
  while (X509 *shifted = sk_X509_shift(certs.get())) {
    vorn::UniquePtr<X509> x(shifted);
    if (key && !match && cert != nullptr) {
      ERR_set_mark();
      bool same = X509_check_private_key(x.get(), key.get()) == 1;
      ERR_pop_to_mark();
      if (same) {
        match = std::move(x);
        continue;
      }
    }
    if (ca == nullptr) continue;
    if (*ca == nullptr) *ca = sk_X509_new_null();
    if (*ca == nullptr || !sk_X509_push(*ca, x.get())) {
      ok = false;
      continue;
    }
    x.release();
  }
  if (!ok) return 0;
  if (pkey != nullptr) *pkey = key.release();
  if (cert != nullptr) *cert = match.release();
  return 1;
}
