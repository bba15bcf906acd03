// The toolkit's one-line string and name printers with one change to stock OpenSSL: the text is
// UTF-8 also when no UTF-8 conversion flag is given. A character above U+00FF is written as its
// UTF-8 bytes instead of a \U or \W escape, and one from U+0080 to U+00FF that is not escaped
// (no ASN1_STRFLGS_ESC_MSB) as its two UTF-8 bytes instead of one raw byte, which would be valid
// in no encoding the text is recoded from. Every other rule (escapes, quoting, dumps, separators,
// field names) is that of X509_NAME_print_ex and ASN1_STRING_print_ex.
#include <cstdio>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "base/owner.h"
#include "toolkit/toolkit.h"

namespace {

// Character classes of the printable ASCII range, as the escaping rules need them.
enum : unsigned {
  kEsc2253 = ASN1_STRFLGS_ESC_2253,      // escaped with a backslash under RFC 2253
  kEscCtrl = ASN1_STRFLGS_ESC_CTRL,      // control character
  kNoEscQuote = ASN1_STRFLGS_ESC_QUOTE,  // needs no backslash inside quotes
  kFirstEsc2253 = 0x20,                  // escaped when first
  kLastEsc2253 = 0x40,                   // escaped when last
  kEsc2254 = ASN1_STRFLGS_ESC_2254,      // written as \XX under RFC 2254
};
constexpr unsigned kBackslashEscape = kEsc2253 | kFirstEsc2253 | kLastEsc2253;
constexpr unsigned long kEscapeFlags = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                       ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_QUOTE |
                                       ASN1_STRFLGS_ESC_2254;
constexpr int kConvertToUtf8 = 8;  // added to a character width: write characters as UTF-8
constexpr int kWidthMask = 7;

constexpr unsigned char_class(unsigned char c) {
  unsigned t = 0;
  if (c < 32 || c > 126) t |= kEscCtrl;
  switch (c) {
    case ' ':
      t |= kNoEscQuote | kFirstEsc2253 | kLastEsc2253;
      break;
    case '#':
      t |= kNoEscQuote | kFirstEsc2253;
      break;
    case ',':
    case '+':
    case '<':
    case '>':
    case ';':
      t |= kNoEscQuote | kEsc2253;
      break;
    case '"':
      t |= kEsc2253;
      break;
    case '\\':
      t |= kEsc2253 | kEsc2254;
      break;
    case 0:
    case '(':
    case ')':
    case '*':
      t |= kEsc2254;
      break;
    default:
      break;
  }
  return t;
}

// Where the text goes: a BIO, or nowhere when only its length is wanted.
struct Sink {
  BIO *bio;
  bool put(const void *data, int len) const {
    return bio == nullptr || BIO_write(bio, data, len) == len;
  }
};

// Width in bytes of one character of a string type: 0 for UTF-8, -1 for types that are dumped.
int type_width(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
      return 0;
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_ISO64STRING:
      return 1;
    case V_ASN1_UNIVERSALSTRING:
      return 4;
    case V_ASN1_BMPSTRING:
      return 2;
    default:
      return -1;
  }
}

// Writes one character of at most 255 with the escapes |flags| ask for. Returns the bytes
// written (or that would be), -1 on a write failure.
int put_escaped_byte(unsigned char c, unsigned flags, bool *quotes, const Sink &out) {
  unsigned cls = c > 0x7f ? (flags & ASN1_STRFLGS_ESC_MSB) : (char_class(c) & flags);
  if (cls & kBackslashEscape) {
    if (cls & ASN1_STRFLGS_ESC_QUOTE) {
      if (quotes != nullptr) *quotes = true;
      return out.put(&c, 1) ? 1 : -1;
    }
    char pair[2] = {'\\', static_cast<char>(c)};
    return out.put(pair, 2) ? 2 : -1;
  }
  if (cls & (ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_2254)) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "\\%02X", c);
    return out.put(hex, 3) ? 3 : -1;
  }
  if (c == '\\' && (flags & kEscapeFlags)) return out.put("\\\\", 2) ? 2 : -1;
  return out.put(&c, 1) ? 1 : -1;
}

// Writes the UTF-8 bytes of |c|, each through the byte escapes; falls back to the \U or \W
// escape for a value that has no UTF-8 form (a surrogate, or beyond U+10FFFF).
int put_character(unsigned long c, unsigned flags, bool *quotes, const Sink &out) {
  if (c <= 0xff) return put_escaped_byte(static_cast<unsigned char>(c), flags, quotes, out);
  unsigned char utf8[6];
  int n = UTF8_putc(utf8, sizeof utf8, c);
  if (n <= 0) {
    if (c > 0xffffffffUL) return -1;
    char text[16];
    int len = c > 0xffff ? std::snprintf(text, sizeof text, "\\W%08lX", c)
                         : std::snprintf(text, sizeof text, "\\U%04lX", c);
    return out.put(text, len) ? len : -1;
  }
  int written = 0;
  for (int i = 0; i < n; ++i) {
    int len = put_escaped_byte(utf8[i], flags, quotes, out);
    if (len < 0) return -1;
    written += len;
  }
  return written;
}

int put_buffer(const unsigned char *buf, int buflen, int type, unsigned flags, bool *quotes,
               const Sink &out) {
  int width = type & kWidthMask;
  if ((width == 4 && (buflen & 3)) || (width == 2 && (buflen & 1))) return -1;
  const unsigned char *p = buf;
  const unsigned char *end = buf + buflen;
  int remaining = buflen;
  int written = 0;
  while (p != end) {
    unsigned position =
        (p == buf && (flags & ASN1_STRFLGS_ESC_2253)) ? static_cast<unsigned>(kFirstEsc2253) : 0u;
    unsigned long c = 0;
    switch (width) {
      case 4:
        c = (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
            (static_cast<unsigned long>(p[2]) << 8) | p[3];
        p += 4;
        break;
      case 2:
        c = (static_cast<unsigned long>(p[0]) << 8) | p[1];
        p += 2;
        break;
      case 1:
        c = *p++;
        break;
      case 0: {
        int n = UTF8_getc(p, remaining, &c);
        if (n < 0) return -1;
        remaining -= n;
        p += n;
        break;
      }
      default:
        return -1;
    }
    if (p == end && (flags & ASN1_STRFLGS_ESC_2253)) position = static_cast<unsigned>(kLastEsc2253);
    int len;
    if ((type & kConvertToUtf8) && c <= 0xff) {
      unsigned char utf8[2];
      int n = UTF8_putc(utf8, sizeof utf8, c);
      len = 0;
      for (int i = 0; i < n; ++i) {
        int one = put_escaped_byte(utf8[i], flags | position, quotes, out);
        if (one < 0) return -1;
        len += one;
      }
    } else {
      // Above U+00FF the text is UTF-8 with or without the conversion flag; a value without a
      // UTF-8 form keeps its escape rather than vanishing from the text.
      len = put_character(c, flags | position, quotes, out);
    }
    if (len < 0) return -1;
    written += len;
  }
  return written;
}

int put_hex(const unsigned char *buf, int len, const Sink &out) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < len; ++i) {
    char pair[2] = {digits[buf[i] >> 4], digits[buf[i] & 15]};
    if (!out.put(pair, 2)) return -1;
  }
  return len * 2;
}

int put_dump(unsigned long flags, const ASN1_STRING *str, const Sink &out) {
  if (!out.put("#", 1)) return -1;
  if (!(flags & ASN1_STRFLGS_DUMP_DER)) {
    int len = put_hex(str->data, str->length, out);
    return len < 0 ? -1 : len + 1;
  }
  ASN1_TYPE t;
  t.type = str->type;
  t.value.ptr = reinterpret_cast<char *>(const_cast<ASN1_STRING *>(str));
  unsigned char *raw = nullptr;
  int der_len = i2d_ASN1_TYPE(&t, &raw);
  vorn::UniquePtr<unsigned char> der(raw);
  if (der_len <= 0) return -1;
  int len = put_hex(der.get(), der_len, out);
  return len < 0 ? -1 : len + 1;
}

int print_string(const Sink &out, unsigned long flags, const ASN1_STRING *str) {
  unsigned escapes = static_cast<unsigned>(flags & kEscapeFlags);
  int type = str->type;
  int written = 0;
  if (flags & ASN1_STRFLGS_SHOW_TYPE) {
    const char *tag = ASN1_tag2str(type);
    int len = static_cast<int>(std::strlen(tag));
    if (!out.put(tag, len) || !out.put(":", 1)) return -1;
    written += len + 1;
  }
  if (flags & ASN1_STRFLGS_DUMP_ALL) {
    type = -1;
  } else if (flags & ASN1_STRFLGS_IGNORE_TYPE) {
    type = 1;
  } else {
    type = type > 0 && type < 31 ? type_width(type) : -1;
    if (type == -1 && !(flags & ASN1_STRFLGS_DUMP_UNKNOWN)) type = 1;
  }
  if (type == -1) {
    int len = put_dump(flags, str, out);
    return len < 0 ? -1 : written + len;
  }
  if (flags & ASN1_STRFLGS_UTF8_CONVERT) {
    // A UTF-8 string is already in the wanted form: its bytes are taken one by one.
    type = type == 0 ? 1 : type | kConvertToUtf8;
  } else if (!(flags & ASN1_STRFLGS_ESC_MSB)) {
    // Unescaped characters up to U+00FF go out as UTF-8 as well; a UTF-8 string is still decoded,
    // so that a malformed one is refused rather than copied.
    type |= kConvertToUtf8;
  }
  bool quotes = false;
  int len = put_buffer(str->data, str->length, type, escapes, &quotes, Sink{nullptr});
  if (len < 0) return -1;
  written += len + (quotes ? 2 : 0);
  if (out.bio == nullptr) return written;
  if (quotes && !out.put("\"", 1)) return -1;
  if (put_buffer(str->data, str->length, type, escapes, nullptr, out) < 0) return -1;
  if (quotes && !out.put("\"", 1)) return -1;
  return written;
}

bool put_indent(const Sink &out, int indent) {
  for (int i = 0; i < indent; ++i)
    if (!out.put(" ", 1)) return false;
  return true;
}

constexpr int kShortNameWidth = 10;
constexpr int kLongNameWidth = 25;

int print_name(const Sink &out, const X509_NAME *name, int indent, unsigned long flags) {
  if (indent < 0) indent = 0;
  int written = indent;
  if (!put_indent(out, indent)) return -1;
  const char *sep_dn;
  const char *sep_mv;
  switch (flags & XN_FLAG_SEP_MASK) {
    case XN_FLAG_SEP_MULTILINE:
      sep_dn = "\n";
      sep_mv = " + ";
      break;
    case XN_FLAG_SEP_COMMA_PLUS:
      sep_dn = ",";
      sep_mv = "+";
      indent = 0;
      break;
    case XN_FLAG_SEP_CPLUS_SPC:
      sep_dn = ", ";
      sep_mv = " + ";
      indent = 0;
      break;
    case XN_FLAG_SEP_SPLUS_SPC:
      sep_dn = "; ";
      sep_mv = " + ";
      indent = 0;
      break;
    default:
      return -1;
  }
  const char *sep_eq = (flags & XN_FLAG_SPC_EQ) ? " = " : "=";
  const int sep_dn_len = static_cast<int>(std::strlen(sep_dn));
  const int sep_mv_len = static_cast<int>(std::strlen(sep_mv));
  const int sep_eq_len = static_cast<int>(std::strlen(sep_eq));
  const unsigned long fn_opt = flags & XN_FLAG_FN_MASK;

  int count = X509_NAME_entry_count(name);
  int previous_set = -1;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY *entry =
        X509_NAME_get_entry(name, (flags & XN_FLAG_DN_REV) ? count - i - 1 : i);
    if (previous_set != -1) {
      if (previous_set == X509_NAME_ENTRY_set(entry)) {
        if (!out.put(sep_mv, sep_mv_len)) return -1;
        written += sep_mv_len;
      } else {
        if (!out.put(sep_dn, sep_dn_len) || !put_indent(out, indent)) return -1;
        written += sep_dn_len + indent;
      }
    }
    previous_set = X509_NAME_ENTRY_set(entry);
    const ASN1_OBJECT *field = X509_NAME_ENTRY_get_object(entry);
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
    int field_nid = OBJ_obj2nid(field);
    if (fn_opt != XN_FLAG_FN_NONE) {
      char oid[80];
      const char *label;
      int width = 0;
      if (fn_opt == XN_FLAG_FN_OID || field_nid == NID_undef) {
        OBJ_obj2txt(oid, sizeof oid, field, 1);
        label = oid;
      } else if (fn_opt == XN_FLAG_FN_SN) {
        width = kShortNameWidth;
        label = OBJ_nid2sn(field_nid);
      } else if (fn_opt == XN_FLAG_FN_LN) {
        width = kLongNameWidth;
        label = OBJ_nid2ln(field_nid);
      } else {
        label = "";
      }
      int label_len = static_cast<int>(std::strlen(label));
      if (!out.put(label, label_len)) return -1;
      if (label_len < width && (flags & XN_FLAG_FN_ALIGN)) {
        if (!put_indent(out, width - label_len)) return -1;
        written += width - label_len;
      }
      if (!out.put(sep_eq, sep_eq_len)) return -1;
      written += label_len + sep_eq_len;
    }
    unsigned long dump = (field_nid == NID_undef && (flags & XN_FLAG_DUMP_UNKNOWN_FIELDS))
                             ? ASN1_STRFLGS_DUMP_ALL
                             : 0;
    int len = print_string(out, flags | dump, value);
    if (len < 0) return -1;
    written += len;
  }
  return written;
}

}  // namespace

int vey_ASN1_STRING_print_ex(BIO *out, const ASN1_STRING *str, unsigned long flags) {
  if (str == nullptr) return -1;
  return print_string(Sink{out}, flags, str);
}

int vey_X509_NAME_print_ex(BIO *out, const X509_NAME *name, int indent, unsigned long flags) {
  if (name == nullptr) return -1;
  if (flags == XN_FLAG_COMPAT) return X509_NAME_print(out, name, indent);
  return print_name(Sink{out}, name, indent, flags);
}
