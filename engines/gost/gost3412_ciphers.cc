// Kuznyechik and Magma cipher records of the "gost" engine: the five GOST R 34.13-2015 modes of
// each cipher, driving the core's mode contexts kept in the toolkit's per-context buffer.
#include <cstdio>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include "engines/gost/gost3412_methods.h"
#include "engines/gost/internal.h"

namespace {

// Builds ten toolkit cipher records, one per row of kVariants, and hands them to the engine's
// selector and name tables. Each record keeps an MCC_MODE_DATA in the toolkit's per-context
// buffer. CipherInit copies IV and key into it and starts the core mode context of its row,
// CipherUpdate streams data through that context, and CipherCleanup wipes the key. A control call
// may first widen the IV length through iv_len_override, and GetAsn1 may leave an IV in saved_iv
// for the next init that passes none. The enum values equal the toolkit's mode numbers, which each
// record carries in its flags.
enum Mode { kEcb = 1, kCbc = 2, kCfb = 3, kOfb = 4, kCtr = 5 };

// One row per record: object is the toolkit name looked up at creation, and iv_len is the declared
// IV length, 0 for ECB and half a block for CTR. The two strings are printed when the core's init
// or update fails.
struct Variant {
  const char *object;  // the toolkit's object of the algorithm
  const char *name;    // further name ("kuznechik-..."), or null when it is the object's own
  bool kuznyechik;
  Mode mode;
  int iv_len;
  const char *init_failed;
  const char *update_failed;
};

// The index of each row is the template argument of Record, and the exported functions below pick
// records by index, so reordering rows changes which cipher each function returns.
constexpr Variant kVariants[] = {
    {"kuznyechik-ecb", "kuznechik-ecb", true, kEcb, 0, "mcc_kuznechik_ecb_init failed\n",
     "mcc_kuznechik_ecb_update failed\n"},
    {"kuznyechik-cbc", "kuznechik-cbc", true, kCbc, 16, "mcc_kuznechik_cbc_init failed\n",
     "mcc_kuznechik_cbc_update failed\n"},
    {"kuznyechik-ctr", "kuznechik-ctr", true, kCtr, 8, "mcc_kuznechik_ctr_init failed\n",
     "mcc_kuznechik_ctr_update failed\n"},
    {"kuznyechik-ofb", "kuznechik-ofb", true, kOfb, 16, "mcc_kuznechik_ofb_init failed\n",
     "mcc_kuznechik_ofb_update failed\n"},
    {"kuznyechik-cfb", "kuznechik-cfb", true, kCfb, 16, "mcc_kuznechik_cfb_init failed\n",
     "mcc_kuznechik_cfb_update failed\n"},
    {"magma-ecb", nullptr, false, kEcb, 0, "mcc_magma_ecb_init failed\n",
     "mcc_magma_ecb_update failed\n"},
    {"magma-cbc", nullptr, false, kCbc, 8, "mcc_magma_cbc_init failed\n",
     "mcc_magma_cbc_update failed\n"},
    {"magma-ctr", nullptr, false, kCtr, 4, "mcc_magma_ctr_init failed\n",
     "mcc_magma_ctr_update failed\n"},
    {"magma-ofb", nullptr, false, kOfb, 8, "mcc_magma_ofb_init failed\n",
     "mcc_magma_ofb_update failed\n"},
    {"magma-cfb", nullptr, false, kCfb, 8, "mcc_magma_cfb_init failed\n",
     "mcc_magma_cfb_update failed\n"},
};
constexpr int kCount = sizeof kVariants / sizeof kVariants[0];

const char *Prefix(bool kuznyechik) { return kuznyechik ? "kuznechik" : "magma"; }

// Looks a name up without leaving an unknown-object error on the toolkit's error queue, so a
// missing object simply yields NID_undef.
int QuietNid(const char *text) {
  ERR_set_mark();
  int nid = OBJ_txt2nid(text);
  ERR_pop_to_mark();
  return nid;
}

// True when the "gost" engine carries its settings; the PBE PRF NID is written to |prf| if given.
bool Settings(uint32_t *prf = nullptr) {
  const MCC2012_ENGINE_CTX *settings = mcc_gost_settings();
  // The PRF NID is written only when the settings exist, so a failed lookup leaves |prf|
  // untouched.
  if (settings != nullptr && prf != nullptr) *prf = settings->pbe_prf_nid;
  if (settings == nullptr) {
    std::fputs("ENGINE_get_ex_data failed\n", stderr);
    return false;
  }
  return true;
}

MCC_MODE_DATA *State(EVP_CIPHER_CTX *ctx) {
  return static_cast<MCC_MODE_DATA *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// A non-zero override set by control MCC_CTRL_SET_KEY wins over the declared length: magma-cbc
// declares 8, and an override of 16 makes init use 16 IV bytes.
uint32_t IvLength(const Variant &v, const MCC_MODE_DATA *st) {
  return st->iv_len_override != 0 ? st->iv_len_override : static_cast<uint32_t>(v.iv_len);
}

// Dispatches on cipher and mode to the core init of that mode's union member. The 16 and 8 given
// to CTR, OFB and CFB are the block sizes in bytes of Kuznyechik and Magma. ECB takes no IV, and
// CTR takes no IV length. Non-zero means failure, and -4 comes back for a mode outside the enum.
int32_t CoreInit(const Variant &v, MCC_MODE_DATA *st, uint8_t enc) {
  const uint32_t m = IvLength(v, st);
  auto &c = st->core;
  if (v.kuznyechik) {
    switch (v.mode) {
      case kEcb:
        return mcc_kuznyechik_ecb_init(&c.kuznyechik_ecb, enc, st->key);
      case kCbc:
        return mcc_kuznyechik_cbc_init(&c.kuznyechik_cbc, enc, st->key, st->iv, m);
      case kCtr:
        return mcc_kuznyechik_ctr_init(&c.kuznyechik_ctr, enc, st->key, 16, st->iv);
      case kOfb:
        return mcc_kuznyechik_ofb_init(&c.kuznyechik_ofb, enc, st->key, 16, st->iv, m);
      case kCfb:
        return mcc_kuznyechik_cfb_init(&c.kuznyechik_cfb, enc, st->key, 16, st->iv, m);
    }
  } else {
    switch (v.mode) {
      case kEcb:
        return mcc_magma_ecb_init(&c.magma_ecb, enc, st->key);
      case kCbc:
        return mcc_magma_cbc_init(&c.magma_cbc, enc, st->key, st->iv, m);
      case kCtr:
        return mcc_magma_ctr_init(&c.magma_ctr, enc, st->key, 8, st->iv);
      case kOfb:
        return mcc_magma_ofb_init(&c.magma_ofb, enc, st->key, 8, st->iv, m);
      case kCfb:
        return mcc_magma_cfb_init(&c.magma_cfb, enc, st->key, 8, st->iv, m);
    }
  }
  return -4;
}

// Same dispatch for data, but the mode comes from the context's flags rather than a Variant, which
// is why the caller range-checks it first. Each call continues the chaining state that the
// previous call left in the union.
int32_t CoreUpdate(bool kuznyechik, int mode, MCC_MODE_DATA *st, const uint8_t *in, uint8_t *out,
                   uint32_t len) {
  auto &c = st->core;
  if (kuznyechik) {
    switch (mode) {
      case kEcb:
        return mcc_kuznyechik_ecb_update(&c.kuznyechik_ecb, in, out, len);
      case kCbc:
        return mcc_kuznyechik_cbc_update(&c.kuznyechik_cbc, in, out, len);
      case kCtr:
        return mcc_kuznyechik_ctr_update(&c.kuznyechik_ctr, in, out, len);
      case kOfb:
        return mcc_kuznyechik_ofb_update(&c.kuznyechik_ofb, in, out, len);
      case kCfb:
        return mcc_kuznyechik_cfb_update(&c.kuznyechik_cfb, in, out, len);
    }
  } else {
    switch (mode) {
      case kEcb:
        return mcc_magma_ecb_update(&c.magma_ecb, in, out, len);
      case kCbc:
        return mcc_magma_cbc_update(&c.magma_cbc, in, out, len);
      case kCtr:
        return mcc_magma_ctr_update(&c.magma_ctr, in, out, len);
      case kOfb:
        return mcc_magma_ofb_update(&c.magma_ofb, in, out, len);
      case kCfb:
        return mcc_magma_cfb_update(&c.magma_cfb, in, out, len);
    }
  }
  return -4;
}

// Runs on every init, because the record sets EVP_CIPH_ALWAYS_CALL_INIT. So a call carrying only a
// key restarts from saved_iv, which holds the last IV passed in or the one read by GetAsn1.
template <int I>
int CipherInit(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int) {
  const Variant &v = kVariants[I];
  if (!Settings()) return 0;
  MCC_MODE_DATA *st = State(ctx);
  if (st == nullptr) return 0;
  if (v.mode != kEcb) {
    // The IV is read for its declared length only, and kept in the state.
    const uint32_t len = IvLength(v, st);
    // A null |iv| keeps saved_iv as it is, so an IV given in an earlier key-less init, or read
    // from parameters, survives into the keyed init.
    if (iv != nullptr) std::memcpy(st->saved_iv, iv, len);
    std::memcpy(st->iv, st->saved_iv, len);
  }
  const int nid = EVP_CIPHER_CTX_get_nid(ctx);
  // Until an init with a key succeeds, the core context refuses updates: nothing runs under the
  // key or IV of an earlier init.
  OPENSSL_cleanse(&st->core, sizeof st->core);
  // A key-less init only records the NID; key_set stays 0, so cleanup has no key to wipe.
  if (key == nullptr) {
    st->key_set = 0;
    st->nid = nid;
    return 1;
  }
  // Always 32 bytes, the key length given to EVP_CIPHER_meth_new in MakeCipher.
  std::memcpy(st->key, key, sizeof st->key);
  // The direction comes from the context; the toolkit's enc argument is ignored.
  const uint8_t enc = EVP_CIPHER_CTX_is_encrypting(ctx) ? 1 : 0;
  if (CoreInit(v, st, enc) != 0) {
    std::fputs(v.init_failed, stderr);
    return 0;
  }
  // key_set is raised only after the core accepted the key, so a failed init leaves the zeroed
  // core context behind.
  st->key_set = 1;
  st->nid = nid;
  return 1;
}

// The core takes 32-bit lengths: longer input goes through in pieces of whole blocks.
template <bool kKuznyechik>
int CipherUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len) {
  // A call with no output buffer succeeds without touching the state.
  if (out == nullptr) return 1;
  const int mode = static_cast<int>(EVP_CIPHER_CTX_get_mode(ctx));
  // Only modes 1 to 5 are set in the records' flags; any other value cannot be mapped to a core
  // context.
  if (mode < kEcb || mode > kCtr) {
    std::fprintf(stderr, "mcc_%s_update: invalid cipher mode 0x%x\n", Prefix(kKuznyechik),
                 static_cast<unsigned>(mode));
    return 0;
  }
  MCC_MODE_DATA *st = State(ctx);
  if (st == nullptr) return 0;
  // The callback receives the offset and length of each piece, and returns false when the core
  // refuses that piece.
  return gostengine::feed_in_pieces<0x40000000u>(len, [&](size_t at, uint32_t piece) {
    if (CoreUpdate(kKuznyechik, mode, st, in + at, out + at, piece) == 0) return true;
    // The failing row is found again from cipher and mode, so the message names the exact mode;
    // exactly one row matches.
    for (const Variant &v : kVariants)
      if (v.kuznyechik == kKuznyechik && v.mode == mode) std::fputs(v.update_failed, stderr);
    return false;
  });
}

template <bool kKuznyechik>
int CipherCleanup(EVP_CIPHER_CTX *ctx) {
  const int mode = static_cast<int>(EVP_CIPHER_CTX_get_mode(ctx));
  if (mode < kEcb || mode > kCtr) {
    std::fprintf(stderr, "mcc_%s_cleanup: invalid cipher mode 0x%x\n", Prefix(kKuznyechik),
                 static_cast<unsigned>(mode));
    return 0;
  }
  MCC_MODE_DATA *st = State(ctx);
  // Having no state means there is nothing to wipe, which counts as success.
  if (st == nullptr) return 1;
  if (st->key_set) {
    OPENSSL_cleanse(st->key, sizeof st->key);
    st->key_set = 0;
  }
  // The override lasts for one use: after cleanup, the next init falls back to the declared IV
  // length.
  st->iv_len_override = 0;
  return 1;
}

template <bool kKuznyechik>
int CipherCtrl(EVP_CIPHER_CTX *ctx, int cmd, int arg, void *ptr) {
  // prf is filled by Settings and read only for the PRF query; every command first needs the
  // engine settings.
  uint32_t prf = 0;
  if (!Settings(&prf)) return 0;
  const char *prefix = Prefix(kKuznyechik);
  switch (cmd) {
    case EVP_CTRL_RAND_KEY:
      // 32 random bytes, the key length of every record.
      if (ptr == nullptr || RAND_bytes(static_cast<unsigned char *>(ptr), 32) <= 0) {
        std::fprintf(stderr, "mcc_%s_ctrl: RAND_bytes failed\n", prefix);
        return -1;
      }
      return 1;
    case EVP_CTRL_PBE_PRF_NID:
      if (ptr == nullptr) return 0;
      *static_cast<int *>(ptr) = static_cast<int>(prf);
      return 1;
    case MCC_CTRL_SET_KEY: {
      // The override may range from one block up to the 32 bytes of the IV fields: 16 to 32 for
      // Kuznyechik, 8 to 32 for Magma.
      const int low = kKuznyechik ? 16 : 8;
      MCC_MODE_DATA *st = State(ctx);
      if (arg < low || arg > 32 || st == nullptr) {
        std::fprintf(stderr, "mcc_%s_ctrl: Invalid IV length %d\n", prefix, arg);
        return 0;
      }
      st->iv_len_override = static_cast<uint32_t>(arg);
      return 1;
    }
    // Unknown commands and a failed RAND_bytes return -1, while rejected arguments return 0.
    default:
      std::fprintf(stderr, "mcc_%s_ctrl: Unsupported command %d\n", prefix, cmd);
      return -1;
  }
}

// Parameters: SEQUENCE { iv OCTET STRING, algorithm OBJECT IDENTIFIER }. Only an identifier that
// names the record's own algorithm is written or accepted; the toolkit's objects of these
// algorithms have none, so both directions refuse rather than declare another algorithm.
template <int I>
int SetAsn1(EVP_CIPHER_CTX *ctx, ASN1_TYPE *type) {
  const Variant &v = kVariants[I];
  if (!Settings()) return 0;
  MCC_MODE_DATA *st = State(ctx);
  const ASN1_OBJECT *obj = st != nullptr ? OBJ_nid2obj(st->nid) : nullptr;
  const int oid_len = obj != nullptr ? OBJ_length(obj) : 0;
  // A missing state and an object without an identifier both give length 0 and stop here. The
  // bound of 100 keeps the identifier inside |der| and the SEQUENCE length in one byte.
  if (oid_len <= 0 || oid_len > 100) {
    std::fprintf(stderr, "%s_set_asn1_parameters: No object identifier\n", Prefix(v.kuznyechik));
    return 0;
  }
  // Only short-form lengths are used: the body is at most 2 + 16 + 2 + 100 = 120, under 128. For
  // example, kuznyechik-cbc with a 9-byte identifier gives a body of 29 and 31 bytes in all.
  const int body = 2 + v.iv_len + 2 + oid_len;
  unsigned char der[2 + 2 + 32 + 2 + 100];
  int at = 0;
  der[at++] = V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED;
  der[at++] = static_cast<unsigned char>(body);
  der[at++] = V_ASN1_OCTET_STRING;
  der[at++] = static_cast<unsigned char>(v.iv_len);
  // Only the declared IV length is written, whatever override is in force.
  std::memcpy(der + at, st->iv, static_cast<size_t>(v.iv_len));
  at += v.iv_len;
  der[at++] = V_ASN1_OBJECT;
  der[at++] = static_cast<unsigned char>(oid_len);
  std::memcpy(der + at, OBJ_get0_data(obj), static_cast<size_t>(oid_len));
  at += oid_len;
  ASN1_STRING *seq = ASN1_STRING_new();
  if (seq == nullptr || !ASN1_STRING_set(seq, der, at)) {
    ASN1_STRING_free(seq);
    std::fprintf(stderr, "%s_set_asn1_parameters: No memory\n", Prefix(v.kuznyechik));
    return 0;
  }
  // The bytes, SEQUENCE header included, become the parameter value, which |type| owns from here
  // on.
  ASN1_TYPE_set(type, V_ASN1_SEQUENCE, seq);
  return 1;
}

template <int I>
int GetAsn1(EVP_CIPHER_CTX *ctx, ASN1_TYPE *type) {
  const Variant &v = kVariants[I];
  if (!Settings()) return 0;
  // Only a SEQUENCE value is parsed; absent or other parameters fail without touching the state.
  if (type == nullptr || ASN1_TYPE_get(type) != V_ASN1_SEQUENCE) return 0;
  MCC_MODE_DATA *st = State(ctx);
  if (st == nullptr) return 0;
  const unsigned char *p = ASN1_STRING_get0_data(type->value.sequence);
  const long len = ASN1_STRING_length(type->value.sequence);
  // Parses the DER that SetAsn1 wrote, tag and length included, back into its items; |p| is
  // advanced by the parse.
  ASN1_SEQUENCE_ANY *items = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, len);
  const char *prefix = Prefix(v.kuznyechik);
  int ok = 0;
  const ASN1_TYPE *iv = nullptr, *oid = nullptr;
  // Exactly two items are accepted; otherwise iv stays null and the first check below rejects the
  // parameters.
  if (items != nullptr && sk_ASN1_TYPE_num(items) == 2) {
    iv = sk_ASN1_TYPE_value(items, 0);
    oid = sk_ASN1_TYPE_value(items, 1);
  }
  if (iv == nullptr || ASN1_TYPE_get(iv) != V_ASN1_OCTET_STRING ||
      ASN1_TYPE_get(oid) != V_ASN1_OBJECT) {
    std::fprintf(stderr, "%s_get_asn1_parameters: Invalid parameters\n", prefix);
  } else if (ASN1_STRING_length(iv->value.octet_string) != v.iv_len) {
    std::fprintf(stderr, "%s_get_asn1_parameters: Invalid IV length\n", prefix);
  } else if (OBJ_obj2nid(oid->value.object) != EVP_CIPHER_CTX_get_nid(ctx)) {
    std::fprintf(stderr, "%s_get_asn1_parameters: Unsupported algorithm identifier\n", prefix);
  } else {
    // The state changes only after every check has passed. The IV goes to saved_iv, where the next
    // CipherInit without an IV picks it up.
    st->nid = OBJ_obj2nid(oid->value.object);
    std::memcpy(st->saved_iv, ASN1_STRING_get0_data(iv->value.octet_string),
                static_cast<size_t>(v.iv_len));
    ok = 1;
  }
  // Frees the parsed items on every path, success or not.
  sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
  return ok;
}

template <int I>
EVP_CIPHER *MakeCipher() {
  const Variant &v = kVariants[I];
  const int nid = QuietNid(v.object);
  if (nid == NID_undef) return nullptr;
  // Block size 1 lets the toolkit pass any length straight to CipherUpdate without buffering; 32
  // is the key length that CipherInit copies.
  EVP_CIPHER *c = EVP_CIPHER_meth_new(nid, 1, 32);
  if (c == nullptr) return nullptr;
  // The mode number is ORed into the flags, which is where EVP_CIPHER_CTX_get_mode later finds it
  // for update and cleanup.
  const unsigned long flags = EVP_CIPH_NO_PADDING | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CUSTOM_IV |
                              EVP_CIPH_RAND_KEY | static_cast<unsigned long>(v.mode);
  // A failed setter frees the half-built record and yields null.
  if (!EVP_CIPHER_meth_set_iv_length(c, v.iv_len) || !EVP_CIPHER_meth_set_flags(c, flags) ||
      !EVP_CIPHER_meth_set_init(c, CipherInit<I>) ||
      !EVP_CIPHER_meth_set_do_cipher(c, v.kuznyechik ? CipherUpdate<true> : CipherUpdate<false>) ||
      !EVP_CIPHER_meth_set_cleanup(c, v.kuznyechik ? CipherCleanup<true> : CipherCleanup<false>) ||
      !EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(MCC_MODE_DATA)) ||
      !EVP_CIPHER_meth_set_set_asn1_params(c, SetAsn1<I>) ||
      !EVP_CIPHER_meth_set_get_asn1_params(c, GetAsn1<I>) ||
      !EVP_CIPHER_meth_set_ctrl(c, v.kuznyechik ? CipherCtrl<true> : CipherCtrl<false>)) {
    EVP_CIPHER_meth_free(c);
    return nullptr;
  }
  return c;
}

template <int I>
const EVP_CIPHER *Record() {
  // Built once on the first call, even under concurrent first calls, and then kept. A null result
  // is kept too, so a missing object is never retried.
  static const EVP_CIPHER *const c = MakeCipher<I>();
  return c;
}

// Same order as kVariants, so the selector visits every row's record.
constexpr const EVP_CIPHER *(*kRecords[kCount])() = {Record<0>, Record<1>, Record<2>, Record<3>,
                                                     Record<4>, Record<5>, Record<6>, Record<7>,
                                                     Record<8>, Record<9>};

}  // namespace

extern "C" {

// Each function returns the record of the kVariants row with the same index.
const EVP_CIPHER *mcc_kuznechik_ecb(void) { return Record<0>(); }
const EVP_CIPHER *mcc_kuznechik_cbc(void) { return Record<1>(); }
const EVP_CIPHER *mcc_kuznechik_ctr(void) { return Record<2>(); }
const EVP_CIPHER *mcc_kuznechik_ofb(void) { return Record<3>(); }
const EVP_CIPHER *mcc_kuznechik_cfb(void) { return Record<4>(); }
const EVP_CIPHER *mcc_magma_ecb(void) { return Record<5>(); }
const EVP_CIPHER *mcc_magma_cbc(void) { return Record<6>(); }
const EVP_CIPHER *mcc_magma_ctr(void) { return Record<7>(); }
const EVP_CIPHER *mcc_magma_ofb(void) { return Record<8>(); }
const EVP_CIPHER *mcc_magma_cfb(void) { return Record<9>(); }

int mcc_gost3412_ciphers(ENGINE *, const EVP_CIPHER **cipher, const int **nids, int nid) {
  // Filled once on the first call. Records that came out null are left out, so listed counts only
  // usable records, at most kCount.
  static int list[kCount];
  static const int listed = [] {
    int n = 0;
    for (auto record : kRecords)
      if (const EVP_CIPHER *c = record()) list[n++] = EVP_CIPHER_get_nid(c);
    return n;
  }();
  // With no cipher pointer the toolkit asks for the NID list, which stays valid because it is
  // static.
  if (cipher == nullptr) {
    *nids = list;
    return listed;
  }
  // Linear search by NID over the same records; an unknown NID clears the output and returns 0.
  for (auto record : kRecords) {
    const EVP_CIPHER *c = record();
    if (c != nullptr && EVP_CIPHER_get_nid(c) == nid) {
      *cipher = c;
      return 1;
    }
  }
  *cipher = nullptr;
  return 0;
}

int mcc_gost3412_add_names(void) {
  int ok = 1;
  // Keeps going after a failed alias so every name gets its try, but reports 0 if any failed.
  // Magma rows carry no further name and are skipped.
  for (const Variant &v : kVariants)
    if (v.name != nullptr && !EVP_add_cipher_alias(v.object, v.name)) ok = 0;
  // The Kuznyechik MAC digest also gets its further name here.
  if (!EVP_add_digest_alias("kuznyechik-mac", "kuznechik-mac")) ok = 0;
  return ok;
}

}  // extern "C"
