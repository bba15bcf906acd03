// Extension methods for the Russian qualified-certificate extensions, and S/MIME capabilities as a
// certificate extension. Each method is added to the toolkit's extension table unless the toolkit
// already has one for that extension (stock 3.0 has subjectSignTool and issuerSignTool).
#include "toolkit/russian_extensions.h"

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "base/owner.h"
#include "toolkit/toolkit.h"

// SEQUENCE OF UTF8String with no tag or wrapper of its own; IMPLEMENT_ASN1_FUNCTIONS turns this
// item into SIGN_TOOL_DESCR_new, _free, d2i and i2d.
ASN1_ITEM_TEMPLATE(SIGN_TOOL_DESCR) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0,
                                                            SIGN_TOOL_DESCR, ASN1_UTF8STRING)
    ASN1_ITEM_TEMPLATE_END(SIGN_TOOL_DESCR)
IMPLEMENT_ASN1_FUNCTIONS(SIGN_TOOL_DESCR)

namespace {

// Configuration names in slot order: index k is where v2i_SIGN_TOOL_DESCR stores that name's
// value, and so its position in the encoded sequence.
constexpr std::array<const char *, 4> kSignToolNames = {"signTool", "cATool", "signToolCert",
                                                        "cAToolCert"};
// Index k is the integer value stored for that name: "personal" is 0 and "remote_system" is 3.
constexpr std::array<const char *, 4> kIdKindNames = {"personal", "remote_cert", "remote_passport",
                                                      "remote_system"};

// Frees every string in the list and then the list.
void free_descr(SIGN_TOOL_DESCR *descr) {
  sk_ASN1_UTF8STRING_pop_free(descr, ASN1_UTF8STRING_free);
}

// A sign-tool error with the value's place in the configuration as its added data.
void sign_tool_error(int lib, int reason, const CONF_VALUE *value) {
  // Starts a new error record, attaches this file, line and function name, and sets the section,
  // name and value as added data, so the message shows where in the configuration the bad pair
  // came from.
  ERR_new();
  ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, "V2I_SIGN_TOOL_DESCR");
  ERR_set_error(lib, reason, "section:%s,name:%s,value:%s", value->section ? value->section : "",
                value->name ? value->name : "", value->value ? value->value : "");
}

// The toolkit's record of each method; the NIDs are found by identifier when they are added,
// since the toolkit numbers some of these objects at run time.
struct MethodEntry {
  const char *oid;
  // ext_nid starts at 0; add_methods fills it in before the record is handed to X509V3_EXT_add by
  // address, which is why the records live in static storage for the whole process.
  X509V3_EXT_METHOD method;
};

// The method record's operations take the value as void *; these pass it on typed.
STACK_OF(CONF_VALUE) *smime_i2v(const X509V3_EXT_METHOD *m, void *v, STACK_OF(CONF_VALUE) *l) {
  return i2v_SMIME_CAPS(m, static_cast<X509_ALGORS *>(v), l);
}
void *smime_v2i(const X509V3_EXT_METHOD *m, X509V3_CTX *c, STACK_OF(CONF_VALUE) *l) {
  return v2i_SMIME_CAPS(m, c, l);
}
char *utf8_i2s(const X509V3_EXT_METHOD *m, void *v) {
  // i2s_ASN1_UTF8STRING and s2i_ASN1_UTF8STRING take a non-const method pointer, so const is
  // dropped here.
  return i2s_ASN1_UTF8STRING(const_cast<X509V3_EXT_METHOD *>(m), static_cast<ASN1_UTF8STRING *>(v));
}
void *utf8_s2i(const X509V3_EXT_METHOD *m, X509V3_CTX *c, const char *text) {
  return s2i_ASN1_UTF8STRING(const_cast<X509V3_EXT_METHOD *>(m), c, text);
}
STACK_OF(CONF_VALUE) *tool_i2v(const X509V3_EXT_METHOD *m, void *v, STACK_OF(CONF_VALUE) *l) {
  return i2v_SIGN_TOOL_DESCR(m, static_cast<SIGN_TOOL_DESCR *>(v), l);
}
void *tool_v2i(const X509V3_EXT_METHOD *m, X509V3_CTX *c, STACK_OF(CONF_VALUE) *l) {
  return v2i_SIGN_TOOL_DESCR(m, c, l);
}
int idkind_i2r(const X509V3_EXT_METHOD *m, void *v, BIO *out, int indent) {
  return i2r_idkind(m, static_cast<ASN1_INTEGER *>(v), out, indent);
}
void *idkind_r2i(const X509V3_EXT_METHOD *m, X509V3_CTX *c, const char *text) {
  return r2i_idkind(m, c, text);
}

// Field order follows X509V3_EXT_METHOD: nid, flags, ASN.1 item, new, free, d2i, i2d, i2s, s2i,
// i2v, v2i, i2r, r2i, user data. Each record names an ASN.1 item, which supplies the encoding, so
// only the text operations are set.
MethodEntry g_methods[] = {
    {"1.2.840.113549.1.9.15",
     {0, X509V3_EXT_MULTILINE, ASN1_ITEM_ref(X509_ALGORS), nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, smime_i2v, smime_v2i, nullptr, nullptr, nullptr}},
    {"1.2.643.100.111",
     {0, 0, ASN1_ITEM_ref(ASN1_UTF8STRING), nullptr, nullptr, nullptr, nullptr, utf8_i2s, utf8_s2i,
      nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"1.2.643.100.112",
     {0, X509V3_EXT_MULTILINE, ASN1_ITEM_ref(SIGN_TOOL_DESCR), nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, tool_i2v, tool_v2i, nullptr, nullptr, nullptr}},
    {"1.2.643.100.114",
     {0, 0, ASN1_ITEM_ref(ASN1_INTEGER), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, idkind_i2r, idkind_r2i, nullptr}},
};

// Result of add_methods, read by vey_add_russian_extensions on every call.
int g_added = 0;

void add_methods() {
  bool ok = true;
  for (MethodEntry &entry : g_methods) {
    // A no_name of 1 makes OBJ_txt2obj accept only the dotted form; the NID is found only if
    // vey_add_gost_objects or OpenSSL already knows the object.
    vorn::UniquePtr<ASN1_OBJECT> obj(OBJ_txt2obj(entry.oid, 1));
    int nid = obj ? OBJ_obj2nid(obj.get()) : NID_undef;
    if (nid == NID_undef) {
      ok = false;
      continue;
    }
    // An extension that already has a method keeps it, and skipping it does not count as a
    // failure.
    if (X509V3_EXT_get_nid(nid) != nullptr) continue;
    entry.method.ext_nid = nid;
    // The add runs before the && so that every later entry is still added after an earlier one
    // failed.
    ok = X509V3_EXT_add(&entry.method) == 1 && ok;
  }
  g_added = ok ? 1 : 0;
}

}  // namespace

int vey_add_russian_extensions(void) {
  static CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
  // The GOST objects must be in place before add_methods looks up NIDs. When that step fails,
  // run_once is never reached, so a later call can still try again; once run_once has completed,
  // every call returns the same g_added.
  if (!vey_add_gost_objects() || !CRYPTO_THREAD_run_once(&once, add_methods)) return 0;
  return g_added;
}

char *copy_str(const unsigned char *bytes, int length) {
  // For a zero-length string this also returns null, so callers treat null as "no text".
  if (bytes == nullptr || length < 1) return nullptr;
  // One byte beyond length for the terminator: 5 bytes give a 6-byte buffer.
  char *copy = static_cast<char *>(OPENSSL_malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

SIGN_TOOL_DESCR *v2i_SIGN_TOOL_DESCR(const X509V3_EXT_METHOD *, X509V3_CTX *,
                                     STACK_OF(CONF_VALUE) *values) {
  // Each name has its fixed slot and fills it once: the order of the values never changes the
  // encoding, and a repeated or missing name leaves the slots not exactly filled.
  std::array<vorn::UniquePtr<ASN1_UTF8STRING>, 4> slots;
  int count = sk_CONF_VALUE_num(values);
  bool repeated = false;
  for (int i = 0; i < count; ++i) {
    const CONF_VALUE *value = sk_CONF_VALUE_value(values, i);
    // kSignToolNames.size() marks "no name matched".
    size_t slot = kSignToolNames.size();
    for (size_t k = 0; k < kSignToolNames.size(); ++k)
      if (value->name != nullptr && std::strcmp(value->name, kSignToolNames[k]) == 0) slot = k;
    if (slot == kSignToolNames.size()) {
      sign_tool_error(ERR_LIB_X509V3, X509V3_R_INVALID_NAME, value);
      return nullptr;
    }
    if (value->value == nullptr || value->value[0] == '\0') {
      sign_tool_error(vey_ERR_lib(), VEY_R_EMPTY_VALUE, value);
      return nullptr;
    }
    // A repeated name keeps its first value and drops the later one. The loop goes on, so a later
    // unknown name or empty value still gets its own error, and the repeat is reported once every
    // pair has been checked.
    if (slots[slot]) {
      repeated = true;
      continue;
    }
    slots[slot].reset(ASN1_UTF8STRING_new());
    if (!slots[slot] || !ASN1_STRING_set(slots[slot].get(), value->value,
                                         static_cast<int>(std::strlen(value->value)))) {
      ERR_raise(ERR_LIB_X509V3, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
  }
  bool complete = !repeated;
  // Fails if any of the four slots stayed empty or any name appeared twice.
  for (const vorn::UniquePtr<ASN1_UTF8STRING> &s : slots) complete = complete && s;
  if (!complete) {
    VEYerr(VEY_F_V2I_SIGN_TOOL_DESCR, VEY_R_INVALID_STRINGS_NUMBER);
    return nullptr;
  }
  SIGN_TOOL_DESCR *descr = sk_ASN1_UTF8STRING_new_null();
  if (descr == nullptr) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  for (vorn::UniquePtr<ASN1_UTF8STRING> &s : slots) {
    // If the push fails, s still owns its string and the slots not yet reached still own theirs,
    // so only the list and what it already holds need freeing.
    if (!sk_ASN1_UTF8STRING_push(descr, s.get())) {
      ERR_raise(ERR_LIB_X509V3, ERR_R_MALLOC_FAILURE);
      free_descr(descr);
      return nullptr;
    }
    s.release();  // the list owns it now
  }
  return descr;
}

STACK_OF(CONF_VALUE) *i2v_SIGN_TOOL_DESCR(const X509V3_EXT_METHOD *, SIGN_TOOL_DESCR *descr,
                                          STACK_OF(CONF_VALUE) *values) {
  // X509V3_add_value creates the list when out is null and appends when it is not.
  STACK_OF(CONF_VALUE) *out = values;
  for (int i = 0; i < sk_ASN1_UTF8STRING_num(descr); ++i) {
    const ASN1_UTF8STRING *s = sk_ASN1_UTF8STRING_value(descr, i);
    vorn::UniquePtr<char> text(copy_str(ASN1_STRING_get0_data(s), ASN1_STRING_length(s)));
    // A zero-length string, or a copy that could not be allocated, is listed as an empty value
    // instead of being skipped, so positions still match the sequence.
    if (!X509V3_add_value(nullptr, text ? text.get() : "", &out)) return nullptr;
  }
  // An empty descr with no list given yields an empty new list, not null, which callers would read
  // as failure.
  return out != nullptr ? out : sk_CONF_VALUE_new_null();
}

X509_ALGORS *v2i_SMIME_CAPS(const X509V3_EXT_METHOD *, X509V3_CTX *, STACK_OF(CONF_VALUE) *values) {
  vorn::UniquePtr<X509_ALGORS> caps(sk_X509_ALGOR_new_null());
  if (!caps) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  for (int i = 0; i < sk_CONF_VALUE_num(values); ++i) {
    const CONF_VALUE *value = sk_CONF_VALUE_value(values, i);
    // A no_name of 0 accepts a short name, a long name or a dotted identifier.
    vorn::UniquePtr<ASN1_OBJECT> obj(value->name != nullptr ? OBJ_txt2obj(value->name, 0)
                                                            : nullptr);
    if (!obj) {
      ERR_raise_data(ERR_LIB_X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER, "name=%s",
                     value->name ? value->name : "");
      return nullptr;
    }
    vorn::UniquePtr<X509_ALGOR> alg(X509_ALGOR_new());
    // V_ASN1_UNDEF leaves the parameters out of the encoding entirely, instead of writing a NULL.
    if (!alg || !X509_ALGOR_set0(alg.get(), obj.get(), V_ASN1_UNDEF, nullptr)) {
      ERR_raise(ERR_LIB_X509V3, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    // Released only after X509_ALGOR_set0 succeeded; if it failed, obj still frees the object.
    obj.release();  // the algorithm identifier holds it now
    if (!sk_X509_ALGOR_push(caps.get(), alg.get())) {
      ERR_raise(ERR_LIB_X509V3, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    alg.release();
  }
  return caps.release();
}

STACK_OF(CONF_VALUE) *i2v_SMIME_CAPS(const X509V3_EXT_METHOD *, X509_ALGORS *caps,
                                     STACK_OF(CONF_VALUE) *values) {
  STACK_OF(CONF_VALUE) *out = values;
  for (int i = 0; i < sk_X509_ALGOR_num(caps); ++i) {
    const ASN1_OBJECT *obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, sk_X509_ALGOR_value(caps, i));
    char dotted[128];
    char name[128];
    // A no_name of 1 forces the dotted form; a failed conversion leaves an empty string instead of
    // leftover bytes.
    if (OBJ_obj2txt(dotted, sizeof dotted, obj, 1) <= 0) dotted[0] = '\0';
    if (OBJ_obj2txt(name, sizeof name, obj, 0) <= 0) name[0] = '\0';
    // A known object has its long name; an unknown one prints its dotted form there too.
    int nid = OBJ_obj2nid(obj);
    const char *ln = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
    char text[300];
    // Each part is at most 127 characters, so "%s (%s)" needs at most 127 + 2 + 127 + 1 + 1 = 258
    // bytes, which fits in 300.
    std::snprintf(text, sizeof text, "%s (%s)", ln != nullptr ? ln : dotted, dotted);
    if (!X509V3_add_value(nullptr, text, &out)) return nullptr;
  }
  return out != nullptr ? out : sk_CONF_VALUE_new_null();
}

ASN1_INTEGER *r2i_idkind(const X509V3_EXT_METHOD *, X509V3_CTX *, const char *text) {
  if (text == nullptr) return nullptr;
  for (size_t k = 0; k < kIdKindNames.size(); ++k) {
    if (std::strcmp(text, kIdKindNames[k]) != 0) continue;
    vorn::UniquePtr<ASN1_INTEGER> kind(ASN1_INTEGER_new());
    // The index k becomes the stored value, so "remote_cert" gives 1.
    if (!kind || !ASN1_INTEGER_set(kind.get(), static_cast<long>(k))) return nullptr;
    return kind.release();
  }
  return nullptr;
}

int i2r_idkind(const X509V3_EXT_METHOD *, ASN1_INTEGER *kind, BIO *out, int indent) {
  int64_t value = -1;
  // Known only when the integer converts to int64 and lies in 0 to 3; a negative or larger value
  // falls through to the unknown forms.
  bool known = ASN1_INTEGER_get_int64(&value, kind) == 1 && value >= 0 &&
               value < static_cast<int64_t>(kIdKindNames.size());
  char unknown[48];
  const char *text = unknown;
  if (known) {
    text = kIdKindNames[static_cast<size_t>(value)];
  } else if (ASN1_INTEGER_get_int64(&value, kind) == 1) {
    std::snprintf(unknown, sizeof unknown, "<Unknown:%lld>", static_cast<long long>(value));
  } else {
    std::snprintf(unknown, sizeof unknown, "<Unknown:?>");
  }
  // The width is indent * 2 and the text is right-aligned: indent 5 gives a width of 10, so
  // "personal" gets two leading spaces; text longer than the width is printed unpadded. The result
  // of BIO_printf is not checked, and 1 is always returned.
  BIO_printf(out, "%*s", indent * 2, text);
  return 1;
}
