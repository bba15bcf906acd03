// The GOST objects the key methods work with, found in the toolkit's object table by identifier,
// and the curve parameter sets keys may use.
#include <atomic>
#include <cstring>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "engines/gost/gost_keys.h"
#include "engines/gost/gost_keys_internal.h"

namespace {

constexpr const char *kObjectOids[GOST_OBJ_COUNT] = {
    "1.2.643.2.2.19",    "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.2", "1.2.643.2.2.98",
    "1.2.643.7.1.1.6.1", "1.2.643.7.1.1.6.2", "1.2.643.2.2.9",     "1.2.643.7.1.1.2.2",
    "1.2.643.7.1.1.2.3", "1.2.643.2.2.30.1",
};

struct ParamsetRow {
  const char *oid;
  bool is_512;
  bool writes_digest;  // the key parameters name the digest set beside the curve set
  bool maskable;       // the masked private-key form may be written (not the test sets)
};

// The sets of GOST R 34.10-2001 and 2012-256 keys, then those of 2012-512 keys.
constexpr ParamsetRow kParamsets[] = {
    {"1.2.643.2.2.35.0", false, false, false},    // GOST R 34.10-2001 test set
    {"1.2.643.2.2.35.1", false, true, true},      // CryptoPro A
    {"1.2.643.2.2.35.2", false, true, true},      // CryptoPro B
    {"1.2.643.2.2.35.3", false, true, true},      // CryptoPro C
    {"1.2.643.2.2.36.0", false, true, true},      // CryptoPro XchA
    {"1.2.643.2.2.36.1", false, true, true},      // CryptoPro XchB
    {"1.2.643.7.1.2.1.1.1", false, true, true},   // TC 26 256-bit A
    {"1.2.643.7.1.2.1.1.2", false, false, true},  // TC 26 256-bit B
    {"1.2.643.7.1.2.1.1.3", false, false, true},  // TC 26 256-bit C
    {"1.2.643.7.1.2.1.1.4", false, false, true},  // TC 26 256-bit D
    {"1.2.643.7.1.2.1.2.0", true, false, false},  // TC 26 512-bit test set
    {"1.2.643.7.1.2.1.2.1", true, true, true},    // TC 26 512-bit A
    {"1.2.643.7.1.2.1.2.2", true, true, true},    // TC 26 512-bit B
    {"1.2.643.7.1.2.1.2.3", true, true, true},    // TC 26 512-bit C
};

constexpr size_t kParamsetCount = sizeof kParamsets / sizeof kParamsets[0];

// The toolkit's numbers of the objects above, looked up on first use and kept for the process
// (an object's number never changes once the table has it). 0 = not looked up yet, or unknown to
// the table then: an unknown identifier is looked up again, as it may be added later.
std::atomic<int> g_object_nids[GOST_OBJ_COUNT];
std::atomic<int> g_paramset_nids[kParamsetCount];

int nid_of(const char *oid, std::atomic<int> &slot) {
  int nid = slot.load(std::memory_order_relaxed);
  if (nid > 0) return nid;
  // An identifier the table does not know leaves an error on the queue: keep it clean.
  ERR_set_mark();
  nid = OBJ_txt2nid(oid);
  ERR_pop_to_mark();
  if (nid > 0) slot.store(nid, std::memory_order_relaxed);
  return nid;
}

const ParamsetRow *find_paramset(int param_nid) {
  if (param_nid <= 0) return nullptr;
  for (size_t i = 0; i < kParamsetCount; ++i)
    if (nid_of(kParamsets[i].oid, g_paramset_nids[i]) == param_nid) return &kParamsets[i];
  return nullptr;
}

}  // namespace

extern "C" int gost_key_nid(gost_key_object which) {
  if (which < 0 || which >= GOST_OBJ_COUNT) return 0;
  return nid_of(kObjectOids[which], g_object_nids[which]);
}

extern "C" int gost_paramset_is_256(int param_nid) {
  const ParamsetRow *row = find_paramset(param_nid);
  return row != nullptr && !row->is_512;
}

extern "C" int gost_paramset_is_512(int param_nid) {
  const ParamsetRow *row = find_paramset(param_nid);
  return row != nullptr && row->is_512;
}

extern "C" size_t gost_paramset_der(int param_nid, uint8_t der[16]) {
  std::memset(der, 0, 16);
  const ASN1_OBJECT *obj = param_nid > 0 ? OBJ_nid2obj(param_nid) : nullptr;
  if (obj == nullptr) return 0;
  size_t len = OBJ_length(obj);
  const unsigned char *data = OBJ_get0_data(obj);
  if (len == 0 || len > 14 || data == nullptr) return 0;
  der[0] = 0x06;
  der[1] = static_cast<uint8_t>(len);
  std::memcpy(der + 2, data, len);
  return len + 2;
}

namespace gostkeys {

KeyKind key_kind(int nid) {
  if (nid <= 0) return KeyKind::kNone;
  if (nid == gost_key_nid(GOST_OBJ_KEY_2001)) return KeyKind::k2001;
  if (nid == gost_key_nid(GOST_OBJ_KEY_2012_256)) return KeyKind::k2012_256;
  if (nid == gost_key_nid(GOST_OBJ_KEY_2012_512)) return KeyKind::k2012_512;
  return KeyKind::kNone;
}

int fold_agreement_nid(int nid) {
  if (nid <= 0) return 0;
  if (nid == gost_key_nid(GOST_OBJ_KEY_2001_DH)) return gost_key_nid(GOST_OBJ_KEY_2001);
  if (nid == gost_key_nid(GOST_OBJ_AGREE_2012_256)) return gost_key_nid(GOST_OBJ_KEY_2012_256);
  if (nid == gost_key_nid(GOST_OBJ_AGREE_2012_512)) return gost_key_nid(GOST_OBJ_KEY_2012_512);
  return nid;
}

bool is_gost3410_type(int nid) { return key_kind(fold_agreement_nid(nid)) != KeyKind::kNone; }

int digest_nid_for_key(int key_nid) {
  switch (key_kind(key_nid)) {
    case KeyKind::k2001:
      return gost_key_nid(GOST_OBJ_MD_94);
    case KeyKind::k2012_256:
      return gost_key_nid(GOST_OBJ_MD_2012_256);
    case KeyKind::k2012_512:
      return gost_key_nid(GOST_OBJ_MD_2012_512);
    default:
      return 0;
  }
}

bool paramset_writes_digest(int param_nid) {
  const ParamsetRow *row = find_paramset(param_nid);
  return row != nullptr && row->writes_digest;
}

bool paramset_maskable(int param_nid) {
  const ParamsetRow *row = find_paramset(param_nid);
  return row != nullptr && row->maskable;
}

}  // namespace gostkeys
