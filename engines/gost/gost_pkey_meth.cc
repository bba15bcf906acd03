// The key-operation methods of GOST R 34.10-2001 and 2012 keys and their agreement types:
// contexts, controls, parameter and key generation, signing and verification.
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include "engines/gost/gost_key_transport.h"
#include "engines/gost/gost_keys.h"
#include "engines/gost/gost_keys_internal.h"

using gostkeys::KeyKind;

namespace {

// The key types that have a method, in the order the engine registers them.
constexpr gost_key_object kMethodTypes[] = {
    GOST_OBJ_KEY_2001,    GOST_OBJ_KEY_2012_256,   GOST_OBJ_KEY_2012_512,
    GOST_OBJ_KEY_2001_DH, GOST_OBJ_AGREE_2012_256, GOST_OBJ_AGREE_2012_512,
};
// The six method types give six slots: the sizes of the method tables, the name table of the
// binding and the index range of fill_by_index all follow this count.
constexpr int kMethodCount = sizeof kMethodTypes / sizeof kMethodTypes[0];

// Longest UKM a context keeps (the key-agreement UKMs are 8 to 32 bytes).
constexpr int kMaxUkmLen = 64;

// Null before pkey_mcc_init has run or after pkey_mcc_cleanup, which every operation below checks
// before it reads the settings.
MCC_PKEY_DATA *data_of(EVP_PKEY_CTX *ctx) {
  return static_cast<MCC_PKEY_DATA *>(EVP_PKEY_CTX_get_data(ctx));
}

// Null when the context has no key or its key is not a GOST R 34.10 key.
MC_GOST2012_KEYPAIR *ctx_record(EVP_PKEY_CTX *ctx) {
  return mcc_get0_keypair(EVP_PKEY_CTX_get0_pkey(ctx));
}

// A key already on the context must be of a kind key_kind recognizes. The type starts as the
// method's type folded to its signature type, and a key record, when present, then supplies both
// the type and the curve set.
int init_with_type(EVP_PKEY_CTX *ctx, int method_nid) {
  EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
  if (pkey != nullptr && gostkeys::key_kind(EVP_PKEY_get_base_id(pkey)) == KeyKind::kNone) return 0;
  auto *data = static_cast<MCC_PKEY_DATA *>(OPENSSL_zalloc(sizeof(MCC_PKEY_DATA)));
  if (data == nullptr) return 0;
  data->pkey_nid = static_cast<uint32_t>(gostkeys::fold_agreement_nid(method_nid));
  if (MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(pkey)) {
    data->pkey_nid = record->pkey_nid;
    data->param_nid = record->param_nid;
  }
  EVP_PKEY_CTX_set_data(ctx, data);
  return 1;
}

// One instance per method slot, so each context learns its method's key type from the slot alone.
template <int Index>
int pkey_mcc_init(EVP_PKEY_CTX *ctx) {
  return init_with_type(ctx, gost_key_nid(kMethodTypes[Index]));
}

// The UKM is wiped over its recorded length before release, so ukm and ukm_len must always change
// together.
void free_data(MCC_PKEY_DATA *data) {
  if (data == nullptr) return;
  OPENSSL_clear_free(data->ukm, data->ukm_len);
  OPENSSL_free(data->token_label);
  OPENSSL_free(data);
}

// Clearing the pointer makes later calls on this context see no data and fail, instead of touching
// freed memory.
void pkey_mcc_cleanup(EVP_PKEY_CTX *ctx) {
  free_data(data_of(ctx));
  EVP_PKEY_CTX_set_data(ctx, nullptr);
}

// The copy keeps every setting but no UKM: pointer and length are cleared together, so the copy
// can never read through a pointer it does not own.
template <int Index>
int pkey_mcc_copy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src) {
  MCC_PKEY_DATA *from = data_of(const_cast<EVP_PKEY_CTX *>(src));
  if (!pkey_mcc_init<Index>(dst)) return 0;
  MCC_PKEY_DATA *to = data_of(dst);
  if (from == nullptr) return 1;
  *to = *from;
  // The struct copy left src's UKM and label pointers in dst; both are cleared before any return,
  // so cleanup of dst can never free src's buffers, even when the label copy below fails.
  to->ukm = nullptr;
  to->ukm_len = 0;
  to->token_label = nullptr;
  if (from->token_label != nullptr) {
    to->token_label = OPENSSL_strdup(from->token_label);
    if (to->token_label == nullptr) return 0;
  }
  return 1;
}

// The non-zero test keeps a digest from matching an object the toolkit does not know, for which
// gost_key_nid gives 0.
bool is_gost_digest(int md_nid) {
  return md_nid != 0 &&
         (md_nid == gost_key_nid(GOST_OBJ_MD_94) || md_nid == gost_key_nid(GOST_OBJ_MD_2012_256) ||
          md_nid == gost_key_nid(GOST_OBJ_MD_2012_512));
}

// Unknown codes give -2, the toolkit's answer for an unsupported control.
int pkey_mcc_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  MCC_PKEY_DATA *data = data_of(ctx);
  if (data == nullptr) return 0;
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD *md = static_cast<const EVP_MD *>(p2);
      // The digest is kept by pointer only and must outlive the context.
      if (md == nullptr || !is_gost_digest(EVP_MD_get_type(md))) {
        ERR_raise(ERR_LIB_EVP, EVP_R_INVALID_DIGEST);
        return 0;
      }
      data->md = md;
      return 1;
    }
    // The peer key itself is not stored: codes 0 and 1 are accepted, 2 reports the flag and 3 sets
    // it.
    case EVP_PKEY_CTRL_PEER_KEY:
      if (p1 == 0 || p1 == 1) return 1;
      if (p1 == 2) return static_cast<int>(data->peer_key_flag);
      if (p1 == 3) {
        data->peer_key_flag = 1;
        return 1;
      }
      return -2;
    // The PKCS#7, CMS and digest-init controls need no work here, and answering 1 lets those
    // layers use the key.
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
    case EVP_PKEY_CTRL_DIGESTINIT:
    case EVP_PKEY_CTRL_CMS_ENCRYPT:
    case EVP_PKEY_CTRL_CMS_DECRYPT:
    case EVP_PKEY_CTRL_CMS_SIGN:
      return 1;
    case EVP_PKEY_CTRL_SET_IV: {
      // The UKM is 1 to 64 bytes; the old one is wiped only after the copy succeeds, so a failed
      // call keeps it.
      if (p1 <= 0 || p1 > kMaxUkmLen || p2 == nullptr) return 0;
      uint8_t *copy = static_cast<uint8_t *>(OPENSSL_memdup(p2, static_cast<size_t>(p1)));
      if (copy == nullptr) return 0;
      OPENSSL_clear_free(data->ukm, data->ukm_len);
      data->ukm = copy;
      data->ukm_len = static_cast<uint32_t>(p1);
      return 1;
    }
    // The number is stored unchecked; fill_GOST2012_params tests it against the key type when
    // parameters are generated.
    case MCC_CTRL_SET_PARAMSET:
      data->param_nid = static_cast<uint32_t>(p1);
      return 1;
    case MCC_CTRL_SET_KEY:
      data->cipher_param_nid = static_cast<uint32_t>(p1);
      return 1;
    default:
      return -2;
  }
}

// A parameter set named by a letter (or two), a name or a dotted identifier.
int paramset_from_text_256(const char *value) {
  static const char *const kCryptoPro[] = {"1.2.643.2.2.35.0", "1.2.643.2.2.35.1",
                                           "1.2.643.2.2.35.2", "1.2.643.2.2.35.3",
                                           "1.2.643.2.2.36.0", "1.2.643.2.2.36.1"};
  // One character picks a table entry ('b' gives the third), two characters starting with X pick
  // one of the last two ("XA" gives the fifth); any other one-character text is rejected at once,
  // and every longer text is looked up as a name or dotted identifier.
  size_t len = std::strlen(value);
  const char *oid = nullptr;
  if (len == 1) {
    switch (value[0]) {
      case '0':
        oid = kCryptoPro[0];
        break;
      case 'A':
      case 'a':
        oid = kCryptoPro[1];
        break;
      case 'B':
      case 'b':
        oid = kCryptoPro[2];
        break;
      case 'C':
      case 'c':
        oid = kCryptoPro[3];
        break;
      default:
        return 0;
    }
  } else if (len == 2 && (value[0] == 'X' || value[0] == 'x')) {
    if (value[1] == 'A' || value[1] == 'a')
      oid = kCryptoPro[4];
    else if (value[1] == 'B' || value[1] == 'b')
      oid = kCryptoPro[5];
    else
      return 0;
  }
  // The mark keeps a failed lookup of unknown text from leaving an error on the queue.
  ERR_set_mark();
  int nid = OBJ_txt2nid(oid != nullptr ? oid : value);
  ERR_pop_to_mark();
  if (nid == 0) return 0;
  // A known object that is not a 256-bit set is refused with a line on stderr.
  if (!gost_paramset_is_256(nid)) {
    std::fprintf(stderr, "pkey_mcc_ctrl_gost2012_str: invalid parameter set\n");
    return 0;
  }
  return nid;
}

// As the 256-bit parser, but only single characters 0, A, B and C have short forms; "XA" and the
// like go to the name lookup.
int paramset_from_text_512(const char *value) {
  static const char *const kTc26[] = {"1.2.643.7.1.2.1.2.0", "1.2.643.7.1.2.1.2.1",
                                      "1.2.643.7.1.2.1.2.2", "1.2.643.7.1.2.1.2.3"};
  const char *oid = nullptr;
  if (std::strlen(value) == 1) {
    switch (value[0]) {
      case '0':
        oid = kTc26[0];
        break;
      case 'A':
      case 'a':
        oid = kTc26[1];
        break;
      case 'B':
      case 'b':
        oid = kTc26[2];
        break;
      case 'C':
      case 'c':
        oid = kTc26[3];
        break;
      default:
        return 0;
    }
  }
  ERR_set_mark();
  int nid = OBJ_txt2nid(oid != nullptr ? oid : value);
  ERR_pop_to_mark();
  if (nid == 0) return 0;
  if (!gost_paramset_is_512(nid)) {
    std::fprintf(stderr, "pkey_mcc_ctrl_gost2012_str: invalid parameter set\n");
    return 0;
  }
  return nid;
}

template <int Index>
int pkey_mcc_ctrl_gost2012_str(EVP_PKEY_CTX *ctx, const char *name, const char *value) {
  // Only "paramset" is handled; other names give -2 so the toolkit can report them as unsupported.
  if (name == nullptr || std::strcmp(name, "paramset") != 0) return -2;
  if (value == nullptr) return 0;
  MCC_PKEY_DATA *data = data_of(ctx);
  if (data == nullptr) return 0;
  int param_nid = 0;
  switch (kMethodTypes[Index]) {
    // Agreement methods take any non-null value and clear the set, leaving the curve to the key.
    case GOST_OBJ_KEY_2001_DH:
    case GOST_OBJ_AGREE_2012_256:
    case GOST_OBJ_AGREE_2012_512:
      data->param_nid = 0;
      return 1;
    case GOST_OBJ_KEY_2012_256: {
      // "TCA" to "TCD" become the last arc i + 1, so "TCB" becomes 1.2.643.7.1.2.1.1.2; when the
      // toolkit does not know that identifier the text falls through to the 256-bit parser.
      static const char *const kTc26[] = {"TCA", "TCB", "TCC", "TCD"};
      for (int i = 0; i < 4; ++i) {
        if (std::strcmp(value, kTc26[i]) == 0) {
          char oid[32];
          std::snprintf(oid, sizeof oid, "1.2.643.7.1.2.1.1.%d", i + 1);
          ERR_set_mark();
          param_nid = OBJ_txt2nid(oid);
          ERR_pop_to_mark();
          // Leaves only the loop; the result is checked on the next statement.
          break;
        }
      }
      if (param_nid == 0) param_nid = paramset_from_text_256(value);
      break;
    }
    case GOST_OBJ_KEY_2001:
      param_nid = paramset_from_text_256(value);
      break;
    case GOST_OBJ_KEY_2012_512:
      param_nid = paramset_from_text_512(value);
      break;
    default:
      return 0;
  }
  if (param_nid == 0) return 0;
  data->param_nid = static_cast<uint32_t>(param_nid);
  return 1;
}

// Takes a signature type: agreement numbers must be folded first, or they give 0.
int default_params_for(int key_nid, const mcc_key_settings &settings) {
  switch (gostkeys::key_kind(key_nid)) {
    case KeyKind::k2001:
      return settings.default_params_2001;
    case KeyKind::k2012_256:
      return settings.default_params_2012_256;
    case KeyKind::k2012_512:
      return settings.default_params_2012_512;
    default:
      return 0;
  }
}

// The key type comes from the method slot, folded, so an agreement method makes a key of the
// signature type of the same size.
template <int Index>
int pkey_gost2012_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  MCC_PKEY_DATA *data = data_of(ctx);
  if (data == nullptr || pkey == nullptr) return 0;
  int key_nid = gostkeys::fold_agreement_nid(gost_key_nid(kMethodTypes[Index]));
  int param_nid = static_cast<int>(data->param_nid);
  // Without a set on the context the settings' default applies; the return of mcc_get_key_settings
  // is ignored, and the zero-initialized settings then give 0, reported as no parameters.
  if (param_nid == 0) {
    mcc_key_settings settings{};
    mcc_get_key_settings(nullptr, &settings);
    param_nid = default_params_for(key_nid, settings);
  }
  if (param_nid == 0) {
    std::fprintf(stderr, "pkey_gost2012_paramgen: No parameters set\n");
    return 0;
  }
  vorn::UniquePtr<MC_GOST2012_KEYPAIR> record(MC_GOST2012_KEYPAIR_new());
  if (!record) return 0;
  if (!fill_GOST2012_params(record.get(), key_nid, param_nid)) {
    std::fprintf(stderr, "fill_GOST2012_params failed\n");
    return 0;
  }
  // The unique pointer frees the record when assignment fails; after success the key owns it, so
  // ownership is released only then.
  if (!EVP_PKEY_assign(pkey, key_nid, record.get())) return 0;
  record.release();
  data->pkey_nid = static_cast<uint32_t>(key_nid);
  return 1;
}

template <int Index>
int pkey_gost2012_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  // Parameter generation first puts an empty record with type and curve set into the key; the
  // wrapper then fills that same record.
  if (!pkey_gost2012_paramgen<Index>(ctx, pkey)) {
    std::fprintf(stderr, "pkey_gost2012_paramgen failed\n");
    return 0;
  }
  int rc = mcc_gost2012_keygen_wrapper(EVP_PKEY_get0_engine(pkey), mcc_get0_keypair(pkey));
  if (rc != 1) {
    std::fprintf(stderr, "mcc_gost2012_keygen_wrapper failed, rc = %d\n", rc);
    // The wrapper's own code is returned, so a failure need not be 0; the key keeps its record
    // without a key pair.
    return rc;
  }
  return 1;
}

int pkey_gost2012_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, size_t *siglen,
                       const unsigned char *tbs, size_t tbslen) {
  // The hook is tried before any argument check and gets the arguments unchanged, including a null
  // signature pointer for a length query.
  EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
  // A key with a signer of its own (gost_key_set_sign_hook) signs through it, call and result.
  if (const MC_GOST2012_KEYPAIR *own = mcc_get0_keypair(pkey);
      own != nullptr && own->sign_hook != nullptr)
    return own->sign_hook(own->sign_context, sig, siglen, tbs, tbslen);
  if (pkey == nullptr || siglen == nullptr) return 0;
  KeyKind kind = gostkeys::key_kind(EVP_PKEY_get_base_id(pkey));
  if (kind == KeyKind::kNone) return 0;
  // 64 bytes for 2001 and 2012-256 keys, 128 for 2012-512; the digest must be half that, so a
  // 2012-512 key signs exactly 64 bytes.
  const size_t size = kind == KeyKind::k2012_512 ? 128 : 64;
  if (sig == nullptr) {
    *siglen = size;
    return 1;
  }
  if (*siglen < size) {
    ERR_raise(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  MC_GOST2012_KEYPAIR *record = ctx_record(ctx);
  // A public-only key without a hook stops here with no-key-set.
  if (record == nullptr || !record->priv_key_present) {
    ERR_raise(ERR_LIB_EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (tbs == nullptr || tbslen != size / 2) {
    ERR_raise(ERR_LIB_EVP, EVP_R_INVALID_DIGEST);
    return 0;
  }
  if (!mcc_gost2012_do_sign(tbs, tbslen, sig, record)) return 0;
  *siglen = size;
  return 1;
}

int pkey_gost2012_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, size_t siglen,
                         const unsigned char *tbs, size_t tbslen) {
  MC_GOST2012_KEYPAIR *record = ctx_record(ctx);
  if (record == nullptr || sig == nullptr || tbs == nullptr) return 0;
  // Sizes come from the record's public length, not the key type: a 64-byte public key needs a
  // 64-byte signature over a 32-byte digest.
  const size_t size = record->pub_key_len;
  if (siglen != size) {
    ERR_raise(ERR_LIB_EVP, EVP_R_INVALID_LENGTH);
    return 0;
  }
  if (tbslen != size / 2) {
    ERR_raise(ERR_LIB_EVP, EVP_R_INVALID_DIGEST);
    return 0;
  }
  return mcc_gost2012_do_verify(tbs, tbslen, sig, record);
}

// The encrypt, decrypt, derive and paramgen init step accepts every context; the setup is done
// once in pkey_mcc_init.
int init_ok(EVP_PKEY_CTX *) { return 1; }

template <int Index>
void fill_method(EVP_PKEY_METHOD *pmeth) {
  // The control is shared by all slots; the string control is the slot's own, since parameter
  // names depend on the key type.
  EVP_PKEY_meth_set_ctrl(pmeth, pkey_mcc_ctrl, pkey_mcc_ctrl_gost2012_str<Index>);
  EVP_PKEY_meth_set_sign(pmeth, nullptr, pkey_gost2012_sign);
  EVP_PKEY_meth_set_verify(pmeth, nullptr, pkey_gost2012_verify);
  EVP_PKEY_meth_set_encrypt(pmeth, init_ok, pkey_mcc_encrypt);
  EVP_PKEY_meth_set_decrypt(pmeth, init_ok, pkey_mcc_decrypt);
  EVP_PKEY_meth_set_derive(pmeth, init_ok, pkey_mcc_derive);
  EVP_PKEY_meth_set_keygen(pmeth, nullptr, pkey_gost2012_keygen<Index>);
  EVP_PKEY_meth_set_paramgen(pmeth, init_ok, pkey_gost2012_paramgen<Index>);
  EVP_PKEY_meth_set_init(pmeth, pkey_mcc_init<Index>);
  EVP_PKEY_meth_set_cleanup(pmeth, pkey_mcc_cleanup);
  EVP_PKEY_meth_set_copy(pmeth, pkey_mcc_copy<Index>);
}

template <int... I>
bool fill_by_index(int index, EVP_PKEY_METHOD *pmeth, std::integer_sequence<int, I...>) {
  // The fold turns the runtime index into a template argument; || stops at the first match, and an
  // index outside 0 to 5 fills nothing and yields false.
  return ((index == I ? (fill_method<I>(pmeth), true) : false) || ...);
}

// The methods of one engine. The toolkit frees an engine's dynamic methods when it frees the
// engine, so every binding makes its own set, kept in an extra-data slot of the engine; the
// slot's free callback releases only the table itself.
struct MethodTable {
  // Both arrays are indexed by position in nid_list, not by kMethodTypes; entries stay null for
  // types the toolkit does not know.
  EVP_PKEY_METHOD *pmeths[kMethodCount] = {};
  EVP_PKEY_ASN1_METHOD *ameths[kMethodCount] = {};
};

// Deleting null does nothing, so the callback also holds for engines that were never bound.
void free_table(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
  delete static_cast<MethodTable *>(ptr);
}

// Created once on first use; a negative index means the slot could not be made, and every caller
// checks for it.
int table_index() {
  static const int index = ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, free_table);
  return index;
}

// Null for a null engine, a failed index, or an engine not yet bound.
MethodTable *table_of(ENGINE *e) {
  return e != nullptr && table_index() >= 0
             ? static_cast<MethodTable *>(ENGINE_get_ex_data(e, table_index()))
             : nullptr;
}

// The key types the toolkit knows, as the selectors hand them out; slot i of a table belongs to
// kMethodTypes[method_slot[i]].
struct NidList {
  // The extra element is a trailing 0 that count does not include; the lists stay dense because
  // unknown types are skipped.
  int nids[kMethodCount + 1] = {};
  int slot[kMethodCount] = {};
  int count = 0;
};

// Built on first call only, so a type the toolkit learns later stays out for the life of the
// process.
const NidList &nid_list() {
  static const NidList list = [] {
    NidList l;
    for (int i = 0; i < kMethodCount; ++i) {
      int nid = gost_key_nid(kMethodTypes[i]);
      if (nid == 0) continue;
      l.slot[l.count] = i;
      l.nids[l.count++] = nid;
    }
    return l;
  }();
  return list;
}

int find_slot(int nid) {
  const NidList &list = nid_list();
  for (int i = 0; i < list.count; ++i)
    if (list.nids[i] == nid) return i;
  return -1;
}

}  // namespace

// Maps RAND_bytes' 1 to the core's 0 and every other result to -1.
extern "C" int rnd_bytes(uint8_t *buffer, uint32_t length) {
  return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 0 : -1;
}

extern "C" int register_pmeth_mcc(int nid, EVP_PKEY_METHOD **pmeth, int flags) {
  int index = -1;
  for (int i = 0; i < kMethodCount; ++i)
    if (nid > 0 && nid == gost_key_nid(kMethodTypes[i])) index = i;
  if (index < 0 || pmeth == nullptr) {
    std::fprintf(stderr, "register_pmeth_mcc: Unsupported NID %d\n", nid);
    return 0;
  }
  *pmeth = EVP_PKEY_meth_new(nid, flags);
  if (*pmeth == nullptr) return 0;
  fill_by_index(index, *pmeth, std::make_integer_sequence<int, kMethodCount>{});
  return 1;
}

extern "C" int gost_key_set_sign_hook(EVP_PKEY *key, gost_sign_hook hook, void *context) {
  MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key);
  // Records that hold a private key are refused, so a key with its own private key never signs
  // through a hook.
  if (record == nullptr || record->priv_key_present) return 0;
  record->sign_hook = hook;
  // A null hook also drops the context, so no stale pointer remains in the record.
  record->sign_context = hook != nullptr ? context : nullptr;
  return 1;
}

extern "C" int mcc_gost3410_pkey_meths(ENGINE *e, EVP_PKEY_METHOD **pmeth, const int **nids,
                                       int nid) {
  // A call with no method pointer is the list query: it reports the dense list and its length.
  if (pmeth == nullptr) {
    if (nids != nullptr) *nids = nid_list().nids;
    return nid_list().count;
  }
  MethodTable *table = table_of(e);
  int slot = find_slot(nid);
  *pmeth = table != nullptr && slot >= 0 ? table->pmeths[slot] : nullptr;
  return *pmeth != nullptr;
}

extern "C" int mcc_gost3410_asn1_meths(ENGINE *e, EVP_PKEY_ASN1_METHOD **ameth, const int **nids,
                                       int nid) {
  if (ameth == nullptr) {
    if (nids != nullptr) *nids = nid_list().nids;
    return nid_list().count;
  }
  MethodTable *table = table_of(e);
  int slot = find_slot(nid);
  *ameth = table != nullptr && slot >= 0 ? table->ameths[slot] : nullptr;
  return *ameth != nullptr;
}

extern "C" int mcc_bind_key_methods(ENGINE *e, int install_selectors) {
  struct Names {
    const char *pem;
    const char *info;
  };
  static const Names kNames[kMethodCount] = {
      {"GOST2001", "GOST R 34.10-2001"},
      {"GOST2012_256", "GOST R 34.10-2012-256"},
      {"GOST2012_512", "GOST R 34.10-2012-512"},
      {"GOST2001 DH", "GOST R 34.10-2001 DH"},
      {"GOST2012_256 DH", "GOST R 34.10-2012-256 DH"},
      {"GOST2012_512 DH", "GOST R 34.10-2012-512 DH"},
  };
  // Without an engine or an ex-data index there is nowhere to keep the methods.
  if (e == nullptr || table_index() < 0) return 0;
  // Keys made with an engine's methods point at them: a second binding of the same engine keeps
  // them.
  if (table_of(e) != nullptr)
    return !install_selectors || (ENGINE_set_pkey_meths(e, mcc_gost3410_pkey_meths) &&
                                  ENGINE_set_pkey_asn1_meths(e, mcc_gost3410_asn1_meths));
  auto *table = new (std::nothrow) MethodTable;
  if (table == nullptr) return 0;
  // Frees whatever methods were made so far and the table, and yields 0 so each failure path can
  // return it directly.
  auto discard = [table] {
    for (int i = 0; i < kMethodCount; ++i) {
      EVP_PKEY_meth_free(table->pmeths[i]);
      EVP_PKEY_asn1_free(table->ameths[i]);
    }
    delete table;
    return 0;
  };
  const NidList &list = nid_list();
  for (int k = 0; k < list.count; ++k) {
    // i indexes the name table by method type, while k is the table slot, matching find_slot.
    int i = list.slot[k];
    if (!register_ameth_mcc(list.nids[k], &table->ameths[k], kNames[i].pem, kNames[i].info) ||
        !register_pmeth_mcc(list.nids[k], &table->pmeths[k], 0)) {
      std::fprintf(stderr, "mcc_bind_key_methods: cannot create the methods of NID %d\n",
                   list.nids[k]);
      return discard();
    }
  }
  // The table is attached only after every method is made, so an engine never holds a partial
  // table.
  if (!ENGINE_set_ex_data(e, table_index(), table)) return discard();
  if (!install_selectors) return 1;
  return ENGINE_set_pkey_meths(e, mcc_gost3410_pkey_meths) &&
         ENGINE_set_pkey_asn1_meths(e, mcc_gost3410_asn1_meths);
}
