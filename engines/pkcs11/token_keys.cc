// Token key objects of the "pkcs11" engine: the private-key loader, GOST and RSA keys whose
// private operations run on the token, their release, and the GOST key methods (signing and key
// generation on the token, verification in software).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/regular_file.h"
#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_key_transport.h"
#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/internal.h"

namespace {

// Caps how many handles one search in `find` returns: only the first 256 matching objects of a
// search are ever looked at.
constexpr CK_ULONG kMaxObjects = 256;

// The token side of an engine key.
struct TokenKey {
  // Module reference held for as long as the key lives; FreeTokenPKey gives it back and lowers
  // live_keys, which bind_key raised.
  PKCS11_MODULE *module;
  // Session the key was found or generated on. It stays open for the key's whole life and is
  // closed only by FreeTokenPKey.
  CK_SESSION_HANDLE session;
  // Handle passed to C_SignInit and C_DecryptInit; it is only meaningful within `session`.
  CK_OBJECT_HANDLE private_key;
  CK_SLOT_ID slot;
  int key_nid;  // GOST key type, 0 for RSA
  // CKA_ID of the key, cut to 20 bytes. Unused trailing bytes stay zero because every TokenKey is
  // zero-allocated.
  unsigned char key_id[20];
};

// Ex-data slot that ties a TokenKey to an EVP_PKEY. It stays -1 until indexes() allocates it, and
// token_of returns null before then.
int g_pkey_index = -1;
// Ex-data slot for the TokenKey of an RSA key. It has no free callback, so rsa_free releases the
// TokenKey instead.
int g_rsa_index = -1;
// Built once by pkcs11_rsa_method and then handed out to every RSA key for the rest of the
// process.
RSA_METHOD *g_rsa_method = nullptr;

// Closes the key's session, logging the token out when the key was the last user of a login this
// code made (a login of someone else stays), and lets go of the module.
void FreeTokenPKey(TokenKey *tk) {
  if (tk == nullptr) return;
  if (tk->module != nullptr) {
    p11_close_session(tk->module, tk->session, 1);
    // Keeps the count from going below zero.
    if (tk->module->live_keys > 0) --tk->module->live_keys;
    p11_module_release(tk->module);
  }
  // Wipes the handles and the key ID along with the memory.
  OPENSSL_clear_free(tk, sizeof *tk);
}

// Pairs with the decrement in FreeTokenPKey. It is called only once a key object owns tk, so each
// bound key lowers the count exactly once.
void bind_key(TokenKey *tk) { ++tk->module->live_keys; }

// Free callback of g_pkey_index: freeing the EVP_PKEY releases its token side through
// FreeTokenPKey.
void free_pkey_token(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
  FreeTokenPKey(static_cast<TokenKey *>(ptr));
}

// Allocates each of the three ex-data indexes on first need and keeps it afterwards. Returns true
// only when all three exist. The certificate index frees the profile string stored by
// pkcs11_set_cert_profile.
bool indexes() {
  if (g_pkey_index < 0)
    g_pkey_index = EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, nullptr, free_pkey_token);
  if (g_rsa_index < 0) g_rsa_index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  int &cert_index = pkcs11_settings()->cert_index;
  if (cert_index < 0)
    cert_index = X509_get_ex_new_index(0, nullptr, nullptr, nullptr,
                                       [](void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
                                         OPENSSL_free(ptr);
                                       });
  return g_pkey_index >= 0 && g_rsa_index >= 0 && cert_index >= 0;
}

// Null for any key that has no TokenKey at g_pkey_index, which is how software-only keys are
// recognised.
TokenKey *token_of(const EVP_PKEY *key) {
  if (key == nullptr || g_pkey_index < 0) return nullptr;
  return static_cast<TokenKey *>(EVP_PKEY_get_ex_data(key, g_pkey_index));
}

// ---- RSA ----

// One CKM_RSA_PKCS private-key operation on the token, signing (the toolkit's private
// encryption) or decrypting, into the toolkit's buffer of the modulus size.
int rsa_token_op(bool sign, int flen, const unsigned char *from, unsigned char *to, RSA *rsa,
                 int padding) {
  const char *fn = sign ? "pkcs11_rsa_priv_enc" : "pkcs11_rsa_priv_dec";
  auto *tk = static_cast<TokenKey *>(RSA_get_ex_data(rsa, g_rsa_index));
  // tk is null for an RSA key that MakeTokenPrivateKey did not bind.
  if (tk == nullptr || flen < 0) return -1;
  // CKM_RSA_PKCS applies and strips PKCS#1 v1.5 padding on the token itself, so only that padding
  // mode can be mapped onto it; every other mode is refused.
  if (padding != RSA_PKCS1_PADDING) {
    pkcs11_log_err("%s() : padding %d cannot be done with CKM_RSA_PKCS", fn, padding);
    return -1;
  }
  CK_FUNCTION_LIST *f = tk->module->funcs;
  CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
  // Each operation is a fresh init followed by one single-part call on the key's own session.
  CK_RV rv = sign ? f->C_SignInit(tk->session, &mech, tk->private_key)
                  : f->C_DecryptInit(tk->session, &mech, tk->private_key);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() %s : %s() failed, rv = 0x%lx (%s)", fn, sign ? "2" : "1",
                   sign ? "C_SignInit" : "C_DecryptInit", rv, pk11errorString(rv));
    return -1;
  }
  // The toolkit's output buffer is RSA_size bytes, for example 256 for a 2048-bit modulus. It goes
  // in as the in/out length, so the token is told how much room it has.
  const CK_ULONG room = static_cast<CK_ULONG>(RSA_size(rsa));
  CK_ULONG len = room;
  auto *in = const_cast<unsigned char *>(from);
  rv = sign ? f->C_Sign(tk->session, in, static_cast<CK_ULONG>(flen), to, &len)
            : f->C_Decrypt(tk->session, in, static_cast<CK_ULONG>(flen), to, &len);
  // A reported length above the buffer size counts as failure even when rv is CKR_OK.
  if (rv != CKR_OK || len > room) {
    pkcs11_log_err("%s() %s : %s() failed, rv = 0x%lx (%s)", fn, sign ? "3" : "2",
                   sign ? "C_Sign" : "C_Decrypt", rv, pk11errorString(rv));
    return -1;
  }
  // The number of bytes written: the modulus size for a signature, or the unpadded plaintext
  // length for a decryption.
  return static_cast<int>(len);
}

int rsa_priv_enc(int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding) {
  return rsa_token_op(true, flen, from, to, rsa, padding);
}

int rsa_priv_dec(int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding) {
  return rsa_token_op(false, flen, from, to, rsa, padding);
}

// Installed as the method's finish. It releases the token side, clears the slot so nothing else
// sees a freed pointer, then runs the default finish for the software parts.
int rsa_free(RSA *rsa) {
  FreeTokenPKey(static_cast<TokenKey *>(RSA_get_ex_data(rsa, g_rsa_index)));
  RSA_set_ex_data(rsa, g_rsa_index, nullptr);
  auto finish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL());
  return finish != nullptr ? finish(rsa) : 1;
}

// ---- key objects ----

// The GOST key type by the digest parameter set of a key.
int key_type_by_digest(const unsigned char *der, CK_ULONG len) {
  const unsigned char *p = der;
  ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(len));
  int nid = obj ? OBJ_obj2nid(obj) : 0;
  ASN1_OBJECT_free(obj);
  // Maps a digest parameter set to a key type: 2012-256 digest to a 2012-256 key, 2012-512 digest
  // to a 2012-512 key, CryptoPro hash94 to a 2001 key. Anything else gives 0.
  if (nid == 0) return 0;
  if (nid == gost_key_nid(GOST_OBJ_MD_2012_256)) return gost_key_nid(GOST_OBJ_KEY_2012_256);
  if (nid == gost_key_nid(GOST_OBJ_MD_2012_512)) return gost_key_nid(GOST_OBJ_KEY_2012_512);
  if (nid == gost_key_nid(GOST_OBJ_HASH94_CRYPTOPRO)) return gost_key_nid(GOST_OBJ_KEY_2001);
  return 0;
}

// Returns 0 when the DER does not decode or names no known object.
int nid_of_der(const unsigned char *der, CK_ULONG len) {
  const unsigned char *p = der;
  ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(len));
  int nid = obj ? OBJ_obj2nid(obj) : 0;
  ASN1_OBJECT_free(obj);
  return nid;
}

// Whether a key made from the token's public-key object is the certificate's key (any key when
// none was asked for by certificate).
bool is_certificate_key(X509 *cert, EVP_PKEY *key) {
  // EVP_PKEY_eq returns 1 only on a match; its 0, -1 and -2 results all count as a different key.
  return cert == nullptr || EVP_PKEY_eq(X509_get0_pubkey(cert), key) == 1;
}

// A GOST key object for a public value (the key of cert when given); takes tk on success.
EVP_PKEY *make_gost_key(ENGINE *e, int key_nid, int param_nid, const unsigned char *pub, CK_ULONG pub_len,
                        TokenKey *tk, X509 *cert) {
  // Uses the caller's name so that its log lines read as MakeTokenPrivateKey's.
  static const char fn[] = "MakeTokenPrivateKey";
  // A 512-bit key has a 128-byte public value (two 64-byte coordinates); 2001 and 2012-256 keys
  // have 64.
  const CK_ULONG want = key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512) ? 128 : 64;
  if (pub_len != want) {
    pkcs11_log_err("%s() : public key of %lu bytes, not %lu", fn, pub_len, want);
    return nullptr;
  }
  MC_GOST2012_KEYPAIR *record = MC_GOST2012_KEYPAIR_new();
  // The parameter set must be one of the key's size.
  if (record == nullptr || !fill_GOST2012_params(record, key_nid, param_nid)) {
    pkcs11_log_err("%s() : parameter set %d does not fit key type %d", fn, param_nid, key_nid);
    MC_GOST2012_KEYPAIR_free(record);
    return nullptr;
  }
  // pub_len is known here to be 64 or 128.
  std::memcpy(record->pub_key, pub, pub_len);
  record->pub_key_len = static_cast<uint32_t>(pub_len);
  // The token's word for the public key is checked as any key from outside.
  if (!mcc_gost2012_public_on_curve(record)) {
    pkcs11_log_err("%s() : the public key is not a point of its curve", fn);
    MC_GOST2012_KEYPAIR_free(record);
    return nullptr;
  }
  std::memcpy(record->key_id, tk->key_id, sizeof record->key_id);
  // Once EVP_PKEY_assign_GOST3410 succeeds the record belongs to key and is freed with it.
  EVP_PKEY *key = EVP_PKEY_new();
  if (key == nullptr || !EVP_PKEY_assign_GOST3410(key, record)) {
    MC_GOST2012_KEYPAIR_free(record);
    EVP_PKEY_free(key);
    return nullptr;
  }
  // Done after the key is built because EVP_PKEY_eq compares whole key objects.
  if (!is_certificate_key(cert, key)) {
    pkcs11_log_err("%s() : the key on the token is not the certificate's", fn);
    EVP_PKEY_free(key);
    return nullptr;
  }
  // Set only on success. Signing reads it to choose the 512-bit mechanism and the signature size.
  tk->key_nid = key_nid;
  // On failure the slot is cleared before the free, so free_pkey_token does not release tk, which
  // the caller still owns and frees.
  if (!EVP_PKEY_set_ex_data(key, g_pkey_index, tk) || !EVP_PKEY_set1_engine(key, e)) {
    EVP_PKEY_set_ex_data(key, g_pkey_index, nullptr);
    EVP_PKEY_free(key);
    return nullptr;
  }
  // From here on, freeing the key releases tk, its session and its module reference.
  bind_key(tk);
  return key;
}

// The key object of a private key and its public-key object; when cert is given, only that
// certificate's key.
EVP_PKEY *MakeTokenPrivateKey(ENGINE *e, PKCS11_MODULE *module, CK_SESSION_HANDLE session,
                              CK_SLOT_ID slot, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE pub,
                              const unsigned char *id, CK_ULONG id_len, X509 *cert) {
  static const char fn[] = "MakeTokenPrivateKey";
  CK_FUNCTION_LIST *f = module->funcs;
  unsigned char *type_bytes = nullptr;
  CK_ULONG type_len = 0;
  // The attribute is read with a cap of one CK_KEY_TYPE, and anything but exactly that length is
  // refused.
  CK_RV rv = p11_get_attribute(f, session, priv, CKA_KEY_TYPE, &type_bytes, &type_len, sizeof(CK_KEY_TYPE));
  if (rv != CKR_OK || type_len != sizeof(CK_KEY_TYPE)) {
    pkcs11_log_err("%s() : failed to determine key type: %s (%lx)", fn, pk11errorString(rv), rv);
    OPENSSL_free(type_bytes);
    return nullptr;
  }
  CK_KEY_TYPE type;
  std::memcpy(&type, type_bytes, sizeof type);
  OPENSSL_free(type_bytes);
  // Zero-allocated so that key_id bytes past a short CKA_ID are zero.
  auto *tk = static_cast<TokenKey *>(OPENSSL_zalloc(sizeof(TokenKey)));
  if (tk == nullptr) return nullptr;
  tk->module = module;
  tk->session = session;
  tk->private_key = priv;
  tk->slot = slot;
  // An ID longer than 20 bytes keeps only its first 20.
  std::memcpy(tk->key_id, id, id_len < 20 ? id_len : 20);
  EVP_PKEY *key = nullptr;
  // CKK_GOSTR3410 covers both 2001 and 2012-256 keys; the digest parameter set tells them apart.
  if (type == CKK_GOSTR3410 || type == CKK_GOSTR3410_512) {
    unsigned char *value = nullptr, *kp = nullptr, *hp = nullptr;
    CK_ULONG value_len = 0, kp_len = 0, hp_len = 0;
    // The public value is read from the public-key object and both parameter sets from the private
    // one. The caps are 1024 bytes for the value and 20 for each OID.
    if (p11_get_attribute(f, session, pub, CKA_VALUE, &value, &value_len, 1024) == CKR_OK &&
        p11_get_attribute(f, session, priv, CKA_GOSTR3410_PARAMS, &kp, &kp_len, 20) == CKR_OK &&
        p11_get_attribute(f, session, priv, CKA_GOSTR3411_PARAMS, &hp, &hp_len, 20) == CKR_OK) {
      int key_nid = key_type_by_digest(hp, hp_len);
      // The token's class and the digest must agree on size. For example, CKK_GOSTR3410 with a
      // 2012-512 digest is rejected.
      if (key_nid != 0 && (type == CKK_GOSTR3410_512) == (key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512)))
        key = make_gost_key(e, key_nid, nid_of_der(kp, kp_len), value, value_len, tk, cert);
      else
        pkcs11_log_err("%s() : unknown or unsupported key type: %lu (%lx)", fn, type, type);
    }
    OPENSSL_free(value);
    OPENSSL_free(kp);
    OPENSSL_free(hp);
  } else if (type == CKK_RSA) {
    unsigned char *n = nullptr, *ex = nullptr;
    CK_ULONG n_len = 0, e_len = 0;
    if (p11_get_attribute(f, session, pub, CKA_MODULUS, &n, &n_len, 10240) == CKR_OK &&
        p11_get_attribute(f, session, pub, CKA_PUBLIC_EXPONENT, &ex, &e_len, 10240) == CKR_OK && n_len > 0 &&
        e_len > 0) {
      // The modulus keeps its full length, whatever CKA_MODULUS_BITS says.
      BIGNUM *bn_n = BN_bin2bn(n, static_cast<int>(n_len), nullptr);
      BIGNUM *bn_e = BN_bin2bn(ex, static_cast<int>(e_len), nullptr);
      RSA *rsa = RSA_new();
      EVP_PKEY *k = EVP_PKEY_new();
      // Null when the certificate's key is not RSA, and that case is then handled as a mismatch.
      const RSA *want = cert != nullptr ? EVP_PKEY_get0_RSA(X509_get0_pubkey(cert)) : nullptr;
      if (cert != nullptr && (want == nullptr || BN_cmp(RSA_get0_n(want), bn_n) != 0 ||
                              BN_cmp(RSA_get0_e(want), bn_e) != 0)) {
        pkcs11_log_err("%s() : the key on the token is not the certificate's", fn);
      } else if (bn_n && bn_e && rsa && k && RSA_set0_key(rsa, bn_n, bn_e, nullptr)) {
        // RSA_set0_key took both numbers, so the local pointers are cleared to keep the frees
        // below from touching them.
        bn_n = bn_e = nullptr;
        RSA_set_method(rsa, pkcs11_rsa_method());
        RSA_set_ex_data(rsa, g_rsa_index, tk);
        // Bound before the assign. If the assign fails, RSA_free runs rsa_free, which undoes this
        // binding through FreeTokenPKey.
        bind_key(tk);
        if (EVP_PKEY_assign_RSA(k, rsa)) {
          key = k;
          k = nullptr;
        } else {
          RSA_free(rsa);  // releases tk through the method's finish
          tk = nullptr;
        }
        // By now rsa is either owned by key or already freed.
        rsa = nullptr;
      }
      // Frees whatever was not handed over; each of these calls does nothing on null.
      BN_free(bn_n);
      BN_free(bn_e);
      RSA_free(rsa);
      EVP_PKEY_free(k);
    }
    OPENSSL_free(n);
    OPENSSL_free(ex);
  } else {
    pkcs11_log_err("%s() : unknown or unsupported key type: %lu (%lx)", fn, type, type);
  }
  // tk is freed only when no key took it; the RSA failure path has already nulled it.
  if (key == nullptr) OPENSSL_free(tk);
  return key;
}

// One complete search: at most kMaxObjects handles, and an empty result on any failure. Final runs
// whenever Init succeeded, so the session is never left inside a search. Final's error counts only
// if C_FindObjects itself succeeded.
std::vector<CK_OBJECT_HANDLE> find(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_ATTRIBUTE *t, CK_ULONG n) {
  std::vector<CK_OBJECT_HANDLE> out(kMaxObjects);
  CK_ULONG count = 0;
  CK_RV rv = f->C_FindObjectsInit(s, t, n);
  if (rv == CKR_OK) {
    rv = f->C_FindObjects(s, out.data(), kMaxObjects, &count);
    CK_RV fin = f->C_FindObjectsFinal(s);
    if (rv == CKR_OK) rv = fin;
  }
  // count is clamped so the resize can never grow past the buffer that was filled.
  out.resize(rv == CKR_OK ? (count < kMaxObjects ? count : kMaxObjects) : 0);
  return out;
}

// 0 with *key, or 5. Every failure closes the session.
int find_cert_on_token(ENGINE *e, X509 *cert, const unsigned char *want_id, CK_ULONG want_len,
                       const char *pin, PKCS11_MODULE *module, CK_SLOT_ID slot, EVP_PKEY **key) {
  static const char fn[] = "find_cert_on_token";
  // Checked before the session opens, so there is nothing to close on this return.
  if (pin == nullptr) {
    pkcs11_log_err("%s() 0 : password not specified", fn);
    return 5;
  }
  CK_FUNCTION_LIST *f = module->funcs;
  CK_SESSION_HANDLE s;
  CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() 1 : C_OpenSession() failed: %lu (%s)", fn, rv, pk11errorString(rv));
    return 5;
  }
  unsigned char id[20];
  CK_ULONG id_len = 0;
  int rc = 5;
  // The single pass lets every failure break out to the one close at the end.
  do {
    if (cert != nullptr) {
      CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
      CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}};
      CK_OBJECT_HANDLE match = CK_INVALID_HANDLE;
      for (CK_OBJECT_HANDLE h : find(f, s, t, 1)) {
        X509 *c = pkcs11_get_cert(f, s, h);
        // The first certificate on the token that X509_cmp finds equal to the one asked for wins.
        bool same = c != nullptr && X509_cmp(c, cert) == 0;
        X509_free(c);
        if (same) {
          match = h;
          break;
        }
      }
      if (match == CK_INVALID_HANDLE) {
        pkcs11_log_err("%s() 15 : no certificate found on token", fn);
        break;
      }
      // The ID is read into a 20-byte buffer. A CKA_ID that is unavailable or longer is treated as
      // invalid, not truncated.
      CK_ATTRIBUTE a{CKA_ID, id, sizeof id};
      rv = f->C_GetAttributeValue(s, match, &a, 1);
      if (rv == CKR_OK && (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > sizeof id))
        rv = CKR_ATTRIBUTE_VALUE_INVALID;
      if (rv != CKR_OK) {
        pkcs11_log_err("%s() 9 : C_GetAttributeValue() failed: %lu (%s)", fn, rv, pk11errorString(rv));
        break;
      }
      id_len = a.ulValueLen;
    } else {
      // want_len comes from pkcs11_load_privkey, which parses at most 40 hex digits, so it fits
      // the 20-byte buffer.
      std::memcpy(id, want_id, want_len);
      id_len = want_len;
    }
    CK_OBJECT_CLASS pub_class = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE pt[] = {{CKA_CLASS, &pub_class, sizeof pub_class}, {CKA_ID, id, id_len}};
    // Searched before login, so a slot without a matching public key fails without using the PIN.
    auto pubs = find(f, s, pt, 2);
    if (pubs.empty()) {
      pkcs11_log_err("%s() 13 : pub key_count == 0", fn);
      break;
    }
    rv = p11_login(module, s, slot, pin);
    if (rv != CKR_OK) {
      pkcs11_log_err("%s() 14 : C_Login() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      break;
    }
    CK_OBJECT_CLASS priv_class = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE kt[] = {{CKA_CLASS, &priv_class, sizeof priv_class}, {CKA_ID, id, id_len}};
    // Private objects are searched only after login. When several match, the first private and
    // first public handles are paired.
    auto privs = find(f, s, kt, 2);
    if (privs.empty()) {
      pkcs11_log_err("%s() 18 : priv key_count == 0", fn);
      break;
    }
    *key = MakeTokenPrivateKey(e, module, s, slot, privs[0], pubs[0], id, id_len, cert);
    // On success the session is owned by the key's TokenKey, so it is not closed.
    if (*key != nullptr) rc = 0;
  } while (false);
  if (rc != 0) p11_close_session(module, s, 0);
  return rc;
}

// ---- key methods ----

struct PkeyData {
  int key_nid;  // the method's key type
  // Set by EVP_PKEY_CTRL_MD, and only to one of the three GOST digests; it is null until then.
  const EVP_MD *md;
  // Owned copy, freed at cleanup. Keygen requires it and writes it as CKA_LABEL on both new
  // objects.
  char *label;
  // 0 means the first slot with a token at keygen.
  unsigned long slot;
  // Taken from the key at init, or a default for keygen; changed only by a ctrl whose set fits the
  // key size.
  int param_nid;
  // Owned copy used by pkey_encrypt, and only when it is 8 or 16 bytes long.
  unsigned char *ukm;
  size_t ukm_len;
  int peer_key_flag;
};

// With a key, the parameter set comes from its record, and a key without a GOST record is refused.
// Without a key, as for keygen, a default set of the method's size is used.
int pkey_init_for(EVP_PKEY_CTX *ctx, int key_nid) {
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  const MC_GOST2012_KEYPAIR *r = key ? mcc_get0_keypair(key) : nullptr;
  if (key != nullptr && r == nullptr) return 0;
  auto *d = static_cast<PkeyData *>(OPENSSL_zalloc(sizeof(PkeyData)));
  if (d == nullptr) return 0;
  d->key_nid = key_nid;
  if (r != nullptr) {
    d->param_nid = static_cast<int>(r->param_nid);
  } else {
    // New keys: CryptoPro XchA for 256-bit keys, TC 26 set A for 512-bit keys.
    d->param_nid = OBJ_txt2nid(key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512) ? "1.2.643.7.1.2.1.2.1"
                                                                            : "1.2.643.2.2.36.0");
  }
  // The context owns d from here; pkey_cleanup frees it.
  EVP_PKEY_CTX_set_data(ctx, d);
  return 1;
}

// One instantiation per key type gives each method its own init without stored state.
template <gost_key_object W>
int pkey_init(EVP_PKEY_CTX *ctx) {
  return pkey_init_for(ctx, gost_key_nid(W));
}

void pkey_cleanup(EVP_PKEY_CTX *ctx) {
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  if (d == nullptr) return;
  OPENSSL_free(d->label);
  OPENSSL_free(d->ukm);
  OPENSSL_free(d);
  EVP_PKEY_CTX_set_data(ctx, nullptr);
}

int pkey_copy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src) {
  auto *s = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(const_cast<EVP_PKEY_CTX *>(src)));
  auto *d = static_cast<PkeyData *>(OPENSSL_zalloc(sizeof(PkeyData)));
  if (d == nullptr) return 0;
  if (s != nullptr) {
    *d = *s;
    d->label = s->label ? OPENSSL_strdup(s->label) : nullptr;  // each context owns its label
    d->ukm = nullptr;  // the UKM is not copied
    d->ukm_len = 0;
  }
  EVP_PKEY_CTX_set_data(dst, d);
  return 1;
}

// 512-bit keys need a 512-bit set; 2001 and 2012-256 keys both need a 256-bit set.
bool paramset_fits(int key_nid, int param_nid) {
  if (key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512)) return gost_paramset_is_512(param_nid) != 0;
  return gost_paramset_is_256(param_nid) != 0;
}

// Returns 1 when handled, 0 on refused values, and -2 for controls it does not know.
int pkey_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD *md = static_cast<const EVP_MD *>(p2);
      int nid = md ? EVP_MD_get_type(md) : 0;
      // Only the three GOST digests are accepted; any other digest, or none, gives 0 and leaves md
      // unchanged.
      if (nid != gost_key_nid(GOST_OBJ_MD_94) && nid != gost_key_nid(GOST_OBJ_MD_2012_256) &&
          nid != gost_key_nid(GOST_OBJ_MD_2012_512))
        return 0;
      d->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_PEER_KEY:
      // Modes 0 and 1 are accepted without being stored, 2 reports the flag, 3 sets it, and any
      // other mode is unsupported.
      if (p1 == 0 || p1 == 1) return 1;
      if (p1 == 2) return d->peer_key_flag;
      if (p1 == 3) {
        d->peer_key_flag = 1;
        return 1;
      }
      return -2;
    case EVP_PKEY_CTRL_SET_IV: {
      // p1 is the UKM length. A negative length, or data missing for a positive length, is
      // refused, while a length of 0 clears the UKM.
      if (p1 < 0 || (p1 > 0 && p2 == nullptr)) return 0;
      unsigned char *copy = p1 > 0 ? static_cast<unsigned char *>(OPENSSL_memdup(p2, static_cast<size_t>(p1))) : nullptr;
      if (p1 > 0 && copy == nullptr) return 0;
      // The old UKM is freed only after the copy succeeded, so a failed set keeps it.
      OPENSSL_free(d->ukm);
      d->ukm = copy;
      d->ukm_len = static_cast<size_t>(p1);
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD **>(p2) = d->md;
      return 1;
    // Acknowledged without any action so that the toolkit's PKCS#7, CMS and digest setup can go
    // on.
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
    case EVP_PKEY_CTRL_DIGESTINIT:
    case EVP_PKEY_CTRL_CMS_ENCRYPT:
    case EVP_PKEY_CTRL_CMS_DECRYPT:
    case EVP_PKEY_CTRL_CMS_SIGN:
      return 1;
    // Sets the label; a null p2 clears it.
    case 0x1001: {  // label
      char *copy = p2 ? OPENSSL_strdup(static_cast<const char *>(p2)) : nullptr;
      OPENSSL_free(d->label);
      d->label = copy;
      return 1;
    }
    // Stored as given; through ctrl_str the value comes from atoi.
    case 0x1002:
      d->slot = static_cast<unsigned long>(p1);
      return 1;
    // An unfitting set returns -2 and keeps the previous param_nid.
    case 0x1003: {
      // A parameter set must fit the key's size.
      if (!paramset_fits(d->key_nid, p1)) {
        std::fprintf(stderr, "%s() : unsupported sign parameter NID: %d\n", "pkey_pkcs11_ctrl", p1);
        return -2;
      }
      d->param_nid = p1;
      return 1;
    }
    default:
      return -2;
  }
}

int pkey_ctrl_str(EVP_PKEY_CTX *ctx, const char *name, const char *value) {
  if (name == nullptr || value == nullptr) return -2;
  if (std::strcmp(name, "label") == 0) return pkey_ctrl(ctx, 0x1001, 0, const_cast<char *>(value));
  if (std::strcmp(name, "slot") == 0) return pkey_ctrl(ctx, 0x1002, std::atoi(value), nullptr);
  if (std::strcmp(name, "paramset") == 0) {
    int nid = OBJ_txt2nid(value);
    return pkey_ctrl(ctx, 0x1003, nid, nullptr);
  }
  // Forwarded as commands to the "pkcs11" engine. ENGINE_by_id takes a reference that ENGINE_free
  // gives back.
  if (std::strcmp(name, "libname") == 0 || std::strcmp(name, "pin") == 0) {
    ENGINE *e = ENGINE_by_id("pkcs11");
    if (e == nullptr) return 0;
    int rc = ENGINE_ctrl(e, std::strcmp(name, "pin") == 0 ? PKCS11_CMD_LOGIN : PKCS11_CMD_ATTACH_API, 0,
                         const_cast<char *>(value), nullptr);
    ENGINE_free(e);
    return rc;
  }
  return -2;
}

int pkcs11_gost_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                     size_t tbslen) {
  static const char fn[] = "pkcs11_gost_sign";
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  TokenKey *tk = token_of(key);
  if (tk == nullptr || siglen == nullptr) return -1;
  const bool is512 = tk->key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512);
  const size_t size = is512 ? 128 : 64;
  // Size query: a null sig only reports 64 or 128.
  if (sig == nullptr) {
    *siglen = size;
    return 1;
  }
  // tbs must be a digest of half the signature size: 32 bytes for a 64-byte signature, 64 for a
  // 128-byte one.
  if (*siglen < size || tbs == nullptr || tbslen != size / 2) return -1;
  CK_FUNCTION_LIST *f = tk->module->funcs;
  // The mechanism follows the key size recorded at load or generation.
  CK_MECHANISM mech{is512 ? CKM_GOSTR3410_512 : CKM_GOSTR3410, nullptr, 0};
  CK_RV rv = f->C_SignInit(tk->session, &mech, tk->private_key);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() 1 : C_SignInit() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
    return -1;
  }
  CK_ULONG len = size;
  rv = f->C_Sign(tk->session, const_cast<unsigned char *>(tbs), tbslen, sig, &len);
  // A signature of any other length than expected is refused.
  if (rv != CKR_OK || len != size) {
    pkcs11_log_err("%s() 2 : C_Sign() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
    return -1;
  }
  *siglen = size;
  return 1;
}

// Wraps a content key for the token key's public key in software (a key transport with a fresh
// ephemeral key under the default GOST 28147-89 set). The toolkit also needs this operation before
// it lets a key decrypt.
int pkey_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len, const unsigned char *in,
                 size_t in_len) {
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  const MC_GOST2012_KEYPAIR *record = key ? mcc_get0_keypair(key) : nullptr;
  if (record == nullptr || out_len == nullptr) return -1;
  // The UKM set on the context (8 or 16 bytes), else a fresh one.
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  unsigned char ukm[16];
  size_t ukm_len = 8;
  // A UKM of any other length is ignored, and a fresh 8 random bytes are used instead.
  if (d != nullptr && d->ukm != nullptr && (d->ukm_len == 8 || d->ukm_len == 16)) {
    ukm_len = d->ukm_len;
    std::memcpy(ukm, d->ukm, ukm_len);
  } else if (RAND_bytes(ukm, 8) != 1) {
    return -1;
  }
  // Only the public part of the record is used, so no token call takes place.
  return gost3410_kek_enc(record, nullptr, gost28147_default_oid, gost28147_default_oid_len, ukm, ukm_len, in,
                          in_len, out, out_len) == 1
             ? 1
             : -1;
}

// Opens a key transport with the token key: 32 bytes of content key, or -1 with the output
// length set to all ones.
int pkey_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len, const unsigned char *in,
                 size_t in_len) {
  static const char fn[] = "TOKEN_PKEY_decrypt";
  TokenKey *tk = token_of(EVP_PKEY_CTX_get0_pkey(ctx));
  if (tk == nullptr || out_len == nullptr) return -1;
  // Size query: a null out only reports 32.
  if (out == nullptr) {
    *out_len = 32;
    return 1;
  }
  // A buffer under 32 bytes fails and sets the length to all ones, as the failure path below does.
  if (*out_len < 32) {
    *out_len = static_cast<size_t>(-1);
    return -1;
  }
  const MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(EVP_PKEY_CTX_get0_pkey(ctx));
  // Receives the step's failure text, which is logged before the generic line.
  char why[512] = "";
  if (record == nullptr ||
      !p11_open_key_transport(tk->module->funcs, tk->session, tk->private_key, tk->key_nid,
                              static_cast<int>(record->param_nid), in, in_len, out, why, sizeof why)) {
    pkcs11_log_err("%s", why);
    pkcs11_log_err("%s() 5 : pkcs11_kek_dec() failed, ret code = %d", fn, 0);
    *out_len = static_cast<size_t>(-1);
    return -1;
  }
  *out_len = 32;
  return 1;
}

int pkey_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, size_t siglen, const unsigned char *tbs,
                size_t tbslen) {
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  const MC_GOST2012_KEYPAIR *r = key ? mcc_get0_keypair(key) : nullptr;
  // The signature must be as long as the public value: 64 or 128 bytes.
  if (r == nullptr || siglen != r->pub_key_len) return 0;
  return mcc_gost2012_do_verify(tbs, tbslen, sig, r);
}

int pkey_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *out) {
  static const char fn[] = "pkey_pkcs11_keygen";
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  if (d == nullptr || !indexes()) return -1;
  if (d->label == nullptr) {
    pkcs11_log_err("%s() : no label set for the new key", fn);
    return -1;
  }
  const bool is512 = d->key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512);
  const bool is2001 = d->key_nid == gost_key_nid(GOST_OBJ_KEY_2001);
  uint8_t curve[16];
  // DER of the parameter set; a length of 0 means the set has no encoding.
  size_t curve_len = gost_paramset_der(d->param_nid, curve);
  if (curve_len == 0 || !paramset_fits(d->key_nid, d->param_nid)) {
    pkcs11_log_err("%s() : parameter set %d does not fit the key", fn, d->param_nid);
    return -1;
  }
  // Module reference taken here. Every failure releases it, and on success the new key keeps it.
  PKCS11_MODULE *module = pkcs11_load_library();
  if (module == nullptr) {
    pkcs11_log_err("%s() : failed to load PKCS#11 library", fn);
    return -1;
  }
  CK_FUNCTION_LIST *f = module->funcs;
  // Up to 256 slots, counting only those with a token present.
  std::vector<CK_SLOT_ID> slots(256);
  CK_ULONG count = 256;
  CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
  if (rv != CKR_OK || count == 0) {
    pkcs11_log_err("%s() : C_GetSlotList() failed, ret code = %lu (%s)", fn, rv, pk11errorString(rv));
    p11_module_release(module);
    return -1;
  }
  // A slot value of 0 means the first listed slot.
  const CK_SLOT_ID slot = d->slot != 0 ? d->slot : slots[0];
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  // A read-write session is needed to create token objects.
  rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_OpenSession() failed, ret code = %lu (%s)", fn, rv, pk11errorString(rv));
    p11_module_release(module);
    return -1;
  }
  // Every failure after the session opened goes through here: it closes the session and releases
  // the module.
  auto fail = [&]() {
    p11_close_session(module, s, 0);
    p11_module_release(module);
    return -1;
  };
  // Logs in only when PIN parameter 1 is set; otherwise generation relies on the token's current
  // login state.
  if (pkcs11_param(1) != nullptr) {
    rv = p11_login(module, s, slot, pkcs11_param(1));
    if (rv != CKR_OK) {
      pkcs11_log_err("%s() : C_Login() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      return fail();
    }
  }
  // The digest parameter set written to the public key is chosen by key type. The 2012-256 and
  // 2012-512 entries share one length, so sizeof kHash256 serves both.
  static const unsigned char kHash94[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x01};
  static const unsigned char kHash256[] = {0x06, 0x08, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
  static const unsigned char kHash512[] = {0x06, 0x08, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};
  CK_KEY_TYPE key_type = is512 ? CKK_GOSTR3410_512 : CKK_GOSTR3410;
  CK_BBOOL yes = CK_TRUE;
  const unsigned char *hash = is2001 ? kHash94 : is512 ? kHash512 : kHash256;
  CK_ULONG hash_len = is2001 ? sizeof kHash94 : sizeof kHash256;
  CK_ATTRIBUTE pub_t[] = {{CKA_KEY_TYPE, &key_type, sizeof key_type},
                          {CKA_GOSTR3411_PARAMS, const_cast<unsigned char *>(hash), hash_len},
                          {CKA_GOSTR3410_PARAMS, curve, curve_len},
                          {CKA_LABEL, d->label, std::strlen(d->label)},
                          {CKA_TOKEN, &yes, 1}};
  // CKA_DERIVE lets the private key serve C_DeriveKey for key transport.
  CK_ATTRIBUTE priv_t[] = {{CKA_LABEL, d->label, std::strlen(d->label)},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_PRIVATE, &yes, 1},
                           {CKA_DERIVE, &yes, 1}};
  CK_MECHANISM mech{is512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE hpub = CK_INVALID_HANDLE, hpriv = CK_INVALID_HANDLE;
  // The counts 5 and 4 must match the two templates' sizes.
  rv = f->C_GenerateKeyPair(s, &mech, pub_t, 5, priv_t, 4, &hpub, &hpriv);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_GenerateKeyPair() failed, ret code = %lu (%s)", fn, rv, pk11errorString(rv));
    return fail();
  }
  unsigned char *pub = nullptr;
  CK_ULONG pub_len = 0;
  rv = p11_get_attribute(f, s, hpub, CKA_VALUE, &pub, &pub_len, 1024);
  // The value must have the size of the requested key type.
  if (rv != CKR_OK || pub_len != (is512 ? 128u : 64u)) {
    pkcs11_log_err("%s() : the new public key cannot be read: %s", fn, pk11errorString(rv));
    OPENSSL_free(pub);
    return fail();
  }
  // A 20-byte SHA-1 of the public value becomes CKA_ID on both objects, so a CKA_ID search pairs
  // them later. It fits key_id exactly.
  unsigned char id[SHA_DIGEST_LENGTH];
  SHA1(pub, pub_len, id);
  CK_ATTRIBUTE id_attr{CKA_ID, id, sizeof id};
  f->C_SetAttributeValue(s, hpub, &id_attr, 1);
  f->C_SetAttributeValue(s, hpriv, &id_attr, 1);
  auto *tk = static_cast<TokenKey *>(OPENSSL_zalloc(sizeof(TokenKey)));
  MC_GOST2012_KEYPAIR *record = MC_GOST2012_KEYPAIR_new();
  if (tk == nullptr || record == nullptr || !fill_GOST2012_params(record, d->key_nid, d->param_nid)) {
    OPENSSL_free(pub);
    OPENSSL_free(tk);
    MC_GOST2012_KEYPAIR_free(record);
    return fail();
  }
  std::memcpy(record->pub_key, pub, pub_len);
  record->pub_key_len = static_cast<uint32_t>(pub_len);
  std::memcpy(record->key_id, id, sizeof id);
  OPENSSL_free(pub);
  *tk = TokenKey{module, s, hpriv, slot, d->key_nid, {}};
  std::memcpy(tk->key_id, id, sizeof id);
  // Once the assign succeeds the record belongs to out.
  if (!EVP_PKEY_assign_GOST3410(out, record)) {
    MC_GOST2012_KEYPAIR_free(record);
    OPENSSL_free(tk);
    return fail();
  }
  ENGINE *e = ENGINE_by_id("pkcs11");
  // The key is still bound to tk when the "pkcs11" engine is not found.
  bool bound = EVP_PKEY_set_ex_data(out, g_pkey_index, tk) && (e == nullptr || EVP_PKEY_set1_engine(out, e));
  ENGINE_free(e);
  if (!bound) {
    // The slot is cleared before tk is freed, so the key's free callback never sees it.
    EVP_PKEY_set_ex_data(out, g_pkey_index, nullptr);
    OPENSSL_free(tk);
    return fail();
  }
  // The session and the module reference belong to the key now.
  bind_key(tk);
  // Prints the ID as 40 hex digits, the form that "ID:" in pkcs11_load_privkey accepts.
  char hex[2 * sizeof id + 1];
  for (size_t i = 0; i < sizeof id; ++i) std::snprintf(hex + 2 * i, 3, "%02x", id[i]);
  std::printf("key ID = %s\n", hex);
  std::fflush(stdout);
  return 1;
}

}  // namespace

// Built once from the default PKCS#1 method. Only private encryption, private decryption and
// finish are replaced, so public operations stay in software.
RSA_METHOD *pkcs11_rsa_method() {
  if (g_rsa_method != nullptr) return g_rsa_method;
  if (!indexes()) return nullptr;
  RSA_METHOD *m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
  if (m == nullptr) return nullptr;
  RSA_meth_set1_name(m, "PKCS#11 RSA method");
  RSA_meth_set_priv_enc(m, rsa_priv_enc);
  RSA_meth_set_priv_dec(m, rsa_priv_dec);
  RSA_meth_set_finish(m, rsa_free);
  g_rsa_method = m;
  return m;
}

// Takes ownership of profile: it is freed right away on failure, and otherwise the certificate
// index's free callback frees it with the certificate.
void pkcs11_set_cert_profile(X509 *cert, char *profile) {
  if (!indexes() || !X509_set_ex_data(cert, pkcs11_settings()->cert_index, profile))
    OPENSSL_free(profile);
}

// Null before any index exists. The string stays owned by the certificate.
const char *pkcs11_cert_profile(X509 *cert) {
  const int index = pkcs11_settings()->cert_index;
  return index >= 0 ? static_cast<const char *>(X509_get_ex_data(cert, index)) : nullptr;
}

// With a null pmeth, lists the three key NIDs; list[3] stays 0 and ends the list. Each method is
// built on first request and then kept for the process.
int pkcs11_pkey_meths(ENGINE *, EVP_PKEY_METHOD **pmeth, const int **nids, int nid) {
  static int list[4];
  static EVP_PKEY_METHOD *meths[3];
  if (list[0] == 0) {
    list[0] = gost_key_nid(GOST_OBJ_KEY_2001);
    list[1] = gost_key_nid(GOST_OBJ_KEY_2012_256);
    list[2] = gost_key_nid(GOST_OBJ_KEY_2012_512);
  }
  if (pmeth == nullptr) {
    *nids = list;
    return 3;
  }
  for (int i = 0; i < 3; ++i) {
    // A NID that resolved to 0 never matches.
    if (nid != list[i] || nid == 0) continue;
    if (meths[i] == nullptr) {
      EVP_PKEY_METHOD *m = EVP_PKEY_meth_new(nid, 0);
      if (m == nullptr) break;
      EVP_PKEY_meth_set_init(m, i == 0   ? pkey_init<GOST_OBJ_KEY_2001>
                                : i == 1 ? pkey_init<GOST_OBJ_KEY_2012_256>
                                         : pkey_init<GOST_OBJ_KEY_2012_512>);
      EVP_PKEY_meth_set_keygen(m, nullptr, pkey_keygen);
      EVP_PKEY_meth_set_cleanup(m, pkey_cleanup);
      EVP_PKEY_meth_set_copy(m, pkey_copy);
      EVP_PKEY_meth_set_ctrl(m, pkey_ctrl, pkey_ctrl_str);
      EVP_PKEY_meth_set_sign(m, nullptr, pkcs11_gost_sign);
      EVP_PKEY_meth_set_verify(m, nullptr, pkey_verify);
      EVP_PKEY_meth_set_encrypt(m, nullptr, pkey_encrypt);
      EVP_PKEY_meth_set_decrypt(m, nullptr, pkey_decrypt);
      meths[i] = m;
    }
    *pmeth = meths[i];
    return 1;
  }
  *pmeth = nullptr;
  return 0;
}

// key_id is either "ID:" followed by hex, PEM certificate text, or a path to a PEM certificate
// file.
EVP_PKEY *pkcs11_load_privkey(ENGINE *e, const char *key_id, UI_METHOD *, void *callback_data) {
  static const char fn[] = "pkcs11_load_privkey";
  if (!indexes() || pkcs11_rsa_method() == nullptr) return nullptr;
  if (key_id == nullptr) {
    // A token label is no key: nothing is handed back in place of one.
    pkcs11_log_err("%s() : no key id given", fn);
    return nullptr;
  }
  X509 *cert = nullptr;
  unsigned char id[20];
  CK_ULONG id_len = 0;
  if (std::strncmp(key_id, "ID:", 3) == 0) {
    const char *hex = key_id + 3;
    size_t n = std::strlen(hex);
    // At most 40 digits keeps the ID within the 20-byte buffer; for example "ID:0a1b" gives two
    // bytes.
    if (n == 0 || n % 2 != 0 || n > 40) {
      pkcs11_log_err("%s() : key id '%s' is not 1 to 20 bytes in hexadecimal", fn, key_id);
      return nullptr;
    }
    for (size_t i = 0; i < n; i += 2) {
      unsigned v;
      if (std::sscanf(hex + i, "%2x", &v) != 1) return nullptr;
      id[id_len++] = static_cast<unsigned char>(v);
    }
  } else {
    // Text that starts with the PEM header is read from memory, where a length of -1 means up to
    // the terminating NUL.
    BIO *bio = std::strncmp(key_id, "-----BEGIN CERTIFICATE-----", 27) == 0
                   ? BIO_new_mem_buf(key_id, -1)
                   : vey_BIO_new_regular_file(key_id);
    if (bio == nullptr) {
      pkcs11_log_err("%s() : BIO_new_file( '%s' ) failed", fn, key_id);
      return nullptr;
    }
    cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
      pkcs11_log_err("%s() : d2i_X509_bio( '%s' ) failed", fn, key_id);
      return nullptr;
    }
  }
  PKCS11_MODULE *module = pkcs11_load_library();
  if (module == nullptr) {
    pkcs11_log_err("%s() : failed to load PKCS#11 library", fn);
    X509_free(cert);
    return nullptr;
  }
  // callback_data, when given, points to the PIN string pointer; otherwise PIN parameter 1 is
  // used.
  const char *pin = callback_data ? *static_cast<const char **>(callback_data) : pkcs11_param(1);
  std::vector<CK_SLOT_ID> slots(256);
  CK_ULONG count = 256;
  CK_RV rv = module->funcs->C_GetSlotList(CK_TRUE, slots.data(), &count);
  EVP_PKEY *key = nullptr;
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_GetSlotList() 2 failed, ret code = %lu (%s)", fn, rv, pk11errorString(rv));
  } else if (count == 0) {
    pkcs11_log_err("%s() : no token found", fn);
  } else {
    // Keeps the loop within the 256-entry slot buffer.
    if (count > 256) count = 256;
    // Stops at the first slot that yields a key; failures on earlier slots are logged and skipped.
    for (CK_ULONG i = 0; i < count && key == nullptr; ++i) {
      if (find_cert_on_token(e, cert, id, id_len, pin, module, slots[i], &key) != 0)
        pkcs11_log_err("%s() : find_cert_on_token() failed on slot #%lu", fn, i);
    }
  }
  // The certificate was only used for matching, so it is not kept.
  X509_free(cert);
  // A key keeps the module reference of this load; without one it goes.
  if (key == nullptr) p11_module_release(module);
  return key;
}
