// The "pkcs11" engine's key methods of the GOST R 34.10 key types: signing and key transports on
// the token (through the token layer), verification and wrapping in software, key generation on
// the token, and the controls that go with them.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_key_transport.h"
#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/internal.h"

namespace {

// Per-context settings of the engine's GOST key methods. The block is allocated zeroed in
// pkey_init_for and owned by the context. Label and UKM are heap copies that pkey_cleanup frees.
struct PkeyData {
  int key_nid;  // the method's key type
  // Digest set by EVP_PKEY_CTRL_MD, which accepts only the three GOST digests;
  // EVP_PKEY_CTRL_GET_MD hands it back.
  const EVP_MD *md;
  // Label given to both new token objects; pkey_keygen refuses to run while it is null.
  char *label;
  // Slot id for key generation; 0 selects the first slot the module lists.
  unsigned long slot;
  // Curve parameter set, copied from an existing key or set to a default. Changes go through
  // paramset_fits.
  int param_nid;
  // UKM for pkey_encrypt, used only when exactly 8 or 16 bytes long.
  unsigned char *ukm;
  size_t ukm_len;
  // Set by PEER_KEY control 3 and reported by control 2; nothing else reads it.
  int peer_key_flag;
};

// Returns 0 without allocating when the context holds a key that has no GOST key-pair record. For
// a key that has one, operations keep that key's curve.
int pkey_init_for(EVP_PKEY_CTX *ctx, int key_nid) {
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  const MC_GOST2012_KEYPAIR *r = key ? mcc_get0_keypair(key) : nullptr;
  if (key != nullptr && r == nullptr) return 0;
  // Zeroed, so md, label and ukm start null and slot starts at 0.
  auto *d = static_cast<PkeyData *>(OPENSSL_zalloc(sizeof(PkeyData)));
  if (d == nullptr) return 0;
  d->key_nid = key_nid;
  if (r != nullptr) {
    d->param_nid = static_cast<int>(r->param_nid);
  } else {
    // New keys: CryptoPro XchA for 256-bit keys, TC 26 set A for 512-bit keys.
    d->param_nid =
        OBJ_txt2nid(key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512) ? "1.2.643.7.1.2.1.2.1"
                                                                   : "1.2.643.2.2.36.0");
  }
  // The context now owns the block; pkey_cleanup frees it.
  EVP_PKEY_CTX_set_data(ctx, d);
  return 1;
}

// One instantiation per key type gives EVP_PKEY_meth_set_init a plain one-argument function with
// the key NID fixed.
template <gost_key_object W>
int pkey_init(EVP_PKEY_CTX *ctx) {
  return pkey_init_for(ctx, gost_key_nid(W));
}

// Clearing the data pointer after freeing makes a second cleanup of the same context do nothing.
void pkey_cleanup(EVP_PKEY_CTX *ctx) {
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  if (d == nullptr) return;
  OPENSSL_free(d->label);
  OPENSSL_free(d->ukm);
  OPENSSL_free(d);
  EVP_PKEY_CTX_set_data(ctx, nullptr);
}

// A source with no data still gives dst a zeroed block. Because the UKM is dropped, pkey_encrypt
// on the copy draws a random UKM unless one is set again.
int pkey_copy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src) {
  auto *s = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(const_cast<EVP_PKEY_CTX *>(src)));
  auto *d = static_cast<PkeyData *>(OPENSSL_zalloc(sizeof(PkeyData)));
  if (d == nullptr) return 0;
  if (s != nullptr) {
    *d = *s;
    d->label = s->label ? OPENSSL_strdup(s->label) : nullptr;  // each context owns its label
    d->ukm = nullptr;                                          // the UKM is not copied
    d->ukm_len = 0;
  }
  EVP_PKEY_CTX_set_data(dst, d);
  return 1;
}

// 512-bit sets are accepted only for the 512-bit key type. Both the 2001 and the 2012 256-bit
// types take 256-bit sets.
bool paramset_fits(int key_nid, int param_nid) {
  if (key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512)) return gost_paramset_is_512(param_nid) != 0;
  return gost_paramset_is_256(param_nid) != 0;
}

// Returns 1 on success, 0 for a rejected value, and -2 for an unknown control or an unsupported
// parameter set.
int pkey_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD *md = static_cast<const EVP_MD *>(p2);
      int nid = md ? EVP_MD_get_type(md) : 0;
      // A null digest gives NID 0 and is rejected, leaving the earlier digest in place.
      if (nid != gost_key_nid(GOST_OBJ_MD_94) && nid != gost_key_nid(GOST_OBJ_MD_2012_256) &&
          nid != gost_key_nid(GOST_OBJ_MD_2012_512))
        return 0;
      d->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_PEER_KEY:
      // Values 0 and 1 are accepted with no effect, 2 queries the flag, 3 sets it, and anything
      // else returns -2.
      if (p1 == 0 || p1 == 1) return 1;
      if (p1 == 2) return d->peer_key_flag;
      if (p1 == 3) {
        d->peer_key_flag = 1;
        return 1;
      }
      return -2;
    case EVP_PKEY_CTRL_SET_IV: {
      // A negative length, or a positive length with no data, is refused. A length of 0 clears the
      // stored UKM.
      if (p1 < 0 || (p1 > 0 && p2 == nullptr)) return 0;
      unsigned char *copy =
          p1 > 0 ? static_cast<unsigned char *>(OPENSSL_memdup(p2, static_cast<size_t>(p1)))
                 : nullptr;
      if (p1 > 0 && copy == nullptr) return 0;
      // The old UKM is freed only after the copy succeeds, so a failed copy leaves it intact.
      OPENSSL_free(d->ukm);
      d->ukm = copy;
      d->ukm_len = static_cast<size_t>(p1);
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD **>(p2) = d->md;
      return 1;
    // These signals are accepted with no action so PKCS#7 and CMS flows can go on.
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
    case EVP_PKEY_CTRL_DIGESTINIT:
    case EVP_PKEY_CTRL_CMS_ENCRYPT:
    case EVP_PKEY_CTRL_CMS_DECRYPT:
    case EVP_PKEY_CTRL_CMS_SIGN:
      return 1;
    case 0x1001: {  // label
      // A null string clears the label. The copy is made before the free so the old label stays
      // until the new one exists.
      char *copy = p2 ? OPENSSL_strdup(static_cast<const char *>(p2)) : nullptr;
      OPENSSL_free(d->label);
      d->label = copy;
      return 1;
    }
    case 0x1002:
      // From pkey_ctrl_str the value comes from atoi, so non-numeric text gives 0, which means the
      // first listed slot.
      d->slot = static_cast<unsigned long>(p1);
      return 1;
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

// Maps string controls onto the numeric ones and returns -2 for an unknown name or a null string.
// "libname" and "pin" become commands of the engine found by the id "pkcs11", not settings of this
// context.
int pkey_ctrl_str(EVP_PKEY_CTX *ctx, const char *name, const char *value) {
  if (name == nullptr || value == nullptr) return -2;
  if (std::strcmp(name, "label") == 0) return pkey_ctrl(ctx, 0x1001, 0, const_cast<char *>(value));
  if (std::strcmp(name, "slot") == 0) return pkey_ctrl(ctx, 0x1002, std::atoi(value), nullptr);
  if (std::strcmp(name, "paramset") == 0) {
    int nid = OBJ_txt2nid(value);
    return pkey_ctrl(ctx, 0x1003, nid, nullptr);
  }
  if (std::strcmp(name, "libname") == 0 || std::strcmp(name, "pin") == 0) {
    vorn::UniquePtr<ENGINE> e(ENGINE_by_id("pkcs11"));
    if (!e) return 0;
    // PKCS11_CMD_LOGIN is sent for "pin" and PKCS11_CMD_ATTACH_API for "libname", with the text as
    // the command argument.
    return ENGINE_ctrl(e.get(),
                       std::strcmp(name, "pin") == 0 ? PKCS11_CMD_LOGIN : PKCS11_CMD_ATTACH_API, 0,
                       const_cast<char *>(value), nullptr);
  }
  return -2;
}

// Signs on the token (engines/pkcs11/token_sign.cc).
int pkcs11_gost_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, size_t *siglen,
                     const unsigned char *tbs, size_t tbslen) {
  return p11_gost_sign(p11_gost_key_of(EVP_PKEY_CTX_get0_pkey(ctx)), sig, siglen, tbs, tbslen);
}

// Wraps a content key for the token key's public key in software (a key transport with a fresh
// ephemeral key under the default GOST 28147-89 set). The toolkit also needs this operation before
// it lets a key decrypt.
int pkey_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len, const unsigned char *in,
                 size_t in_len) {
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  const MC_GOST2012_KEYPAIR *record = key ? mcc_get0_keypair(key) : nullptr;
  // Fails with -1 when the key has no GOST record or no output length is given.
  if (record == nullptr || out_len == nullptr) return -1;
  // The UKM set on the context (8 or 16 bytes), else a fresh one.
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  // Example: a 16-byte UKM set on the context is used whole, while a 12-byte one is ignored and 8
  // random bytes are drawn instead.
  unsigned char ukm[16];
  size_t ukm_len = 8;
  if (d != nullptr && d->ukm != nullptr && (d->ukm_len == 8 || d->ukm_len == 16)) {
    ukm_len = d->ukm_len;
    std::memcpy(ukm, d->ukm, ukm_len);
  } else if (RAND_bytes(ukm, 8) != 1) {
    return -1;
  }
  // Any result of gost3410_kek_enc other than 1 becomes -1.
  return gost3410_kek_enc(record, nullptr, gost28147_default_oid, gost28147_default_oid_len, ukm,
                          ukm_len, in, in_len, out, out_len) == 1
             ? 1
             : -1;
}

// Opens a key transport with the token key: 32 bytes of content key, or -1 with the output
// length set to all ones.
int pkey_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len, const unsigned char *in,
                 size_t in_len) {
  static const char fn[] = "TOKEN_PKEY_decrypt";
  const P11Key *tk = p11_gost_key_of(EVP_PKEY_CTX_get0_pkey(ctx));
  if (tk == nullptr || out_len == nullptr) return -1;
  // A null output buffer is a size query, always answered with 32.
  if (out == nullptr) {
    *out_len = 32;
    return 1;
  }
  // Example: a 16-byte buffer fails with the length set to all ones, before the token is asked
  // anything.
  if (*out_len < 32) {
    *out_len = static_cast<size_t>(-1);
    return -1;
  }
  const MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(EVP_PKEY_CTX_get0_pkey(ctx));
  P11TransportFailure failure{};
  // The key's curve parameter set goes to the token layer. On failure, the token layer's text is
  // logged first, then the engine's fixed line.
  if (record == nullptr ||
      !p11_open_key_transport(tk, static_cast<int>(record->param_nid), in, in_len, out, &failure)) {
    pkcs11_log_err("%s", p11_transport_failure_text(failure).c_str());
    pkcs11_log_err("%s() 5 : pkcs11_kek_dec() failed, ret code = %d", fn, 0);
    *out_len = static_cast<size_t>(-1);
    return -1;
  }
  *out_len = 32;
  return 1;
}

int pkey_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, size_t siglen,
                const unsigned char *tbs, size_t tbslen) {
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  const MC_GOST2012_KEYPAIR *r = key ? mcc_get0_keypair(key) : nullptr;
  // The signature length must equal the public key's length: 64 bytes for 256-bit keys and 128 for
  // 512-bit keys. Any other length gives 0.
  if (r == nullptr || siglen != r->pub_key_len) return 0;
  return mcc_gost2012_do_verify(tbs, tbslen, sig, r);
}

// Makes the key pair on the token over the open session `s` and binds `out` to its private key:
// the session and the module reference become the key's. False when a step fails, with the
// session still the caller's.
bool generate_on_session(PKCS11_MODULE *module, CK_SESSION_HANDLE s, CK_SLOT_ID slot,
                         const PkeyData &d, uint8_t *curve, size_t curve_len, EVP_PKEY *out) {
  static const char fn[] = "pkey_pkcs11_keygen";
  const bool is512 = d.key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512);
  const bool is2001 = d.key_nid == gost_key_nid(GOST_OBJ_KEY_2001);
  CK_FUNCTION_LIST *f = module->funcs;
  CK_RV rv = CKR_OK;
  // Logs in only when the engine's PIN (parameter 1) is set; otherwise the session is used as it
  // is.
  if (pkcs11_param(1) != nullptr) {
    rv = p11_login(module, s, slot, pkcs11_param(1));
    if (rv != CKR_OK) {
      pkcs11_log_err("%s() : C_Login() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      return false;
    }
  }
  // Encoded digest-parameter identifiers given as CKA_GOSTR3411_PARAMS, one per key type.
  static const unsigned char kHash94[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x01};
  static const unsigned char kHash256[] = {0x06, 0x08, 0x2a, 0x85, 0x03,
                                           0x07, 0x01, 0x01, 0x02, 0x02};
  static const unsigned char kHash512[] = {0x06, 0x08, 0x2a, 0x85, 0x03,
                                           0x07, 0x01, 0x01, 0x02, 0x03};
  CK_KEY_TYPE key_type = is512 ? CKK_GOSTR3410_512 : CKK_GOSTR3410;
  CK_BBOOL yes = CK_TRUE;
  const unsigned char *hash = is2001 ? kHash94 : is512 ? kHash512 : kHash256;
  // Both 2012 tables are 10 bytes long, so sizeof kHash256 also fits kHash512.
  CK_ULONG hash_len = is2001 ? sizeof kHash94 : sizeof kHash256;
  // Both objects are stored on the token. The public template has 5 entries and the private one 4,
  // and these counts are repeated in the C_GenerateKeyPair call.
  CK_ATTRIBUTE pub_t[] = {{CKA_KEY_TYPE, &key_type, sizeof key_type},
                          {CKA_GOSTR3411_PARAMS, const_cast<unsigned char *>(hash), hash_len},
                          {CKA_GOSTR3410_PARAMS, curve, curve_len},
                          {CKA_LABEL, d.label, std::strlen(d.label)},
                          {CKA_TOKEN, &yes, 1}};
  CK_ATTRIBUTE priv_t[] = {{CKA_LABEL, d.label, std::strlen(d.label)},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_PRIVATE, &yes, 1},
                           {CKA_DERIVE, &yes, 1}};
  CK_MECHANISM mech{is512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN, nullptr,
                    0};
  CK_OBJECT_HANDLE hpub = CK_INVALID_HANDLE, hpriv = CK_INVALID_HANDLE;
  // The counts 5 and 4 must track the template sizes above.
  rv = f->C_GenerateKeyPair(s, &mech, pub_t, 5, priv_t, 4, &hpub, &hpriv);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_GenerateKeyPair() failed, ret code = %lu (%s)", fn, rv,
                   pk11errorString(rv));
    return false;
  }
  unsigned char *value = nullptr;
  CK_ULONG pub_len = 0;
  // Reads at most 1024 bytes of CKA_VALUE; the buffer is owned by pub from here on.
  rv = p11_get_attribute(f, s, hpub, CKA_VALUE, &value, &pub_len, 1024);
  vorn::UniquePtr<unsigned char> pub(value);
  // The value is copied raw into the record, so only 64 bytes (256-bit) or 128 bytes (512-bit) are
  // accepted.
  if (rv != CKR_OK || pub_len != (is512 ? 128u : 64u)) {
    pkcs11_log_err("%s() : the new public key cannot be read: %s", fn, pk11errorString(rv));
    return false;
  }
  // CKA_ID is the 20-byte SHA-1 of the public value, set on both objects. The loader's "ID:" form,
  // which allows up to 20 bytes, can then find the pair.
  unsigned char id[SHA_DIGEST_LENGTH];
  SHA1(pub.get(), pub_len, id);
  CK_ATTRIBUTE id_attr{CKA_ID, id, sizeof id};
  f->C_SetAttributeValue(s, hpub, &id_attr, 1);
  f->C_SetAttributeValue(s, hpriv, &id_attr, 1);
  vorn::UniquePtr<UnboundP11Key> tk(
      p11_key_new(module, s, slot, hpriv, static_cast<uint32_t>(d.key_nid), &kPkcs11EngineKeys));
  vorn::UniquePtr<MC_GOST2012_KEYPAIR> record(MC_GOST2012_KEYPAIR_new());
  // On any failure here, the owners free tk and record, and the caller closes the session.
  if (!tk || !record || !fill_GOST2012_params(record.get(), d.key_nid, d.param_nid)) return false;
  std::memcpy(record->pub_key, pub.get(), pub_len);
  record->pub_key_len = static_cast<uint32_t>(pub_len);
  std::memcpy(record->key_id, id, sizeof id);
  // Once assigned, out owns the record, so it is released from the local owner.
  if (!EVP_PKEY_assign_GOST3410(out, record.get())) return false;
  record.release();
  vorn::UniquePtr<ENGINE> e(ENGINE_by_id("pkcs11"));
  if ((e && !EVP_PKEY_set1_engine(out, e.get())) || !p11_bind_gost_key(out, tk.get())) return false;
  tk.release();  // bound to the key
  // Prints 40 lowercase hex digits. Each snprintf writes two digits and a terminator, and the last
  // terminator lands in hex[40].
  char hex[2 * sizeof id + 1];
  for (size_t i = 0; i < sizeof id; ++i) std::snprintf(hex + 2 * i, 3, "%02x", id[i]);
  std::printf("key ID = %s\n", hex);
  std::fflush(stdout);
  return true;
}

// Makes the key pair on the token of the chosen slot (the context's, else the first with a token)
// over a new read-write session: the session goes to the key, or is closed when none is made.
bool generate_on_token(PKCS11_MODULE *module, const PkeyData &d, uint8_t *curve, size_t curve_len,
                       EVP_PKEY *out) {
  static const char fn[] = "pkey_pkcs11_keygen";
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = p11_slot_list(module, &slots);
  if (rv != CKR_OK || slots.empty()) {
    pkcs11_log_err("%s() : C_GetSlotList() failed, ret code = %lu (%s)", fn, rv,
                   pk11errorString(rv));
    return false;
  }
  // A slot set to 0 on the context cannot be told apart from an unset one, so it selects slots[0].
  const CK_SLOT_ID slot = d.slot != 0 ? d.slot : slots[0];
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  // The session is read-write because key generation creates objects on the token.
  rv =
      module->funcs->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_OpenSession() failed, ret code = %lu (%s)", fn, rv,
                   pk11errorString(rv));
    return false;
  }
  // On success the session belongs to the key; otherwise it is closed here.
  if (generate_on_session(module, s, slot, d, curve, curve_len, out)) return true;
  p11_close_session(module, s, 0);
  return false;
}

// Checks the label and the parameter set before loading the library. Returns 1 with out bound to a
// token key, or -1.
int pkey_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *out) {
  static const char fn[] = "pkey_pkcs11_keygen";
  auto *d = static_cast<PkeyData *>(EVP_PKEY_CTX_get_data(ctx));
  if (d == nullptr) return -1;
  if (d->label == nullptr) {
    pkcs11_log_err("%s() : no label set for the new key", fn);
    return -1;
  }
  uint8_t curve[16];
  // Writes the DER of the set into the 16-byte buffer and returns 0 for an unknown NID.
  size_t curve_len = gost_paramset_der(d->param_nid, curve);
  if (curve_len == 0 || !paramset_fits(d->key_nid, d->param_nid)) {
    pkcs11_log_err("%s() : parameter set %d does not fit the key", fn, d->param_nid);
    return -1;
  }
  vorn::UniquePtr<PKCS11_MODULE> module(pkcs11_load_library());
  if (!module) {
    pkcs11_log_err("%s() : failed to load PKCS#11 library", fn);
    return -1;
  }
  if (!generate_on_token(module.get(), *d, curve, curve_len, out)) return -1;
  // The key now holds the module reference together with its session.
  module.release();  // the key holds the reference with its session
  return 1;
}

}  // namespace

// The NID list is filled on first use, and list[3] stays 0 as its end. Each key type's method is
// built on its first request and then cached for every later call.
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
    // A zero entry is never matched, so a key NID that was not found selects nothing.
    if (nid != list[i] || nid == 0) continue;
    if (meths[i] == nullptr) {
      EVP_PKEY_METHOD *m = EVP_PKEY_meth_new(nid, 0);
      // If allocation fails, the loop ends and the method pointer is set to null with result 0.
      if (m == nullptr) break;
      EVP_PKEY_meth_set_init(m, i == 0   ? pkey_init<GOST_OBJ_KEY_2001>
                                : i == 1 ? pkey_init<GOST_OBJ_KEY_2012_256>
                                         : pkey_init<GOST_OBJ_KEY_2012_512>);
      EVP_PKEY_meth_set_keygen(m, nullptr, pkey_keygen);
      EVP_PKEY_meth_set_cleanup(m, pkey_cleanup);
      EVP_PKEY_meth_set_copy(m, pkey_copy);
      EVP_PKEY_meth_set_ctrl(m, pkey_ctrl, pkey_ctrl_str);
      // Sign, verify, encrypt and decrypt are set without per-operation init hooks; only the
      // context-wide init runs.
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
