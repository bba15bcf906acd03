// Certificate ids and names: the SHA-1 id texts of a certificate, the subject-name text the
// provider prints for it, the check of a recipient id, and the recoding between encodings.
#include "ssf/names/names.h"

#include <iconv.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/owner.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/interface/interface.h"
#include "ssf/ssf.h"
#include "toolkit/toolkit.h"

namespace {

// The largest result recode hands back, the size of its callers' buffers.
constexpr int kRecodeLimit = 10240;

// Two lowercase digits per byte, high nibble first. For bytes {0xAB, 0x01} this gives "ab 01" with
// blanks and "ab01" without.
std::string hex_id(const unsigned char *md, unsigned int n, bool blanks) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < n; ++i) {
    if (blanks && i > 0) text += ' ';
    text += digits[md[i] >> 4];
    text += digits[md[i] & 15];
  }
  return text;
}

bool sha1_of(X509 *cert, unsigned char *md, unsigned int *n) {
  // X509_digest returns 1 on success and writes the digest length, 20 for SHA-1, into n.
  return cert != nullptr && X509_digest(cert, EVP_sha1(), md, n) == 1;
}

char *copy_text(const std::string &text) {
  // The result comes from OPENSSL_malloc, so callers release it with OPENSSL_free. On allocation
  // failure it is null.
  auto *copy = static_cast<char *>(OPENSSL_malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

char *calc_sha1id(X509 *cert) {
  static const char fn[] = "calc_sha1id";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A null certificate or failed digest gives null rather than an empty text.
  if (!sha1_of(cert, md, &n)) return nullptr;
  std::string text = hex_id(md, n, true);
  dbg("%s() : sha1 = '%s'", fn, text.c_str());
  return copy_text(text);
}

int compare_sha1id_and_rcpid(X509 *cert, const char *id) {
  static const char fn[] = "compare_sha1id_and_rcpid";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (id == nullptr || !sha1_of(cert, md, &n)) return 1;
  std::string spaced = hex_id(md, n, true);
  std::string plain = hex_id(md, n, false);
  log_write("%s() : sha1 = '%s'", fn, spaced.c_str());
  dbg("%s() : sha1 = '%s', rcp_id = '%s'", fn, spaced.c_str(), id);
  dbg("%s() : sha1_2 = '%s', rcp_id = '%s'", fn, plain.c_str(), id);
  // Equality is exact and case-sensitive against lowercase digits. "ab 01" or "ab01" matches,
  // while "AB01" or "ab  01" gives 1. It also gives 1 when no digest can be made.
  return (spaced == id || plain == id) ? 0 : 1;
}

int is_str_hex(const char *text, int length) {
  static const char fn[] = "is_str_hex";
  // A null text passes only when nothing is to be read.
  if (text == nullptr) return length < 1 ? 1 : 0;
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    // Hex digits of either case and spaces pass. "ab 01" gives 1; "ab:01" logs the colon and gives
    // 0.
    if (xdigit_to_num(static_cast<unsigned char>(c)) < 0 && c != ' ') {
      log_write("%s() 0: bad symbol '%c' found in '%s'", fn, c, text);
      return 0;
    }
  }
  return 1;
}

int check_sig_rcp_id(const SigRcpSsfInformation *record) {
  static const char fn[] = "check_sig_rcp_id";
  if (record == nullptr) return -1;
  const char *raw = record->strSigRcpId;
  auto length = static_cast<int32_t>(record->strSigRcpIdL);
  // Returns 1 for an acceptable id and -1 otherwise. A null id is acceptable only with length 0.
  if (raw == nullptr) return length == 0 ? 1 : -1;
  std::string shown(raw, static_cast<size_t>(length));
  // Anything that is not a hex id is checked as a subject name.
  if (is_str_hex(raw, length)) {
    log_write("%s() : SHA1 ID is good", fn);
    return 1;
  }
  for (int32_t i = 0; i < length; ++i) {
    // Bytes below 0x20 are rejected before the text is parsed as a name.
    if (static_cast<unsigned char>(raw[i]) < 0x20) {
      log_err("%s() 1: bad symbol '%c' found in '%s'", fn, raw[i], shown.c_str());
      return -1;
    }
  }
  vorn::UniquePtr<char> copy(get_sz_string_from_sap_string(raw, length));
  if (!copy) {
    log_err("%s() 2 : get_sz_string_from_sap_string() failed", fn);
    return -1;
  }
  std::string_view rest(copy.get());
  // The name is read as short-name=value parts separated by ", ". For "CN=x, O=y", "CN" is looked
  // up, then "O", and with no further ", " the result is 1.
  while (!rest.empty()) {
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      log_err("%s() 3 : '=' not found in '%s'", fn, std::string(rest).c_str());
      log_err("%s() 5 : non-interpreted remainder: '%s'", fn, std::string(rest).c_str());
      return -1;
    }
    std::string sn(rest.substr(0, eq));
    // The mark lets the lookup's error-queue entries be discarded, so a failed lookup leaves the
    // queue as it was.
    ERR_set_mark();
    int nid = OBJ_sn2nid(sn.c_str());
    ERR_pop_to_mark();
    if (nid == NID_undef) {
      log_err("%s() 4 : OBJ_sn2nid( '%s' ) returned NID_undef", fn, sn.c_str());
      log_err("%s() 5 : non-interpreted remainder: '%s'", fn, std::string(rest).c_str());
      return -1;
    }
    // Only the short name is checked; the value runs up to the next ", ".
    size_t next = rest.find(", ", eq + 1);
    if (next == std::string_view::npos) return 1;
    rest.remove_prefix(next + 2);
  }
  return 1;
}

int recode(const char *from, const char *to, const char *input, int length, char *output) {
  // Returns the byte count written, -1 for no input, -4 when the converter cannot be opened, -5
  // when conversion fails or the result exceeds kRecodeLimit, and -6 when closing fails.
  if (input == nullptr || length < 1) return -1;
  std::vector<char> in(input, input + length);
  // The scratch buffer allows three output bytes per input byte: 4 input bytes get 12.
  size_t capacity = static_cast<size_t>(length) * 3;
  std::vector<char> out(capacity);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "iconv_open ERROR: %s\n", std::strerror(errno));
    return -4;
  }
  char *src = in.data();
  size_t src_left = in.size();
  char *dst = out.data();
  size_t dst_left = capacity;
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  bool failed = rc == static_cast<size_t>(-1);
  if (failed) std::fprintf(stderr, "iconv ERROR: %s\n", std::strerror(errno));
  if (!failed) {
    // Flush a stateful encoding's shift sequence.
    failed = iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1);
  }
  if (iconv_close(cd) != 0) {
    std::fprintf(stderr, "iconv_close ERROR: %s\n", std::strerror(errno));
    return -6;
  }
  size_t produced = capacity - dst_left;
  if (failed || produced > static_cast<size_t>(kRecodeLimit)) return -5;
  // A null output only measures. Otherwise output must hold up to kRecodeLimit bytes, and no
  // terminator is written.
  if (output != nullptr) std::memcpy(output, out.data(), produced);
  return static_cast<int>(produced);
}

extern "C" {

VORN_EXPORT char *vey_x509_get_name_from_X509(X509 *cert) {
  static const char fn[] = "vey_x509_get_name_from_X509";
  if (cert == nullptr) {
    log_err("%s() 1 : x509 is NULL", fn);
    return nullptr;
  }
  vorn::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio) return nullptr;
  // DN_REV prints the RDNs in reverse order, and SEP_CPLUS_SPC separates them with ", ", the
  // layout check_sig_rcp_id parses.
  if (vey_X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                             XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV) < 0)
    return nullptr;
  char *data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  std::string utf8(data != nullptr && n > 0 ? std::string(data, static_cast<size_t>(n))
                                            : std::string());
  if (!utf8.empty() && utf8.size() <= static_cast<size_t>(kRecodeLimit)) {
    // The buffer matches recode's own three-times capacity, so any result recode returns fits.
    std::vector<char> out(utf8.size() * 3);
    int m =
        recode("UTF-8", server_encoding, utf8.data(), static_cast<int>(utf8.size()), out.data());
    if (m >= 0) return copy_text(std::string(out.data(), static_cast<size_t>(m)));
  }
  // This is reached only when recoding is skipped or fails. The UTF-8 text is then returned
  // unchanged.
  log_write("%s() : failed to recode '%s' from 'UTF-8' to '%s'", fn, utf8.c_str(), server_encoding);
  return copy_text(utf8);
}

VORN_EXPORT int xdigit_to_num(int c) {
  // 'c' gives 12, '7' gives 7, and 'G' gives -1.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

VORN_EXPORT char *from_unicode(const char *text, int length, const char *to) {
  static const char fn[] = "from_unicode";
  iconv_t cd = iconv_open(to != nullptr ? to : "", "UCS-2BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    log_err("%s() : veyiconv_open() failed", fn);
    // The result is still an allocated string, here empty, so callers free it the same way.
    return copy_text({});
  }
  std::string out;
  int i = 0;
  while (text != nullptr && i < length && out.size() < static_cast<size_t>(kRecodeLimit)) {
    // An escape is a backslash, 'U' and four hex digits, read as one big-endian UCS-2 unit. Any
    // other byte is copied unchanged.
    bool escape = text[i] == '\\' && i + 6 <= length && text[i + 1] == 'U';
    if (escape) {
      int v = 0;
      for (int k = 2; k < 6 && escape; ++k) {
        int d = xdigit_to_num(static_cast<unsigned char>(text[i + k]));
        escape = d >= 0;
        v = v * 16 + d;
      }
      if (escape) {
        // For "\U00e9", v is 0x00E9, giving bytes {0x00, 0xE9} for iconv.
        char in[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
        char produced[3];
        char *src = in;
        size_t src_left = 2;
        char *dst = produced;
        size_t dst_left = sizeof produced;
        // A character needing more than three output bytes fails here and ends the loop. The text
        // built so far is still returned.
        if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
          log_err("%s() : veyiconv() failed, symb_idx = %d", fn, i);
          break;
        }
        out.append(produced, sizeof produced - dst_left);
        i += 6;
        continue;
      }
    }
    out += text[i++];
  }
  iconv_close(cd);
  // The loop stops once kRecodeLimit is passed, but the last step may overshoot, so the text is
  // cut back to kRecodeLimit bytes.
  if (out.size() > static_cast<size_t>(kRecodeLimit)) out.resize(kRecodeLimit);
  return copy_text(out);
}

}  // extern "C"
