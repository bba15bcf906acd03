// The "gost" engine object: binding, settings record, control commands and start-up entry.
#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "base/owner.h"
#include "engines/gost/gost3412_methods.h"
#include "engines/gost/gost_keys.h"
#include "engines/gost/internal.h"

extern "C" {
const uint8_t gost28147_default_oid[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07,
                                         0x01, 0x02, 0x05, 0x01, 0x01};
const uint32_t gost28147_default_oid_len = sizeof gost28147_default_oid;

// Each row starts with nid 0 and an empty der, and fill_table fills both from the numeric oid
// text. A null oid ends the table. Row order matters: command_curve accepts only the first
// kCommand256Rows rows.
MCC_PARAMSET Gost3410_2012_256_paramset[] = {
    {0, "1.2.643.2.2.35.0", {}},     // id-GostR3410-2001-TestParamSet
    {0, "1.2.643.2.2.35.1", {}},     // id-GostR3410-2001-CryptoPro-A-ParamSet
    {0, "1.2.643.2.2.35.2", {}},     // id-GostR3410-2001-CryptoPro-B-ParamSet
    {0, "1.2.643.2.2.35.3", {}},     // id-GostR3410-2001-CryptoPro-C-ParamSet
    {0, "1.2.643.2.2.36.0", {}},     // id-GostR3410-2001-CryptoPro-XchA-ParamSet
    {0, "1.2.643.2.2.36.1", {}},     // id-GostR3410-2001-CryptoPro-XchB-ParamSet
    {0, "1.2.643.7.1.2.1.1.1", {}},  // id-tc26-gost-3410-2012-256-paramSetA
    {0, "1.2.643.7.1.2.1.1.2", {}},  // id-tc26-gost-3410-2012-256-paramSetB
    {0, "1.2.643.7.1.2.1.1.3", {}},  // id-tc26-gost-3410-2012-256-paramSetC
    {0, "1.2.643.7.1.2.1.1.4", {}},  // id-tc26-gost-3410-2012-256-paramSetD
    {0, nullptr, {}},
};
// Same layout as the 256-bit table. PARAMS_GOST2012_512 accepts only the first kCommand512Rows
// rows.
MCC_PARAMSET Gost3410_2012_512_paramset[] = {
    {0, "1.2.643.7.1.2.1.2.0", {}},  // id-tc26-gost-3410-2012-512-paramSetTest
    {0, "1.2.643.7.1.2.1.2.1", {}},  // id-tc26-gost-3410-2012-512-paramSetA
    {0, "1.2.643.7.1.2.1.2.2", {}},  // id-tc26-gost-3410-2012-512-paramSetB
    {0, "1.2.643.7.1.2.1.2.3", {}},  // id-tc26-gost-3410-2012-512-paramSetC
    {0, nullptr, {}},
};
// Rows for the 28147 parameter sets, filled the same way. Here nid and der are looked up by other
// code rather than by the commands in this file.
MCC_PARAMSET Gost28147_paramset[] = {
    {0, "1.2.643.2.2.31.0", {}},     // id-Gost28147-89-TestParamSet
    {0, "1.2.643.2.2.31.1", {}},     // id-Gost28147-89-CryptoPro-A-ParamSet
    {0, "1.2.643.2.2.31.2", {}},     // id-Gost28147-89-CryptoPro-B-ParamSet
    {0, "1.2.643.2.2.31.3", {}},     // id-Gost28147-89-CryptoPro-C-ParamSet
    {0, "1.2.643.2.2.31.4", {}},     // id-Gost28147-89-CryptoPro-D-ParamSet
    {0, "1.2.643.7.1.2.5.1.1", {}},  // id-tc26-gost-28147-param-Z
    {0, nullptr, {}},
};
}  // extern "C"

namespace {

// Checked against the id given to bind_mcc_2012, set as the engine's id, and used by
// mcc_gost_settings to find the listed engine.
constexpr char kEngineId[] = "gost";
constexpr char kEngineName[] = "Morvo-Soft VeySSL Internal GOST engine";
// The settings record always lives in slot 0 of the engine's ex_data. Bind, destroy and every
// lookup use this index.
constexpr int kSettingsIndex = 0;
// mcc_control_func returns 1 for this command without touching the settings.
constexpr int kCommandReserved = 206;  // accepted and ignored

// The sets the PARAMS_GOST2001 and PARAMS_GOST2012_256 commands accept (the GOST R 34.10-2001
// sets at the head of the 256-bit table) and those PARAMS_GOST2012_512 accepts.
constexpr int kCommand256Rows = 6;
constexpr int kCommand512Rows = 3;

// The settings of the engine this library bound last, until that engine is destroyed.
MCC2012_ENGINE_CTX *g_bound_settings = nullptr;

// The two HMAC identifiers are the only values PBE_PRF_HMAC accepts. The 2012-512 one is also the
// default in new_settings.
constexpr char kHmacGost94Oid[] = "1.2.643.2.2.10";           // id-HMACGostR3411-94
constexpr char kHmacGost2012_512Oid[] = "1.2.643.7.1.1.4.2";  // HMAC GOST R 34.11-2012 512
// new_settings resolves this to a nid for the default 28147 parameter set.
constexpr char kParamZOid[] = "1.2.643.7.1.2.5.1.1";

// Every command takes a string argument, so the toolkit passes it through p to mcc_control_func.
// The all-zero row ends the table.
const ENGINE_CMD_DEFN mcc_cmds[] = {
    {MCC_CMD_PARAMS_GOST28147, "PARAMS_GOST28147", "GOST 28147 CryptoPro param set",
     ENGINE_CMD_FLAG_STRING},
    {MCC_CMD_PBE_PRF_HMAC, "PBE_PRF_HMAC", "PBE PRF HMAC OID", ENGINE_CMD_FLAG_STRING},
    {MCC_CMD_PARAMS_GOST2001, "PARAMS_GOST2001", "GOST R 34.10-2001 key parameter set",
     ENGINE_CMD_FLAG_STRING},
    {MCC_CMD_PARAMS_GOST2012_256, "PARAMS_GOST2012_256",
     "GOST R 34.10-2012 (256 bit) key parameter set", ENGINE_CMD_FLAG_STRING},
    {MCC_CMD_PARAMS_GOST2012_512, "PARAMS_GOST2012_512",
     "GOST R 34.10-2012 (512 bit) key parameter set", ENGINE_CMD_FLAG_STRING},
    {MCC_CMD_PK_FORMAT, "PK_FORMAT", "Private key format param", ENGINE_CMD_FLAG_STRING},
    {0, nullptr, nullptr, 0},
};

// OBJ_txt2nid without the error an unknown name leaves on the queue.
int quiet_txt2nid(const char *text) {
  // The mark makes pop discard only the errors that OBJ_txt2nid added, leaving older queued errors
  // in place.
  ERR_set_mark();
  int nid = OBJ_txt2nid(text);
  ERR_pop_to_mark();
  return nid;
}

// Writes the DER of |obj| (tag, length, content) into a 16-byte field; false when it has no
// identifier or its content does not fit.
bool der_of(const ASN1_OBJECT *obj, uint8_t out[16]) {
  // Two header octets plus at most 14 content octets fill the 16-byte field, and the length fits
  // one short-form octet. Example: 9 content octets give out[0] = the object tag, out[1] = 9,
  // content in 2..10 and zeros in 11..15. A length of 0, a negative length or a null object leaves
  // |out| untouched.
  int len = obj != nullptr ? OBJ_length(obj) : 0;
  if (len <= 0 || len > 14) return false;
  std::memset(out, 0, 16);
  out[0] = V_ASN1_OBJECT;
  out[1] = static_cast<uint8_t>(len);
  std::memcpy(out + 2, OBJ_get0_data(obj), static_cast<size_t>(len));
  return true;
}

// OBJ_txt2obj with 1 accepts only dotted numbers, not names. A row whose oid cannot be parsed
// keeps nid 0, and find_param_index_by_nid stops at that row. The object is released at the end of
// each iteration.
void fill_table(MCC_PARAMSET *table) {
  for (MCC_PARAMSET *row = table; row->oid != nullptr; ++row) {
    vorn::UniquePtr<ASN1_OBJECT> obj(OBJ_txt2obj(row->oid, 1));
    if (obj == nullptr) continue;
    row->nid = static_cast<uint32_t>(OBJ_obj2nid(obj.get()));
    der_of(obj.get(), row->der);
  }
}

// The tables are shared by every engine, so they are filled once across threads. Later binds reuse
// them. The lambda captures nothing, so it converts to the plain function pointer that run_once
// takes.
void fill_tables() {
  static CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
  CRYPTO_THREAD_run_once(&once, [] {
    fill_table(Gost3410_2012_256_paramset);
    fill_table(Gost3410_2012_512_paramset);
    fill_table(Gost28147_paramset);
  });
}

// True when |nid| is one of the first |rows| rows of |table|.
bool in_head(const MCC_PARAMSET *table, int rows, int nid) {
  // The index is -1 when the nid is absent or stands past a row with nid 0. So a set is accepted
  // only if it resolves and is among the first |rows|.
  int index = find_param_index_by_nid(table, nid);
  return index >= 0 && index < rows;
}

// Also installed as the finish function. Both only confirm that the settings record is still
// attached.
int mcc_engine_init(ENGINE *e) {
  if (mcc_engine_settings(e) == nullptr) {
    std::fputs("ENGINE_get_ex_data failed\n", stderr);
    return 0;
  }
  return 1;
}

// Clears g_bound_settings if it points at this record, so mcc_gost_settings cannot hand out the
// freed record afterwards.
int mcc_engine_destroy(ENGINE *e) {
  MCC2012_ENGINE_CTX *settings = mcc_engine_settings(e);
  if (settings == nullptr) {
    std::fputs("ENGINE_get_ex_data failed\n", stderr);
    return 0;
  }
  if (settings == g_bound_settings) g_bound_settings = nullptr;
  OPENSSL_free(settings);
  ENGINE_set_ex_data(e, kSettingsIndex, nullptr);
  return 1;
}

// A null argument only queries the value. Success also returns the previous nid, and 0 means the
// name was refused.
int command_params_gost28147(MCC2012_ENGINE_CTX *settings, const char *arg) {
  int previous = static_cast<int>(settings->gost28147_nid);
  if (arg == nullptr) return previous;
  int nid = quiet_txt2nid(arg);
  if (nid == NID_undef) {
    std::fprintf(stderr, "Invalid PARAMS_GOST28147: %s\n", arg);
    return 0;
  }
  // The identifier is built before anything is stored, so a refused name leaves the settings
  // as they were.
  uint8_t der[16];
  if (!der_of(OBJ_nid2obj(nid), der)) {
    std::fprintf(stderr, "Can't build ASN1_OBJECT from PARAMS_GOST28147: %s\n", arg);
    return 0;
  }
  settings->gost28147_nid = static_cast<uint32_t>(nid);
  std::memcpy(settings->gost28147_oid, der, sizeof der);
  return previous;
}

// Resolves both accepted identifiers again on each call and compares nids, so names and dotted
// forms both work.
int command_pbe_prf(MCC2012_ENGINE_CTX *settings, const char *arg) {
  if (arg == nullptr) {
    std::fputs("Can't build PBE_PRF_HMAC ASN1_OBJECT from NULL\n", stderr);
    return 0;
  }
  int nid = quiet_txt2nid(arg);
  if (nid == NID_undef) {
    std::fprintf(stderr, "Invalid PBE_PRF_HMAC: %s\n", arg);
    return 0;
  }
  if (nid != quiet_txt2nid(kHmacGost94Oid) && nid != quiet_txt2nid(kHmacGost2012_512Oid)) {
    std::fprintf(stderr, "Unsupported PBE_PRF_HMAC: %s\n", arg);
    return 0;
  }
  settings->pbe_prf_nid = static_cast<uint32_t>(nid);
  return 1;
}

// Null leaves the field unchanged and returns 1. Example: PARAMS_GOST2001 with
// "1.2.643.7.1.2.1.1.1" resolves, but it is row 6 and only rows 0..5 count, so it is unsupported
// and returns 0.
int command_curve(uint32_t *field, const MCC_PARAMSET *table, int rows, const char *label,
                  const char *arg) {
  if (arg == nullptr) return 1;
  int nid = quiet_txt2nid(arg);
  if (nid == NID_undef) {
    std::fprintf(stderr, "Unknown %s: %s\n", label, arg);
    return 0;
  }
  if (!in_head(table, rows, nid)) {
    std::fprintf(stderr, "Unsupported %s: %s\n", label, arg);
    return 0;
  }
  *field = static_cast<uint32_t>(nid);
  return 1;
}

// Matching is exact and case-sensitive, so "masked" is refused.
int command_pk_format(MCC2012_ENGINE_CTX *settings, const char *arg) {
  if (arg == nullptr) return 1;
  if (std::strcmp(arg, "MASKED") == 0) {
    settings->pk_format = MCC_PK_FORMAT_MASKED;
  } else if (std::strcmp(arg, "LEGACY") == 0) {
    settings->pk_format = MCC_PK_FORMAT_LEGACY;
  } else {
    std::fprintf(stderr, "Unsupported PK_FORMAT: '%s'\n", arg);
    return 0;
  }
  return 1;
}

// The zeroed allocation leaves all three key parameter-set fields at 0 until a command sets them.
// PK_FORMAT defaults to LEGACY.
MCC2012_ENGINE_CTX *new_settings() {
  auto *settings = static_cast<MCC2012_ENGINE_CTX *>(OPENSSL_zalloc(sizeof(MCC2012_ENGINE_CTX)));
  if (settings == nullptr) return nullptr;
  std::memcpy(settings->gost28147_oid, gost28147_default_oid, gost28147_default_oid_len);
  settings->gost28147_nid = static_cast<uint32_t>(quiet_txt2nid(kParamZOid));
  settings->pbe_prf_nid = static_cast<uint32_t>(quiet_txt2nid(kHmacGost2012_512Oid));
  settings->pk_format = MCC_PK_FORMAT_LEGACY;
  return settings;
}

}  // namespace

extern "C" {

// The search stops at the first nid of 0: the terminator, or a row that fill_table could not
// resolve.
int find_param_index_by_nid(const MCC_PARAMSET *table, int nid) {
  if (table == nullptr) return -1;
  for (int i = 0; table[i].nid != 0; ++i)
    if (static_cast<int>(table[i].nid) == nid) return i;
  return -1;
}

// Returns null for a null engine, or for an engine whose settings were freed by
// mcc_engine_destroy.
MCC2012_ENGINE_CTX *mcc_engine_settings(ENGINE *e) {
  return e != nullptr ? static_cast<MCC2012_ENGINE_CTX *>(ENGINE_get_ex_data(e, kSettingsIndex))
                      : nullptr;
}

// Prefers the settings of the "gost" engine in the toolkit's list. The reference from ENGINE_by_id
// is released at once, while the record stays owned by that engine. Without a listed engine it
// falls back to the last bound one.
MCC2012_ENGINE_CTX *mcc_gost_settings(void) {
  ERR_set_mark();
  ENGINE *listed = ENGINE_by_id(kEngineId);
  ERR_pop_to_mark();
  MCC2012_ENGINE_CTX *settings = mcc_engine_settings(listed);
  if (listed != nullptr) ENGINE_free(listed);
  return settings != nullptr ? settings : g_bound_settings;
}

// The engine's ciphers: GOST 28147-89 in its five modes, then Kuznyechik and Magma in theirs
// (engines/gost/gost3412_methods.h).
int mcc_ciphers(ENGINE *e, const EVP_CIPHER **cipher, const int **nids, int nid) {
  // The list is built once, on the first listing call and from the engine passed then. It holds
  // the 28147 nids followed by the 3412 nids, capped at 32 entries.
  if (cipher == nullptr) {
    static int list[32];
    static const int listed = [e] {
      const int *a = nullptr, *b = nullptr;
      const int na = mcc_gost89_ciphers(nullptr, &a, 0);
      const int nb = mcc_gost3412_ciphers(e, nullptr, &b, 0);
      int n = 0;
      for (int i = 0; i < na && n < 32; ++i) list[n++] = a[i];
      for (int i = 0; i < nb && n < 32; ++i) list[n++] = b[i];
      return n;
    }();
    *nids = list;
    return listed;
  }
  // Lookup tries the 28147 ciphers first and passes any other nid on to the 3412 lookup.
  if (mcc_gost89_ciphers(cipher, nids, nid) == 1) return 1;
  return mcc_gost3412_ciphers(e, cipher, nids, nid);
}

// The GOST R 34.10 key methods (engines/gost/gost_keys.h) are the engine's key methods.
int mcc_pkey_meths(ENGINE *e, EVP_PKEY_METHOD **pmeth, const int **nids, int nid) {
  return mcc_gost3410_pkey_meths(e, pmeth, nids, nid);
}

int mcc_pkey_asn1_meths(ENGINE *e, EVP_PKEY_ASN1_METHOD **ameth, const int **nids, int nid) {
  return mcc_gost3410_asn1_meths(e, ameth, nids, nid);
}

// The long argument and the callback are ignored, and p is always read as a string. Unknown
// commands return MCC_CMD_UNKNOWN.
int mcc_control_func(ENGINE *e, int cmd, long, void *p, void (*)(void)) {
  MCC2012_ENGINE_CTX *settings = mcc_engine_settings(e);
  if (settings == nullptr) {
    std::fputs("ENGINE_get_ex_data failed\n", stderr);
    return 0;
  }
  const char *arg = static_cast<const char *>(p);
  switch (cmd) {
    case MCC_CMD_PARAMS_GOST28147:
      return command_params_gost28147(settings, arg);
    case MCC_CMD_PBE_PRF_HMAC:
      return command_pbe_prf(settings, arg);
    case MCC_CMD_PARAMS_GOST2001:
      // PARAMS_GOST2001 and PARAMS_GOST2012_256 check the same rows but store into different
      // fields.
      return command_curve(&settings->gost2001_paramset, Gost3410_2012_256_paramset,
                           kCommand256Rows, "PARAMS_GOST2001/2012_256", arg);
    case MCC_CMD_PARAMS_GOST2012_256:
      return command_curve(&settings->gost2012_256_paramset, Gost3410_2012_256_paramset,
                           kCommand256Rows, "PARAMS_GOST2001/2012_256", arg);
    case MCC_CMD_PARAMS_GOST2012_512:
      return command_curve(&settings->gost2012_512_paramset, Gost3410_2012_512_paramset,
                           kCommand512Rows, "PARAMS_GOST2012_512", arg);
    case MCC_CMD_PK_FORMAT:
      return command_pk_format(settings, arg);
    case kCommandReserved:
      return 1;
    default:
      return MCC_CMD_UNKNOWN;
  }
}

// A null id is accepted as well as "gost"; any other id refuses the binding before the engine is
// touched.
int bind_mcc_2012(ENGINE *e, const char *id) {
  if (id != nullptr && std::strcmp(id, kEngineId) != 0) return 0;
  if (!ENGINE_set_id(e, kEngineId)) {
    std::fputs("ENGINE_set_id failed\n", stderr);
    return 0;
  }
  if (!ENGINE_set_name(e, kEngineName)) {
    std::fputs("ENGINE_set_name failed\n", stderr);
    return 0;
  }
  // The tables are filled before any callback is installed, so commands and key methods find
  // resolved rows.
  fill_tables();

  MCC2012_ENGINE_CTX *settings = new_settings();
  if (settings == nullptr) {
    std::fputs("MCC2012_ENGINE_CTX malloc failed\n", stderr);
    return 0;
  }
  // If attaching fails, the record is freed here, because the engine does not own it yet.
  if (!ENGINE_set_ex_data(e, kSettingsIndex, settings)) {
    std::fputs("ENGINE_set_ex_data failed\n", stderr);
    OPENSSL_free(settings);
    return 0;
  }
  // From here on a failure takes the settings record back, so that a refused binding leaves
  // nothing behind when the caller frees the engine.
  auto fail = [e, settings](const char *message) {
    std::fputs(message, stderr);
    ENGINE_set_ex_data(e, kSettingsIndex, nullptr);
    OPENSSL_free(settings);
    return 0;
  };
  if (!ENGINE_set_digests(e, mcc_digests)) return fail("ENGINE_set_digests failed\n");
  if (!ENGINE_set_ciphers(e, mcc_ciphers)) return fail("ENGINE_set_ciphers failed\n");
  if (!ENGINE_set_pkey_meths(e, mcc_pkey_meths)) return fail("ENGINE_set_pkey_meths failed\n");
  if (!mcc_bind_key_methods(e, 0)) return fail("mcc_bind_key_methods failed\n");
  if (!ENGINE_set_pkey_asn1_meths(e, mcc_pkey_asn1_meths))
    return fail("ENGINE_set_pkey_asn1_meths failed\n");
  if (!ENGINE_set_cmd_defns(e, mcc_cmds)) return fail("ENGINE_set_cmd_defns failed\n");
  if (!ENGINE_set_ctrl_function(e, mcc_control_func)) return fail("ENGINE_set_ctrl_func failed\n");
  // One message covers all three setters. Init and finish share mcc_engine_init.
  if (!ENGINE_set_destroy_function(e, mcc_engine_destroy) ||
      !ENGINE_set_init_function(e, mcc_engine_init) ||
      !ENGINE_set_finish_function(e, mcc_engine_init))
    return fail("ENGINE_set_destroy_function failed\n");

  // A failure here returns 0 without the fail path, so the settings stay attached to the engine.
  if (!ENGINE_register_ciphers(e) || !ENGINE_register_digests(e) ||
      !ENGINE_register_pkey_meths(e) || !ENGINE_register_pkey_asn1_meths(e))
    return 0;

  // The name tables: every cipher and digest by short name, long name and identifier.
  const int *nids = nullptr;
  // Each listed cipher is added to the toolkit's name table. A nid that does not resolve ends the
  // binding with 0.
  int count = mcc_ciphers(e, nullptr, &nids, 0);
  for (int i = 0; i < count; ++i) {
    const EVP_CIPHER *cipher = nullptr;
    if (mcc_ciphers(e, &cipher, nullptr, nids[i]) != 1 || !EVP_add_cipher(cipher)) return 0;
  }
  count = mcc_digests(e, nullptr, &nids, 0);
  int result = 0;
  for (int i = 0; i < count; ++i) {
    const EVP_MD *md = nullptr;
    if (mcc_digests(e, &md, nullptr, nids[i]) != 1) return 0;
    result = EVP_add_digest(md);
  }
  if (!result || !mcc_gost3412_add_names()) return 0;
  // Set only after every step has succeeded, so a failed bind never becomes the fallback of
  // mcc_gost_settings.
  g_bound_settings = settings;
  return 1;
}

// Removes this engine from the four algorithm tables that bind_mcc_2012 registered it in.
void mcc_engine_unregister(ENGINE *e) {
  ENGINE_unregister_ciphers(e);
  ENGINE_unregister_digests(e);
  ENGINE_unregister_pkey_meths(e);
  ENGINE_unregister_pkey_asn1_meths(e);
}

void ENGINE_load_gost(void) {
  // The local reference is dropped at scope end. When ENGINE_add succeeds, the list keeps its own
  // reference and the engine lives on.
  vorn::UniquePtr<ENGINE> e(ENGINE_new());
  if (e == nullptr) return;
  if (bind_mcc_2012(e.get(), kEngineId) == 1) {
    // An engine the list refuses (a "gost" engine is there already) must not stay behind in
    // the algorithm tables once it is freed.
    if (!ENGINE_add(e.get())) mcc_engine_unregister(e.get());
    // Drops the errors a refused ENGINE_add queued, so callers see a clean queue.
    ERR_clear_error();
  } else {
    // The binding may have failed after registering some tables, so all four are cleared before
    // the engine is freed.
    mcc_engine_unregister(e.get());
  }
}

}  // extern "C"
