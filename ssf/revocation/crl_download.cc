// CRL download: the process-wide timing list of distribution points, forwarding rules, the
// candidate order, and the libcurl transfer with its answer formats (DER, bare Base64, LDAP).
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/owner.h"
#include "base/regular_file.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/revocation/curl_owner.h"
#include "ssf/revocation/revocation.h"

namespace {

// Every distribution point ever seen, in first-seen order; never freed.
list_t *g_cdpList = nullptr;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The scheme of a URL ("http" of "http://..."), lower-cased; empty when there is none.
std::string url_scheme(const char *url) {
  const char *sep = std::strstr(url, "://");
  if (sep == nullptr) return {};
  return lower(std::string_view(url, static_cast<size_t>(sep - url)));
}

// Checks the protocol names reported by the running libcurl build, lower-cased. When libcurl
// reports no information, no protocol counts as known.
bool curl_knows_protocol(const std::string &name) {
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->protocols == nullptr) return false;
  for (const char *const *p = info->protocols; *p != nullptr; ++p) {
    if (lower(*p) == name) return true;
  }
  return false;
}

// The protocols a transfer may use, as a comma-separated list of names libcurl knows.
std::string allowed_protocols(const std::vector<std::string> &names, bool with_file) {
  // Lower-cases each name, drops empty names and duplicates, and drops names libcurl does not
  // know. For example, {"HTTP", "http", "ldap", "foo"} gives "http,ldap" when libcurl was built
  // with LDAP. With with_file false, "file" is dropped as well.
  std::string out;
  std::vector<std::string> seen;
  for (const std::string &raw : names) {
    std::string name = lower(raw);
    if (name.empty() || (!with_file && name == "file")) continue;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    if (!curl_knows_protocol(name)) continue;
    seen.push_back(name);
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

std::vector<std::string> protocol_names(const list_t *protocols) {
  std::vector<std::string> names;
  // Null elements are skipped, so the vector may be shorter than the list.
  for (list_node *n = list_first_it(protocols); n != nullptr; n = list_next_it(n)) {
    if (const char *p = static_cast<const char *>(list_get_element(n))) names.emplace_back(p);
  }
  return names;
}

// Whether the answer came from an LDAP server: the scheme of the last request, which after a
// redirect may differ from the URL's own.
bool answered_by_ldap(CURL *curl, const char *url) {
  // CURLINFO_SCHEME reports the scheme of the most recent request. The URL's own scheme is used
  // only when libcurl cannot tell.
  const char *scheme = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != nullptr)
    return lower(scheme).starts_with("ldap");
  return url_scheme(url).starts_with("ldap");
}

// The URL, the answer's buffer and the user agent, redirects within the allowed protocols and the
// bounds of the transfer. 0, or the libcurl code after a trace line.
int set_transfer(CURL *curl, const char *url, const std::vector<std::string> &protocols,
                 crl_download_buffer *buffer) {
  static const char fn[] = "InstallCRLFromServer";
  // Two lists are built: direct transfers may use "file" when it is named, but redirects never
  // can, because "file" is left out of the redirect list.
  const std::string all = allowed_protocols(protocols, true);
  const std::string redirect = allowed_protocols(protocols, false);
  CURLcode rc = CURLE_OK;
  if ((rc = curl_easy_setopt(curl, CURLOPT_URL, url)) != CURLE_OK) {
    log_err("%s() 6 : curl_easy_setopt() failed, code = %d", fn, rc);
    return rc;
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteMemoryCallback)) != CURLE_OK) {
    log_err("%s() 7 : curl_easy_setopt() failed, code = %d", fn, rc);
    return rc;
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_WRITEDATA, buffer)) != CURLE_OK) {
    log_err("%s() 8 : curl_easy_setopt() failed, code = %d", fn, rc);
    return rc;
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0")) != CURLE_OK) {
    log_err("%s() 9 : curl_easy_setopt() failed, code = %d", fn, rc);
    return rc;
  }
  // Redirects are followed only when at least one protocol remains for them.
  if ((rc = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirect.empty() ? 0L : 1L)) !=
      CURLE_OK) {
    log_err("%s() 10 : curl_easy_setopt() failed, code = %d", fn, rc);
    return rc;
  }
  // The chain stops at the first failing call, and rc keeps that call's code. When all is empty,
  // no call runs and rc is still CURLE_OK, so the next step substitutes CURLE_UNSUPPORTED_PROTOCOL
  // to make the result nonzero. The redirect list is set only when redirects are followed.
  if (all.empty() ||
      (rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, all.c_str())) != CURLE_OK ||
      (!redirect.empty() &&
       (rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirect.c_str())) != CURLE_OK) ||
      (rc = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxCrlRedirects)) != CURLE_OK ||
      (rc = curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(kMaxCrlAnswerBytes))) != CURLE_OK) {
    if (all.empty()) rc = CURLE_UNSUPPORTED_PROTOCOL;
    log_err("%s() 10.1 : restricting the transfer failed, code = %d", fn, rc);
    return rc;
  }
  return 0;
}

// Bounded also when "common:timeout" is not positive: a distribution point that never answers
// must not hold the check for ever.
int set_timeout(CURL *curl) {
  static const char fn[] = "InstallCRLFromServer";
  // The trace reports the configured value in timeout, but the bound actually given to libcurl is
  // whatever transfer_timeout() returns.
  const long limit = transfer_timeout();
  if (timeout > 0)
    log_write("%s() : setting timeout %d", fn, timeout);
  else
    log_write("%s() : timeout %d is not positive, bounding the download to %ld sec", fn, timeout,
              limit);
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT, limit);
  if (rc != CURLE_OK) {
    log_err("%s() 11 : curl_easy_setopt( CURLOPT_TIMEOUT ) failed, code = %d", fn, rc);
    return rc;
  }
  return 0;
}

// The transfer; an answer past the size bound fails it, an HTTP error status is traced.
int perform_transfer(CURL *curl, const crl_download_buffer &buffer) {
  static const char fn[] = "InstallCRLFromServer";
  CURLcode rc = curl_easy_perform(curl);
  // The write callback records an oversized or unstorable answer in buffer.overflow. Here that
  // flag turns the result into CURLE_WRITE_ERROR even if libcurl itself reported success.
  if (rc == CURLE_OK && buffer.overflow) rc = CURLE_WRITE_ERROR;
  long status = 0;
  // An HTTP status of 300 or more is only traced. Its body still goes on to be taken and parsed as
  // an answer.
  if (rc == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status >= 300)
    log_write("%s() : server answered with status %ld", fn, status);
  if (rc != CURLE_OK) {
    log_err("%s() 12 : curl_easy_perform() failed, code = %d", fn, rc);
    return rc;
  }
  return 0;
}

// The answer handed out: the CRL of an LDAP entry, an empty NUL-terminated buffer for an empty
// answer, else the bytes as they came. 0, or -1 for an LDAP answer without a CRL.
int take_answer(CURL *curl, const char *url, crl_download_buffer *buffer, unsigned char **answer,
                int *answer_length) {
  static const char fn[] = "InstallCRLFromServer";
  // For an LDAP answer, the CRL is a new allocation handed to the caller. The raw buffer stays in
  // buffer and is freed by install_crl.
  if (answered_by_ldap(curl, url)) {
    unsigned char *crl = nullptr;
    size_t crl_length = 0;
    if (!crl_from_ldap_answer(buffer->data, buffer->length, &crl, &crl_length)) {
      log_err("%s() 13 : couldn't parse server response", fn);
      return -1;
    }
    dbg("%s(): crl_length = %d", fn, static_cast<int>(crl_length));
    *answer = crl;
    *answer_length = static_cast<int>(crl_length);
    return 0;
  }
  // buffer->data is still null when libcurl never called the write callback. A one-byte zeroed
  // allocation gives the caller a freeable, NUL-terminated result of length 0, and the step fails
  // only if that allocation fails.
  if (buffer->data == nullptr) {
    *answer = static_cast<unsigned char *>(std::calloc(1, 1));
    *answer_length = 0;
    return *answer != nullptr ? 0 : -1;
  }
  *answer = buffer->data;
  *answer_length = static_cast<int>(buffer->length);
  // Ownership of the bytes moves to the caller. Clearing the pointer stops install_crl's std::free
  // from releasing what was just handed out.
  buffer->data = nullptr;
  return 0;
}

int transfer(const char *url, const std::vector<std::string> &protocols,
             crl_download_buffer *buffer, unsigned char **answer, int *answer_length) {
  // The owner calls curl_easy_cleanup on the handle on every return path.
  vorn::UniquePtr<CurlEasy> curl(curl_easy_init());
  if (!curl) {
    log_err("%s() 5 : curl_easy_init() failed", "InstallCRLFromServer");
    return CURLE_FAILED_INIT;
  }
  // Each step runs only when the one before returned 0. The result is therefore a positive libcurl
  // code from the first failing setup or transfer step, or -1 from take_answer.
  int rc = set_transfer(curl.get(), url, protocols, buffer);
  if (rc == 0) rc = set_timeout(curl.get());
  if (rc == 0) rc = perform_transfer(curl.get(), *buffer);
  if (rc == 0) rc = take_answer(curl.get(), url, buffer, answer, answer_length);
  return rc;
}

// The transfer itself, allowed to use (and be redirected to) the named protocols only.
int install_crl(const char *url, const std::vector<std::string> &protocols, unsigned char **answer,
                int *answer_length) {
  static const char fn[] = "InstallCRLFromServer";
  dbg("%s() begin at %s", fn, get_time_string());
  log_write("%s() : '%s'", fn, url);
  const time_t started = std::time(nullptr);
  CURLcode rc = curl_global_init(2);  // no TLS set-up
  if (rc != CURLE_OK) {
    log_err("%s() 4 : curl_global_init() failed, code = %d", fn, rc);
    return rc;
  }
  // The buffer starts empty. It is freed after the transfer whatever the outcome, which also
  // releases a partial answer left by a failed or oversized transfer.
  crl_download_buffer buffer{nullptr, 0, false};
  const int retcode = transfer(url, protocols, &buffer, answer, answer_length);
  std::free(buffer.data);
  // Each call pairs its own curl_global_init with this cleanup.
  curl_global_cleanup();
  const time_t ended = std::time(nullptr);
  dbg("%s() end at %s (%d sec), retcode = %d", fn, get_time_string(),
      static_cast<int>(ended - started), retcode);
  return retcode;
}

}  // namespace

// The format is chosen by the first byte. A DER CRL is a SEQUENCE whose tag 0x30 is the character
// '0'. Base64 of a byte 0x30 starts with the six bits 001100, which is 12, the letter 'M'.
X509_CRL *parse_crl_answer(const unsigned char *data, size_t length) {
  static const char kBegin[] = "-----BEGIN X509 CRL-----\n";
  static const char kEnd[] = "-----END X509 CRL-----";
  if (length == 0) {
    log_write("%s() : unknown format: empty answer", "download_crl");
    return nullptr;
  }
  if (data[0] == '0') {
    log_write("%s() : crl is DER-encoded", "download_crl");
    // The BIO reads the caller's bytes in place, so data must outlive the parse.
    vorn::UniquePtr<BIO> bio(BIO_new_mem_buf(data, static_cast<int>(length)));
    X509_CRL *crl = bio ? d2i_X509_CRL_bio(bio.get(), nullptr) : nullptr;
    if (crl == nullptr) {
      log_err("%s() : d2i_X509_CRL_bio() failed", "download_crl");
      print_veyssl_errors();
    }
    return crl;
  }
  if (data[0] == 'M') {
    log_write("%s() : crl is Base64-encoded", "download_crl");
    // The PEM reader drops a last line without a line feed: give it one.
    std::string pem(kBegin);
    pem.append(reinterpret_cast<const char *>(data), length);
    // The appended data is never empty here because it starts with 'M', so pem.back() is a byte of
    // the answer.
    if (pem.back() != '\n') pem += '\n';
    pem += kEnd;
    vorn::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509_CRL *crl =
        bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, vey_no_pass_phrase, nullptr) : nullptr;
    if (crl == nullptr) {
      log_err("%s() : PEM_read_bio_X509_CRL() failed", "download_crl");
      print_veyssl_errors();
    }
    return crl;
  }
  log_write("%s() : unknown format: data[ 0 ] = 0x%02x (%c)", "download_crl", data[0],
            std::isprint(data[0]) ? data[0] : '?');
  // The trace shows at most 102399 bytes. It also stops at the first NUL, since the bytes are
  // printed with %s.
  log_write("Server answer is: '%.*s'", static_cast<int>(std::min<size_t>(length, 102399)),
            reinterpret_cast<const char *>(data));
  return nullptr;
}

namespace {

X509_CRL *download_crl_with(const char *url, const std::vector<std::string> &protocols) {
  unsigned char *answer = nullptr;
  int length = 0;
  int rc = install_crl(url, protocols, &answer, &length);
  // A positive rc is a libcurl code that curl_easy_strerror can name. A negative rc comes from
  // take_answer finding no CRL in an LDAP answer.
  if (rc != 0) {
    log_err("InstallCRLFromServer() failed: %s",
            rc > 0 ? curl_easy_strerror(static_cast<CURLcode>(rc)) : "unreadable answer");
    return nullptr;
  }
  // The answer is freed when this function returns, whether parsing succeeded or not.
  vorn::UniquePtr<vorn::Malloced<unsigned char>> owner(answer);
  X509_CRL *crl = parse_crl_answer(answer, static_cast<size_t>(length));
  if (crl == nullptr) log_err("%s() : failed to parse CRL", "download_crl");
  return crl;
}

}  // namespace

// The list is null until the first CDP_LIST_get_entry call creates it.
const list_t *cdp_list_entries() { return g_cdpList; }

// An LDAP answer holds the entry as text lines "\t<attribute>: <value>\n"; a binary attribute comes
// either raw after ": " or as Base64 after ":: " (Debian's libcurl writes
// "certificateRevocationList;binary:: " and Base64). Copies the CRL bytes into a malloc'ed buffer.
bool crl_from_ldap_answer(const unsigned char *data, size_t length, unsigned char **out,
                          size_t *out_length) {
  std::string_view text(reinterpret_cast<const char *>(data), length);
  // Every occurrence of "List" is tried in turn, and the first one followed by ":: " or ": "
  // (optionally after ";binary") decides the result. Any attribute whose name contains "List" can
  // match, not only certificateRevocationList.
  for (size_t pos = text.find("List"); pos != std::string_view::npos;
       pos = text.find("List", pos + 1)) {
    std::string_view rest = text.substr(pos + 4);
    if (rest.starts_with(";binary")) rest.remove_prefix(7);
    if (rest.starts_with(":: ")) {
      rest.remove_prefix(3);
      // The value ends with its line; an LDIF line folded onto the next starts that with a blank.
      size_t end = 0;
      // The value ends at the first line feed that is not followed by a blank. For
      // "\tcertificateRevocationList;binary:: MIIB\n Cde\n\n", the loop skips the folded break and
      // stops at the line feed after "Cde". The "\n " left inside the value is dropped as
      // whitespace by crl_base64_decode.
      while ((end = rest.find('\n', end)) != std::string_view::npos && end + 1 < rest.size() &&
             rest[end + 1] == ' ')
        ++end;
      if (end != std::string_view::npos) rest = rest.substr(0, end);
      return crl_base64_decode(reinterpret_cast<const unsigned char *>(rest.data()), rest.size(),
                               out, out_length);
    }
    if (rest.starts_with(": ")) {
      // The raw value runs to the end of the answer but for its line feed and the blank line.
      size_t begin = static_cast<size_t>(rest.data() + 2 - text.data());
      if (length < begin + 2) return false;
      // The last two bytes are dropped as the line feed and blank line. For example, a 100-byte
      // answer whose value starts at offset 40 yields 58 bytes.
      size_t n = length - 2 - begin;
      auto *copy = static_cast<unsigned char *>(std::malloc(n + 1));
      if (copy == nullptr) return false;
      std::memcpy(copy, data + begin, n);
      // The copy gets one extra zero byte, so it is also NUL-terminated, like the decoded form.
      copy[n] = 0;
      *out = copy;
      *out_length = n;
      return true;
    }
  }
  return false;
}

bool crl_base64_decode(const unsigned char *text, size_t length, unsigned char **out,
                       size_t *out_length) {
  std::string clean;
  clean.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = text[i];
    // Whitespace, including LDIF fold breaks, is skipped. Any other character outside the Base64
    // alphabet rejects the whole value.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=')) return false;
    clean += static_cast<char>(c);
  }
  // Only the encoded size is bounded here, by kMaxCrlAnswerBytes. The decoded result is about
  // three quarters of it.
  if (clean.empty() || clean.size() % 4 != 0 || clean.size() > kMaxCrlAnswerBytes) return false;
  size_t pad = 0;
  // At most two trailing '=' are counted, and an '=' anywhere before them rejects the value.
  // "QUI=" gives pad 1 with its only '=' at index 3, which is accepted. "Q=I=" has an '=' at index
  // 1 and is rejected.
  if (clean.back() == '=') ++pad;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
  if (clean.find('=') < clean.size() - pad) return false;
  // EVP_DecodeBlock writes 3 bytes for every 4 characters and does not subtract padding. The
  // buffer is sized for that plus a NUL, and pad is subtracted afterwards, so "QUI=" decodes to 3
  // bytes and is reported as 2.
  auto *buf = static_cast<unsigned char *>(std::malloc(clean.size() / 4 * 3 + 1));
  if (buf == nullptr) return false;
  int n = EVP_DecodeBlock(buf, reinterpret_cast<const unsigned char *>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0 || static_cast<size_t>(n) < pad) {
    std::free(buf);
    return false;
  }
  *out_length = static_cast<size_t>(n) - pad;
  buf[*out_length] = 0;
  *out = buf;
  return true;
}

extern "C" {

VORN_EXPORT size_t WriteMemoryCallback(void *bytes, size_t size, size_t count, void *data) {
  auto *buffer = static_cast<crl_download_buffer *>(data);
  // Guards size * count against wrapping. Returning any count other than the bytes offered makes
  // libcurl abort the transfer.
  if (size != 0 && count > SIZE_MAX / size) {
    buffer->overflow = true;
    return 0;
  }
  const size_t n = size * count;
  // Written as a subtraction so that length + n cannot overflow. length never exceeds
  // kMaxCrlAnswerBytes, because this check rejects any chunk that would push it past.
  if (n > kMaxCrlAnswerBytes - buffer->length) {
    log_err("%s() : answer exceeds %zu bytes", "WriteMemoryCallback", kMaxCrlAnswerBytes);
    buffer->overflow = true;
    return 0;
  }
  // One byte more than the data keeps the buffer NUL-terminated after every chunk.
  const size_t new_size = buffer->length + n + 1;
  auto *grown = static_cast<unsigned char *>(std::realloc(buffer->data, new_size));
  // On failure realloc leaves the old buffer in place, and install_crl still frees it.
  if (grown == nullptr) {
    log_err("%s() : myrealloc( new size = %d ) failed", "WriteMemoryCallback",
            static_cast<int>(new_size));
    buffer->overflow = true;
    return 0;
  }
  buffer->data = grown;
  std::memcpy(buffer->data + buffer->length, bytes, n);
  buffer->length += n;
  buffer->data[buffer->length] = 0;
  return n;
}

VORN_EXPORT int InstallCRLFromServer(const char *url, unsigned char **answer, int *length) {
  if (url == nullptr || answer == nullptr || length == nullptr) return -1;
  *answer = nullptr;
  *length = 0;
  // Only the URL's own scheme is allowed, so redirects may only stay on that scheme, and never go
  // to "file". A URL without a scheme fails with CURLE_UNSUPPORTED_PROTOCOL.
  return install_crl(url, {url_scheme(url)}, answer, length);
}

VORN_EXPORT X509_CRL *download_crl(const char *url) {
  if (url == nullptr) return nullptr;
  return download_crl_with(url, {url_scheme(url)});
}

VORN_EXPORT X509_CRL *download_crl_from_list(list_t *candidates, list_t *protocols) {
  if (candidates == nullptr || protocols == nullptr) return nullptr;
  const std::vector<std::string> allowed = protocol_names(protocols);
  // Protocols are tried in the order given, and candidates in list order within each. With
  // protocols "http" and "ldap", every http candidate is tried before any ldap one. A candidate
  // whose scheme is not in the list is never tried.
  for (const std::string &protocol : allowed) {
    const std::string prefix = protocol + "://";
    for (list_node *n = list_first_it(candidates); n != nullptr; n = list_next_it(n)) {
      auto *entry = static_cast<CDP_LIST_ENTRY *>(list_get_element(n));
      if (entry == nullptr || !starts_with_nocase(entry->url, prefix)) continue;
      log_write("%s() : downloading CRL from %s ...", __func__, entry->url);
      const time_t started = std::time(nullptr);
      // Each download may be redirected to any protocol in the whole allowed list, not only the
      // candidate's own.
      X509_CRL *crl = download_crl_with(entry->url, allowed);
      const time_t ended = std::time(nullptr);
      if (crl != nullptr) {
        // A success records the whole seconds the download took, which CDP_LIST_sort uses to put
        // faster points first. A failure records -1.
        entry->time = static_cast<int64_t>(ended - started);
        log_write("%s() : OK", __func__);
        return crl;
      }
      entry->time = -1;
      log_err("%s() : can't download CRL from %s", __func__, entry->url);
    }
  }
  return nullptr;
}

VORN_EXPORT CDP_LIST_ENTRY *CDP_LIST_get_entry(const char *url) {
  if (url == nullptr) return nullptr;
  // The process-wide list is created on first use, and a creation failure returns null.
  if (g_cdpList == nullptr && (g_cdpList = list_create()) == nullptr) return nullptr;
  for (list_node *n = list_first_it(g_cdpList); n != nullptr; n = list_next_it(n)) {
    auto *entry = static_cast<CDP_LIST_ENTRY *>(list_get_element(n));
    // Matching is exact and case-sensitive, so one URL always maps to the same shared entry.
    // Entries are never freed.
    if (std::strcmp(entry->url, url) == 0) return entry;
  }
  auto *entry = static_cast<CDP_LIST_ENTRY *>(std::malloc(sizeof(CDP_LIST_ENTRY)));
  if (entry == nullptr) return nullptr;
  entry->url = strdup(url);
  // A new entry starts with time -1, the same as a failed download, so it sorts after every timed
  // entry.
  entry->time = -1;
  list_node *node = entry->url != nullptr ? list_node_create(entry) : nullptr;
  if (node == nullptr) {
    std::free(entry->url);
    std::free(entry);
    return nullptr;
  }
  list_push(g_cdpList, node);
  return entry;
}

VORN_EXPORT int CDP_LIST_ENTRY_cmp(const CDP_LIST_ENTRY *a, const CDP_LIST_ENTRY *b) {
  if (a->time == b->time) return std::strcmp(a->url, b->url);
  // Entries with a non-negative time come first, in ascending order, then the negative ones. Ties
  // on time are broken by URL. Two different negative times compare as 0. For example, a=2 and
  // b=-1 gives -1, while a=-1 and b=3 gives 1.
  if (a->time < 0) return b->time >= 0 ? 1 : 0;
  if (b->time < 0) return -1;
  return static_cast<int32_t>(a->time - b->time);
}

VORN_EXPORT void CDP_LIST_sort(list_t *candidates) {
  std::vector<CDP_LIST_ENTRY *> entries;
  for (list_node *n = list_first_it(candidates); n != nullptr; n = list_next_it(n))
    entries.push_back(static_cast<CDP_LIST_ENTRY *>(list_get_element(n)));
  // The stable sort keeps the list order among entries that compare equal. Times {A:-1, B:5, C:2}
  // become C, B, A.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CDP_LIST_ENTRY *a, const CDP_LIST_ENTRY *b) {
                     return CDP_LIST_ENTRY_cmp(a, b) < 0;
                   });
  size_t i = 0;
  // Only the element pointers move between the existing nodes; the nodes themselves and their
  // number stay the same.
  for (list_node *n = list_first_it(candidates); n != nullptr; n = list_next_it(n))
    n->element = entries[i++];
}

VORN_EXPORT void CDP_LIST_print(list_t *candidates) {
  int i = 0;
  for (list_node *n = list_first_it(candidates); n != nullptr; n = list_next_it(n), ++i) {
    auto *entry = static_cast<CDP_LIST_ENTRY *>(list_get_element(n));
    dbg("%s() : CDP[ %d ] ptr = %p, time = %d, url = '%s' ", __func__, i,
        static_cast<void *>(entry), static_cast<int>(entry->time), entry->url);
  }
}

VORN_EXPORT const char *getEffectiveCDPUrl(const char *url) {
  if (url == nullptr) return nullptr;
  // The first rule whose name equals the URL exactly wins, and rules missing a name or value are
  // skipped. Without a match, the caller's own pointer comes back unchanged.
  for (size_t i = 0; i < cdp_rules_count; ++i) {
    if (cdp_rules[i].name != nullptr && cdp_rules[i].value != nullptr &&
        std::strcmp(cdp_rules[i].name, url) == 0)
      return cdp_rules[i].value;
  }
  return url;
}

// errno is the value left by the calling thread's most recent failing C library call.
VORN_EXPORT int GetLastError(void) { return errno; }

}  // extern "C"
