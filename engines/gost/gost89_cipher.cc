// GOST 28147-89 in the toolkit: five cipher records (gamma with feedback, counter, CBC, strict CBC,
// simple replacement) and the "gost-mac" digest, each running the core's context API on an
// MCC_GOST89_DATA state in the toolkit's per-context buffer. The parameter set comes from the
// core's registry by NID, the engine's default set standing in when none was chosen.
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/gost_params.h"
#include "engines/gost/internal.h"

ASN1_SEQUENCE(MCC_CIPHER_PARAMS) = {
    ASN1_SIMPLE(MCC_CIPHER_PARAMS, iv, ASN1_OCTET_STRING),
    ASN1_SIMPLE(MCC_CIPHER_PARAMS, enc_param_set, ASN1_OBJECT),
} ASN1_SEQUENCE_END(MCC_CIPHER_PARAMS)
IMPLEMENT_ASN1_FUNCTIONS(MCC_CIPHER_PARAMS)

namespace {

constexpr int kKeyLength = 32;
constexpr int kIvLength = 8;
constexpr int kMacSize = 4;
constexpr unsigned long kCipherFlags =
    EVP_CIPH_NO_PADDING | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CUSTOM_IV | EVP_CIPH_RAND_KEY;

// What the ciphers read of the engine's settings.
struct Settings {
  uint8_t oid[16];
  int nid;
  int pbe_prf_nid;
};

bool read_settings(Settings *out) {
  const MCC2012_ENGINE_CTX *s = mcc_gost_settings();
  if (s == nullptr) {
    std::fputs("ENGINE_get_ex_data failed\n", stderr);
    return false;
  }
  std::memcpy(out->oid, s->gost28147_oid, sizeof out->oid);
  out->nid = static_cast<int>(s->gost28147_nid);
  out->pbe_prf_nid = static_cast<int>(s->pbe_prf_nid);
  return true;
}

// The registered set named by |nid|: tag 6, one length byte and the content, looked up by DER.
GOST28147_89_PAR *par_by_nid(int nid) {
  if (nid == NID_undef) return nullptr;
  ERR_set_mark();
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  ERR_pop_to_mark();
  int len = obj != nullptr ? OBJ_length(obj) : 0;
  if (len <= 0 || len > 14) return nullptr;
  uint8_t der[16] = {V_ASN1_OBJECT, static_cast<uint8_t>(len)};
  std::memcpy(der + 2, OBJ_get0_data(obj), static_cast<size_t>(len));
  GOST28147_89_PAR *par = nullptr;
  GOST28147_89_FindParByDerOid(der, static_cast<uint32_t>(len + 2), &par);
  return par;
}

// The state's set; the engine default only when the state names none. A set that is named but
// not registered is an error, never silently replaced by the default.
GOST28147_89_PAR *resolve(const MCC_GOST89_DATA *d, const Settings &s) {
  GOST28147_89_PAR *par = nullptr;
  int32_t rc = -1;
  if (d->nid != 0) {
    par = par_by_nid(d->nid);
  } else if (s.oid[0] == V_ASN1_OBJECT && s.oid[1] <= 14) {
    rc = GOST28147_89_FindParByDerOid(s.oid, s.oid[1] + 2u, &par);
  }
  if (par == nullptr)
    std::fprintf(stderr, "GOST28147_89_FindParByDerOid failed, rc = 0x%x\n",
                 static_cast<unsigned>(rc));
  return par;
}

MCC_GOST89_DATA *state(EVP_CIPHER_CTX *ctx) {
  return static_cast<MCC_GOST89_DATA *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// The toolkit mode number of each core mode and back.
int toolkit_mode(uint32_t core) {
  switch (core) {
    case GOST28147_MODE_CNT:
      return EVP_CIPH_OFB_MODE;
    case GOST28147_MODE_CBC:
      return EVP_CIPH_CBC_MODE;
    case GOST28147_MODE_ECB:
      return EVP_CIPH_ECB_MODE;
    default:
      return EVP_CIPH_CFB_MODE;
  }
}

// One record: its core mode (0 in the gamma-with-feedback record: the state's own mode) and the
// names its failure lines carry.
struct Record {
  uint32_t core_mode;
  const char *inner_failed;
  const char *ctl_name;
};
constexpr Record kGfb = {0, "mcc_cipher_init_modify failed\n", "mcc_cipher_ctl"};
constexpr Record kCnt = {GOST28147_MODE_CNT, "mcc_cipher_init_cnt_modify failed\n",
                         "mcc_cipher_ctl_cnt"};
constexpr Record kCbc = {GOST28147_MODE_CBC, "mcc_cipher_init_cbc_modify failed\n",
                         "mcc_cipher_ctl_cbc"};
constexpr Record kCbcStrict = {GOST28147_MODE_CBC_STRICT,
                               "mcc_cipher_init_cbcstrict_modify failed\n", "mcc_cipher_ctl_cbc"};
constexpr Record kEcb = {GOST28147_MODE_ECB, "mcc_cipher_init_ecb_modify failed\n",
                         "mcc_cipher_ctl_ecb"};

// The inner init step: IV handling, then with a key the core context under the resolved set.
int init_modify(EVP_CIPHER_CTX *ctx, const Settings &s, const uint8_t *key, const uint8_t *iv) {
  MCC_GOST89_DATA *d = state(ctx);
  const uint32_t mode = d->mode == 0 ? GOST28147_MODE_CFB : d->mode;
  const bool ecb = mode == GOST28147_MODE_ECB;
  auto *saved = const_cast<unsigned char *>(EVP_CIPHER_CTX_original_iv(ctx));
  unsigned char *working = EVP_CIPHER_CTX_iv_noconst(ctx);
  if (!ecb) {
    if (iv != nullptr) std::memcpy(saved, iv, kIvLength);
    std::memcpy(working, saved, kIvLength);
  }
  if (key == nullptr) {
    int previous = d->nid;
    d->nid = s.nid;
    if (par_by_nid(previous) == nullptr && resolve(d, s) == nullptr) return 0;
    return 1;
  }
  if (key != d->key) std::memcpy(d->key, key, kKeyLength);
  d->key_set = 1;
  const GOST28147_89_PAR *par = resolve(d, s);
  if (par == nullptr) return 0;
  int32_t rc =
      GOST28147_89_Init(&d->ctx, static_cast<uint8_t>(EVP_CIPHER_CTX_encrypting(ctx)), par->sbox,
                        mode, 0, par->key_meshing, 0, ecb ? nullptr : working, d->key);
  if (rc != 0) {
    std::fprintf(stderr, "GOST28147_89_Init failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

template <const Record &R>
int cipher_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int) {
  Settings s;
  if (!read_settings(&s)) return 0;
  MCC_GOST89_DATA *d = state(ctx);
  if (d == nullptr) return 0;
  // No padding: the toolkit's final refuses a partial block of the whole-block records.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  d->mode = R.core_mode;
  if (!init_modify(ctx, s, key, iv)) {
    std::fputs(R.inner_failed, stderr);
    return 0;
  }
  return 1;
}

// Runs the record's keyed init again with the stored key and the working IV; without a key so
// far there is nothing to run yet.
int reinitialise(EVP_CIPHER_CTX *ctx, const Settings &s) {
  MCC_GOST89_DATA *d = state(ctx);
  if (!d->key_set) return 1;
  uint8_t iv[kIvLength];
  std::memcpy(iv, EVP_CIPHER_CTX_iv(ctx), sizeof iv);
  return init_modify(ctx, s, d->key, iv);
}

int cipher_update(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len) {
  if (out == nullptr || len == 0) return 1;
  // The core counts in 32 bits: a longer request is refused, never cut short.
  if (len > UINT32_MAX) {
    std::fputs("GOST28147_89_Update failed, rc = 0xfffffffc\n", stderr);
    return 0;
  }
  MCC_GOST89_DATA *d = state(ctx);
  MccBlob bin = {static_cast<uint32_t>(len), const_cast<unsigned char *>(in)};
  MccBlob bout = {static_cast<uint32_t>(len), out};
  int32_t rc = GOST28147_89_Update(&d->ctx, &bin, &bout);
  if (rc != 0) {
    std::fprintf(stderr, "GOST28147_89_Update failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

int cipher_cleanup(EVP_CIPHER_CTX *ctx) {
  if (MCC_GOST89_DATA *d = state(ctx)) OPENSSL_cleanse(d, sizeof *d);
  return 1;
}

template <const Record &R>
int cipher_ctl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr) {
  Settings s;
  if (!read_settings(&s)) return 0;
  MCC_GOST89_DATA *d = state(ctx);
  switch (type) {
    case EVP_CTRL_RAND_KEY:
      if (ptr == nullptr || RAND_bytes(static_cast<unsigned char *>(ptr), kKeyLength) <= 0) {
        std::fprintf(stderr, "%s: RAND_bytes failed\n", R.ctl_name);
        return -1;
      }
      return 1;
    case EVP_CTRL_PBE_PRF_NID:
      if (ptr == nullptr) return 0;
      *static_cast<int *>(ptr) = s.pbe_prf_nid;
      return 1;
    case MCC_CTRL_SET_PARAMSET:
      if (d == nullptr) return 0;
      d->nid = arg;
      return reinitialise(ctx, s);
    default:
      break;
  }
  if (&R == &kGfb && d != nullptr) {
    if (type == MCC_CTRL_SET_MODE) {
      static const uint32_t kCore[] = {0, GOST28147_MODE_ECB, GOST28147_MODE_CBC,
                                       GOST28147_MODE_CFB, GOST28147_MODE_CNT};
      if (arg < 1 || arg > 4) {
        std::fprintf(stderr, "mcc_cipher_ctl: Unsupported cipher mode %d\n", arg);
        return 0;
      }
      d->mode = kCore[arg];
      return reinitialise(ctx, s);
    }
    if (type == MCC_CTRL_GET_MODE) {
      if (ptr == nullptr) return 0;
      *static_cast<int *>(ptr) = toolkit_mode(d->mode);
      return 1;
    }
  }
  std::fprintf(stderr, "%s: Unsupported command %d\n", R.ctl_name, type);
  return -1;
}

int set_asn1_parameters(EVP_CIPHER_CTX *ctx, ASN1_TYPE *type) {
  MCC_GOST89_DATA *d = state(ctx);
  vorn::UniquePtr<MCC_CIPHER_PARAMS> params(MCC_CIPHER_PARAMS_new());
  if (!params || d == nullptr ||
      !ASN1_OCTET_STRING_set(params->iv, EVP_CIPHER_CTX_iv(ctx), kIvLength)) {
    std::fputs("gost89_set_asn1_parameters: No memory\n", stderr);
    return 0;
  }
  ASN1_OBJECT_free(params->enc_param_set);
  ERR_set_mark();
  params->enc_param_set = OBJ_dup(OBJ_nid2obj(d->nid));
  ERR_pop_to_mark();
  unsigned char *raw_der = nullptr;
  int len = params->enc_param_set != nullptr ? i2d_MCC_CIPHER_PARAMS(params.get(), &raw_der) : -1;
  vorn::UniquePtr<unsigned char> der(raw_der);
  ASN1_STRING *seq = len > 0 ? ASN1_STRING_new() : nullptr;
  if (seq == nullptr) {
    std::fputs("mcc_set_asn1_parameters: No memory\n", stderr);
    return 0;
  }
  ASN1_STRING_set0(seq, der.release(), len);
  ASN1_TYPE_set(type, V_ASN1_SEQUENCE, seq);
  return 1;
}

int get_asn1_parameters(EVP_CIPHER_CTX *ctx, ASN1_TYPE *type) {
  if (type == nullptr || ASN1_TYPE_get(type) != V_ASN1_SEQUENCE) return 0;
  MCC_GOST89_DATA *d = state(ctx);
  if (d == nullptr) return 0;
  const unsigned char *p = type->value.sequence->data;
  vorn::UniquePtr<MCC_CIPHER_PARAMS> params(
      d2i_MCC_CIPHER_PARAMS(nullptr, &p, type->value.sequence->length));
  if (!params) return 0;
  if (ASN1_STRING_length(params->iv) != EVP_CIPHER_CTX_get_iv_length(ctx)) {
    std::fputs("gost89_get_asn1_parameters: Invalid IV length\n", stderr);
    return 0;
  }
  const int nid = OBJ_obj2nid(params->enc_param_set);
  if (par_by_nid(nid) == nullptr) {
    // A set the registry does not hold is refused here: the state's NID 0 would stand for the
    // engine's default set, and the content would be opened under a set nobody named.
    std::fputs("gost89_get_asn1_parameters: Unsupported parameter set\n", stderr);
    return 0;
  }
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, ASN1_STRING_get0_data(params->iv), -1) <= 0)
    return 0;
  // The IV goes into the context through a key-less init, which also resets the set: the set read
  // here is stored after it.
  state(ctx)->nid = nid;
  return 1;
}

EVP_CIPHER *make_cipher(const char *name, int block_size, unsigned long mode,
                        int (*init)(EVP_CIPHER_CTX *, const unsigned char *, const unsigned char *,
                                    int),
                        int (*ctl)(EVP_CIPHER_CTX *, int, int, void *)) {
  ERR_set_mark();
  int nid = OBJ_sn2nid(name);
  ERR_pop_to_mark();
  if (nid == NID_undef) return nullptr;
  EVP_CIPHER *c = EVP_CIPHER_meth_new(nid, block_size, kKeyLength);
  if (c == nullptr) return nullptr;
  if (!EVP_CIPHER_meth_set_iv_length(c, kIvLength) ||
      !EVP_CIPHER_meth_set_flags(c, kCipherFlags | mode) || !EVP_CIPHER_meth_set_init(c, init) ||
      !EVP_CIPHER_meth_set_do_cipher(c, cipher_update) ||
      !EVP_CIPHER_meth_set_cleanup(c, cipher_cleanup) ||
      !EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(MCC_GOST89_DATA)) ||
      !EVP_CIPHER_meth_set_set_asn1_params(c, set_asn1_parameters) ||
      !EVP_CIPHER_meth_set_get_asn1_params(c, get_asn1_parameters) ||
      !EVP_CIPHER_meth_set_ctrl(c, ctl)) {
    EVP_CIPHER_meth_free(c);
    return nullptr;
  }
  return c;
}

// The MAC digest. The state's key is set by control 0x1004; until then the core context stays
// uninitialised, so that update and final fail instead of answering under a zero key.
MCC_GOST89_DATA *mac_state(EVP_MD_CTX *ctx) {
  return static_cast<MCC_GOST89_DATA *>(EVP_MD_CTX_md_data(ctx));
}

int imit_init_modify(EVP_MD_CTX *ctx) {
  MCC_GOST89_DATA *d = mac_state(ctx);
  if (d == nullptr) return 0;
  Settings s;
  if (!read_settings(&s)) return 0;
  d->ctx.initialised = 0;
  const GOST28147_89_PAR *par = resolve(d, s);
  if (par == nullptr) return 0;
  if (!d->key_set) return 1;
  int32_t rc = GOST28147_89_Init(&d->ctx, 1, par->sbox, GOST28147_MODE_MAC, 0, par->key_meshing, 0,
                                 nullptr, d->key);
  if (rc != 0) {
    std::fprintf(stderr, "GOST28147_89_Init failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

int imit_init(EVP_MD_CTX *ctx) {
  if (!imit_init_modify(ctx)) {
    std::fputs("mcc_imit_init_modify failed\n", stderr);
    return 0;
  }
  return 1;
}

int imit_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  MCC_GOST89_DATA *d = mac_state(ctx);
  const auto *p = static_cast<const uint8_t *>(data);
  // The core counts in 32 bits: longer input goes through in pieces, none of it dropped.
  return gostengine::feed_in_pieces<0x80000000u>(count, [&](size_t at, uint32_t piece) {
    MccBlob in = {piece, const_cast<uint8_t *>(p + at)};
    int32_t rc = GOST28147_89_Update(&d->ctx, &in, nullptr);
    if (rc != 0)
      std::fprintf(stderr, "GOST28147_89_Update failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc == 0;
  });
}

int imit_final(EVP_MD_CTX *ctx, unsigned char *md) {
  MCC_GOST89_DATA *d = mac_state(ctx);
  int32_t rc = GOST28147_89_Final(&d->ctx);
  if (rc != 0) {
    std::fprintf(stderr, "GOST28147_89_Final failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return 0;
  }
  std::memcpy(md, d->ctx.mac, kMacSize);
  return 1;
}

int imit_copy(EVP_MD_CTX *to, const EVP_MD_CTX *from) {
  const auto *source = static_cast<const MCC_GOST89_DATA *>(EVP_MD_CTX_md_data(from));
  MCC_GOST89_DATA *target = mac_state(to);
  if (target == source || source == nullptr || target == nullptr) return 1;
  std::memcpy(target->key, source->key, sizeof target->key);
  target->key_set = source->key_set;
  return 1;
}

int imit_cleanup(EVP_MD_CTX *ctx) {
  if (MCC_GOST89_DATA *d = mac_state(ctx)) OPENSSL_cleanse(d, sizeof *d);
  return 1;
}

int imit_ctrl(EVP_MD_CTX *ctx, int type, int arg, void *ptr) {
  MCC_GOST89_DATA *d = mac_state(ctx);
  switch (type) {
    case MCC_CTRL_SET_PARAMSET:
      if (d == nullptr) return 0;
      d->nid = arg;
      return imit_init(ctx);
    case MCC_CTRL_SET_MODE:
      // The IV lives with the MAC key's operation data; without a key context there is no
      // place for it.
      return 0;
    case MCC_CTRL_GET_MODE:
      if (ptr == nullptr) return 0;
      *static_cast<int *>(ptr) = kKeyLength;
      return 1;
    case MCC_CTRL_SET_KEY:
      if (arg != kKeyLength) {
        std::fprintf(stderr, "mcc_imit_ctrl: Invalid key length %d\n", arg);
        return 0;
      }
      if (d == nullptr || ptr == nullptr) return 0;
      std::memcpy(d->key, ptr, kKeyLength);
      d->key_set = 1;
      return imit_init_modify(ctx);
    default:
      return 0;
  }
}

EVP_MD *make_imit() {
  ERR_set_mark();
  int nid = OBJ_sn2nid("gost-mac");
  ERR_pop_to_mark();
  if (nid == NID_undef) return nullptr;
  EVP_MD *md = EVP_MD_meth_new(nid, NID_undef);
  if (md == nullptr) return nullptr;
  if (!EVP_MD_meth_set_result_size(md, kMacSize) || !EVP_MD_meth_set_input_blocksize(md, 8) ||
      !EVP_MD_meth_set_app_datasize(md, sizeof(MCC_GOST89_DATA)) || !EVP_MD_meth_set_flags(md, 0) ||
      !EVP_MD_meth_set_init(md, imit_init) || !EVP_MD_meth_set_update(md, imit_update) ||
      !EVP_MD_meth_set_final(md, imit_final) || !EVP_MD_meth_set_copy(md, imit_copy) ||
      !EVP_MD_meth_set_cleanup(md, imit_cleanup) || !EVP_MD_meth_set_ctrl(md, imit_ctrl)) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  return md;
}

}  // namespace

extern "C" {

const EVP_CIPHER *EVP_gost28147(void) {
  static const EVP_CIPHER *const c =
      make_cipher("gost89", 1, EVP_CIPH_CFB_MODE, cipher_init<kGfb>, cipher_ctl<kGfb>);
  return c;
}

const EVP_CIPHER *EVP_gost28147_cnt(void) {
  static const EVP_CIPHER *const c =
      make_cipher("gost89-cnt", 1, EVP_CIPH_OFB_MODE, cipher_init<kCnt>, cipher_ctl<kCnt>);
  return c;
}

// Simple replacement and CBC take whole blocks: the toolkit keeps partial blocks and its final
// refuses one that is left over, so nothing is dropped silently.
const EVP_CIPHER *EVP_gost28147_cbc(void) {
  static const EVP_CIPHER *const c =
      make_cipher("gost89-cbc", 8, EVP_CIPH_CBC_MODE, cipher_init<kCbc>, cipher_ctl<kCbc>);
  return c;
}

const EVP_CIPHER *EVP_gost28147_cbcstrict(void) {
  static const EVP_CIPHER *const c = make_cipher("gost89-cbcstrict", 8, EVP_CIPH_CBC_MODE,
                                                 cipher_init<kCbcStrict>, cipher_ctl<kCbcStrict>);
  return c;
}

const EVP_CIPHER *EVP_gost28147_ecb(void) {
  static const EVP_CIPHER *const c =
      make_cipher("gost89-ecb", 8, EVP_CIPH_ECB_MODE, cipher_init<kEcb>, cipher_ctl<kEcb>);
  return c;
}

const EVP_MD *EVP_gostimito(void) {
  static const EVP_MD *const md = make_imit();
  return md;
}

int mcc_gost89_ciphers(const EVP_CIPHER **cipher, const int **nids, int nid) {
  static const EVP_CIPHER *(*const getters[])(void) = {EVP_gost28147, EVP_gost28147_cnt,
                                                       EVP_gost28147_cbc, EVP_gost28147_cbcstrict,
                                                       EVP_gost28147_ecb};
  constexpr int kCount = sizeof getters / sizeof getters[0];
  static int list[kCount];
  static int listed = [] {
    int n = 0;
    for (auto getter : getters)
      if (const EVP_CIPHER *c = getter()) list[n++] = EVP_CIPHER_get_nid(c);
    return n;
  }();
  if (cipher == nullptr) {
    *nids = list;
    return listed;
  }
  for (auto getter : getters) {
    const EVP_CIPHER *c = getter();
    if (c != nullptr && EVP_CIPHER_get_nid(c) == nid) {
      *cipher = c;
      return 1;
    }
  }
  *cipher = nullptr;
  return 0;
}

}  // extern "C"
