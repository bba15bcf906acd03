// Name tables, property answers, result texts and the small text helpers of the SSF interface.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/owner.h"
#include "ssf/config/trace.h"
#include "ssf/interface/interface.h"
#include "ssf/ssf.h"

namespace {

using enum Applies;

// The formats, in the order the "FORMATS" property lists them.
constexpr Format kFormats[] = {
    // name, signature type, signs, adds the ESS attribute, enhanced, ESS check, certValues
    {"PKCS7", kSignaturePkcs7, true, false, kNever, kNever, false},
    {"PKCS7_CADES", kSignatureCadesXlt1, true, true, kAlways, kNever, true},
    {"CADES_BES", kSignatureCadesBes, true, true, kNever, kAlways, false},
    {"CADES_XLT1", kSignatureCadesXlt1, true, true, kAlways, kNever, true},
    {"PKCS7_ANY", kSignatureAny, false, false, kWhenCarried, kWhenCarried, true},
    {"BASE64", kSignatureNone, false, false, kNever, kNever, false},
};

constexpr bool ask_the_same(const Format &a, const Format &b) {
  return a.signs == b.signs && a.adds_signing_certificate == b.adds_signing_certificate &&
         a.enhanced == b.enhanced && a.signing_certificate_check == b.signing_certificate_check &&
         a.certificate_from_values == b.certificate_from_values;
}
static_assert(std::ranges::all_of(kFormats,
                                  [](const Format &a) {
                                    return std::ranges::all_of(kFormats, [&a](const Format &b) {
                                      return a.signature_type != b.signature_type ||
                                             ask_the_same(a, b);
                                    });
                                  }),
              "formats of one signature type ask the same");
static_assert(std::ranges::any_of(kFormats,
                                  [](const Format &f) {
                                    return f.signature_type == kSignatureNone;
                                  }),
              "a type no format has asks what kSignatureNone asks");

struct HashEntry {
  std::string_view name;
  int identifier;
};
// The hash names, in the order the "HASHALGS" property lists them.
constexpr HashEntry kHashes[] = {
    {"GOST-R-34.11-94", 4},
    {"GOST-R-34.11-12-256", 7},
    {"GOST-R-34.11-12-512", 8},
    {"MD5", 5},
    {"SHA1", 6},
};

constexpr std::string_view kCipher = "GOST-28147-89";

// The names of a table joined by ';', as a property answer lists them.
template <const auto &kTable>
constexpr auto listed_names() {
  constexpr size_t kSize = [] {
    size_t size = 0;
    for (const auto &row : kTable) size += row.name.size() + 1;
    return size - 1;
  }();
  std::array<char, kSize> text{};
  size_t at = 0;
  for (const auto &row : kTable) {
    if (at != 0) text[at++] = ';';
    for (char c : row.name) text[at++] = c;
  }
  return text;
}
constexpr auto kFormatNames = listed_names<kFormats>();
constexpr auto kHashNames = listed_names<kHashes>();

struct Property {
  const char *name;
  std::string_view answer;
};
constexpr Property kProperties[] = {
    {"PROPERTIES", "FORMATS;HASHALGS;ENCRALGS;SSF_POPUPS"},
    {"SSF_POPUPS", "1"},
    {"FORMATS", {kFormatNames.data(), kFormatNames.size()}},
    {"HASHALGS", {kHashNames.data(), kHashNames.size()}},
    {"ENCRALGS", kCipher},
};

bool same(std::string_view name, const char *pointer, int32_t length) {
  return pointer != nullptr && length > 0 && static_cast<size_t>(length) == name.size() &&
         std::memcmp(pointer, name.data(), name.size()) == 0;
}

int fill_prop(std::string_view answer, unsigned char **out, int32_t *outL) {
  auto *buffer = static_cast<unsigned char *>(OPENSSL_malloc(answer.size()));
  if (buffer == nullptr) {
    log_err("%s() : OPENSSL_malloc( %d ) failed", "fill_prop", static_cast<int>(answer.size()));
    return SSF_API_NOMEMORY;
  }
  std::memcpy(buffer, answer.data(), answer.size());
  *out = buffer;
  *outL = static_cast<int32_t>(answer.size());
  return SSF_API_OK;
}

}  // namespace

const Format *find_format(const char *name, int32_t length) {
  for (const Format &f : kFormats)
    if (same(f.name, name, length)) return &f;
  return nullptr;
}

const Format &signature_format(SignatureType type) {
  for (const Format &f : kFormats)
    if (f.signature_type == type) return f;
  return signature_format(kSignatureNone);
}

int check_format(const char *name, int32_t length) {
  return find_format(name, length) != nullptr ? 1 : 0;
}

SignatureType get_signature_type(const char *name, int32_t length) {
  const Format *format = find_format(name, length);
  return format != nullptr ? format->signature_type : kSignatureNone;
}

bool is_enhanced_signature(const char *name, int32_t length) {
  return name != nullptr && length == 11 && std::memcmp(name, "PKCS7_CADES", 11) == 0;
}

int check_hash_alg(const char *name, int32_t length) {
  for (const HashEntry &h : kHashes)
    if (same(h.name, name, length)) return h.identifier;
  return 0;
}

int check_encr_alg(const char *name, int32_t length) { return same(kCipher, name, length) ? 1 : 0; }

char *get_sz_string_from_sap_string(const char *pointer, int32_t length) {
  static const char fn[] = "get_sz_string_from_sap_string";
  if (pointer == nullptr) {
    log_err("%s() 1 : Error: str = %p", fn, static_cast<const void *>(pointer));
    return nullptr;
  }
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  auto *copy = static_cast<char *>(OPENSSL_malloc(n + 1));
  if (copy == nullptr) {
    log_err("%s() 2 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(n + 1));
    print_veyssl_errors();
    return nullptr;
  }
  std::memcpy(copy, pointer, n);
  copy[n] = '\0';
  return copy;
}

bool cmp_cstr_sapstr(const char *text, const char *pointer, int32_t length) {
  if (text == nullptr || pointer == nullptr || length < 0) return false;
  size_t n = std::strlen(text);
  return n == static_cast<size_t>(length) && std::memcmp(text, pointer, n) == 0;
}

int ssf_query_properties(const char *name, int32_t length, unsigned char **out, int32_t *outL) {
  static const char fn[] = "ssf_query_properties";
  dbg("%s() begin", fn);
  int rc = SSF_API_NODATA;
  const Property *found = nullptr;
  for (const Property &p : kProperties)
    if (cmp_cstr_sapstr(p.name, name, length)) {
      found = &p;
      break;
    }
  if (found == nullptr) {
    vorn::UniquePtr<char> copy(get_sz_string_from_sap_string(name, length));
    log_err("%s() 1 : NO DATA (propname='%s')", fn, copy ? copy.get() : "<NULL>");
  } else {
    rc = fill_prop(found->answer, out, outL);
    if (rc == SSF_API_OK) dbg("%s() : '%s' property was acquired", fn, found->name);
  }
  dbg("%s() end, return code = %d", fn, rc);
  return rc;
}

extern "C" VORN_EXPORT const char *GetSignerErrorMessage(uint32_t code) {
#define VORN_RESULT_TEXT(name, value, text) \
  case value:                               \
    return text;
  switch (code) { SSF_RES_CODES(VORN_RESULT_TEXT, VORN_RESULT_TEXT) }
#undef VORN_RESULT_TEXT
  return "<Unknown error code>";
}
