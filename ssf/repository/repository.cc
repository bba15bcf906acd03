// The certificate repository client. Each exchange opens its own connection (TLS with the server's
// chain and name verified against the configured CA file), sends one hand-made HTTP/1.1 POST
// with a SOAP 1.1 body, reads the whole answer within "common:timeout", and cuts the wanted values
// out of the body by their tags.
#include "ssf/repository/repository.h"

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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
#include "ssf/ssf.h"

namespace {

// The deployed service's namespace; the envelope's is SOAP 1.1's own.
constexpr char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
// Bound to the ws prefix by envelope_head, so only the operation elements ws:getCertsByOwner and
// ws:getCertsByIds are qualified by it; their children, such as login and snils, carry no prefix.
constexpr char kServiceNs[] = "http://ws.certificates.hok/";
// An answer larger than this is refused rather than kept in memory.
constexpr size_t kMaxAnswer = 16 * 1024 * 1024;

// Built on first use by ensure_url_list from hok_urls and dropped by hok_reset_url_list; each
// element is a malloc'd URL string, and lookups try them in list order until one answers.
list_t *g_url_list = nullptr;

// Both arrays hold NUL-terminated text, so a SNILS of at most 19 characters and a fingerprint of
// at most 99; snils_cache_add_fingerprint refuses longer ones instead of cutting them.
struct SnilsCacheEntry {
  char snils[20];
  char fingerprint[100];
};
// Entries [0, count) are in use, in the order they were first added; nothing is removed, so once
// all 50 slots hold distinct keys any new key is refused, while existing keys can still be
// updated.
struct SnilsCache {
  SnilsCacheEntry entries[50];
  uint32_t count;
};
// Static storage starts zeroed, so count is 0 and the cache is empty until
// snils_cache_add_fingerprint is called.
SnilsCache g_snils_cache;

// Escapes the five XML special characters so that a login, password or SNILS cannot end or open an
// element; for example "a<b" becomes "a&lt;b". A null value appends nothing, giving an empty
// element.
void append_escaped(std::string &out, const char *value) {
  for (const char *p = value ? value : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += *p;
    }
  }
}

std::string envelope_head() {
  return std::string("<soapenv:Envelope xmlns:soapenv=\"") + kSoapEnvelopeNs + "\" xmlns:ws=\"" +
         kServiceNs + "\">\n<soapenv:Header/>\n\t<soapenv:Body>\n";
}

// Both values are escaped; masked() relies on the literal password element written here to find
// what to hide.
void add_credentials(std::string &body, const char *login, const char *password) {
  body += "\t\t\t<login>";
  append_escaped(body, login);
  body += "</login>\n\t\t\t<password>";
  append_escaped(body, password);
  body += "</password>\n";
}

// The request as the trace shows it: the password element's content replaced.
std::string masked(const std::string &request) {
  std::string out = request;
  // Only the first password element is masked; 10 is the length of "<password>", so
  // "<password>p&amp;w</password>" becomes "<password>***</password>".
  size_t begin = out.find("<password>");
  size_t end = out.find("</password>");
  if (begin != std::string::npos && end != std::string::npos && end > begin)
    out.replace(begin + 10, end - begin - 10, "***");
  return out;
}

// Decodes character references (decimal and hexadecimal) and the five predefined entities; any
// other '&' stays as it came.
std::string xml_unescape(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (in[i] != '&') {
      out += in[i++];
      continue;
    }
    size_t semi = in.find(';', i);
    // With no ';' or one more than 12 characters away, this '&' cannot start a reference, so it is
    // copied as a plain character and scanning resumes right after it.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += in[i++];
      continue;
    }
    std::string_view ref = in.substr(i + 1, semi - i - 1);
    unsigned long code = 0;
    bool ok = false;
    if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::string digits(ref.substr(hex ? 2 : 1));
      char *end = nullptr;
      // The first digit is checked by hand because strtoul would otherwise accept leading blanks
      // or a sign, as in "&# 5;" or "&#-5;".
      if (!digits.empty() && std::isxdigit(static_cast<unsigned char>(digits[0]))) {
        code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        // The whole text must be consumed, so "&#12a;" fails in decimal; 0 and values above
        // U+10FFFF are refused, leaving the '&' in place.
        ok = end != nullptr && *end == '\0' && code > 0 && code <= 0x10FFFF;
      }
    } else {
      static const std::pair<std::string_view, char> kEntities[] = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      // Names are compared exactly, so "&AMP;" is not an entity and stays as written.
      for (const auto &[name, c] : kEntities)
        if (ref == name) {
          code = static_cast<unsigned char>(c);
          ok = true;
        }
    }
    if (!ok) {
      out += in[i++];
      continue;
    }
    // UTF-8 of the code point.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // For example "&#233;" gives 0xE9, which needs two bytes: 0xC0|3 = 0xC3 and 0x80|0x29 =
      // 0xA9.
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // For example "&#x20AC;" gives 0x20AC, written as 0xE2 0x82 0xAC.
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    // Scanning resumes after the ';' so the decoded text is not scanned again; "&amp;lt;" thus
    // becomes "&lt;", not "<".
    i = semi + 1;
  }
  return out;
}

// A fingerprint as 40 lower-case hex digits, or "" when the text is not a SHA-1 fingerprint.
std::string normalized_fingerprint(const char *text) {
  std::string out;
  // Blanks and colons are dropped so "AB:CD:..." and "ab cd ..." compare alike; any other non-hex
  // character rejects the whole text, and digits are lower-cased to match cert_fingerprint.
  for (const char *p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == ':') continue;
    if (!std::isxdigit(c)) return "";
    out += static_cast<char>(std::tolower(c));
  }
  // 40 hex digits are the 20 bytes of a SHA-1 digest; any other count gives "".
  return out.size() == 40 ? out : "";
}

// SHA-1 over the certificate's DER encoding as lower-case hex without separators, the same shape
// normalized_fingerprint yields, so the two compare as plain strings; "" when digesting fails,
// which never equals a normalized fingerprint.
std::string cert_fingerprint(X509 *cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!X509_digest(cert, EVP_sha1(), md, &len)) return "";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

// Builds g_url_list from hok_urls once, and again after each hok_reset_url_list; fn only labels
// the trace line.
bool ensure_url_list(const char *fn) {
  if (g_url_list != nullptr) return true;
  g_url_list = create_url_list(hok_urls);
  if (g_url_list == nullptr) {
    log_err("%s() 2 : create_url_list() failed", fn);
    return false;
  }
  return true;
}

// Accepts any IPv4 or IPv6 text form; buf has room for the larger, 16-byte IPv6 address.
// get_hok_resp uses this to leave SNI out, since SNI carries host names only.
bool is_ip_literal(const char *host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// The connection timeout: "common:timeout" seconds, and a bound even when it is 0.
int exchange_timeout() { return static_cast<int>(transfer_timeout()); }

// Called after the non-blocking connect: turns the socket back to blocking and bounds each single
// send or receive to `seconds`; without a descriptor it changes nothing.
void set_socket_timeouts(BIO *connect_bio, int seconds) {
  int fd = -1;
  if (BIO_get_fd(connect_bio, &fd) <= 0 || fd < 0) return;
  BIO_socket_nbio(fd, 0);
  timeval tv{};
  tv.tv_sec = seconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A TLS context that verifies the repository's chain against the configured CA file; null (with
// a trace line) when no CA file is configured or it cannot be read.
SSL_CTX *new_verifying_ctx(const char *fn) {
  // hok_ca_file takes precedence over the built-in CA_FILE.
  const char *ca = hok_ca_file != nullptr ? hok_ca_file : CA_FILE;
  if (ca == nullptr) {
    log_err("%s() : no CA file to verify the repository's TLS certificate", fn);
    return nullptr;
  }
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  // With auto-retry, a blocking read that meets only a non-application record goes on waiting
  // instead of returning with a retry request.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  // With no callback, a chain that does not verify against the store fails the handshake; the
  // host-name check set later in get_hok_resp is part of the same verification.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_LOOKUP *lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx), X509_LOOKUP_file());
  // A lookup that cannot be made and a load not returning 1 both count as an unreadable file; the
  // context is freed before returning null.
  if (lookup == nullptr || vey_X509_LOOKUP_load_file(lookup, ca, X509_FILETYPE_PEM) != 1) {
    log_err("%s() : CA file '%s' cannot be read", fn, ca);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Reads one CR LF (or LF) terminated line starting at `pos`; false when there is none.
bool next_line(std::string_view data, size_t &pos, std::string_view &line) {
  // A last line with no '\n' is not returned, so a truncated line counts as missing. Example: in
  // "HTTP/1.1 200 OK\r\nX", from pos 0 the line is "HTTP/1.1 200 OK" and pos becomes 17.
  size_t end = data.find('\n', pos);
  if (end == std::string_view::npos) return false;
  line = data.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = end + 1;
  return true;
}

std::string_view trim_front(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_front(text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// An empty line counts as blank too, so both CR LF CR LF and a line of only spaces end the header
// fields.
bool all_blank(std::string_view s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// Pushes an ERR_LIB_HTTP error onto OpenSSL's error queue, recorded under the function name
// OCSP_sendreq_bio; data, when given, becomes the error's extra text, as in "Code=404,Reason=Not
// Found".
void raise_http(int reason, const char *data = nullptr) {
  ERR_new();
  ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, "OCSP_sendreq_bio");
  if (data != nullptr)
    ERR_set_error(ERR_LIB_HTTP, reason, "%s", data);
  else
    ERR_set_error(ERR_LIB_HTTP, reason, nullptr);
}

// Removes chunked transfer coding; false when the chunks are malformed or incomplete.
bool dechunk(std::string_view in, std::string &out) {
  // Example: "5\r\nhello\r\n0\r\n\r\n" appends "hello" and stops at the zero-size chunk; out is
  // appended to, never cleared.
  size_t pos = 0;
  for (;;) {
    std::string_view line;
    if (!next_line(in, pos, line)) return false;
    // Chunk extensions after ';' are ignored; the size is hex, so "1a" means 26 bytes.
    std::string size_text(line.substr(0, line.find(';')));
    char *end = nullptr;
    errno = 0;
    unsigned long long size = std::strtoull(size_text.c_str(), &end, 16);
    // The kMaxAnswer cap also keeps size + 2 below from overflowing.
    if (size_text.empty() || end == size_text.c_str() || errno != 0 || size > kMaxAnswer)
      return false;
    if (size == 0) return true;
    // next_line leaves pos within in, so the subtraction cannot wrap; the chunk data and its CR LF
    // must both be present.
    if (in.size() - pos < size + 2) return false;
    out.append(in.substr(pos, size));
    pos += size;
    if (in.substr(pos, 2) != "\r\n") return false;
    pos += 2;
  }
}

}  // namespace

// Checks the layout only: 14 characters, '-' at 3 and 7, a space at 11, digits elsewhere;
// "123-456-789 01" gives 1. A length of -1 means NUL-terminated text; any other negative length
// gives 0.
int is_snils(const char *text, int length) {
  if (text == nullptr) return 0;
  size_t len = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
  if (length < -1 || len != 14) return 0;
  for (size_t i = 0; i < 14; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = i == 3 || i == 7 ? c == '-' : i == 11 ? c == ' ' : std::isdigit(c) != 0;
    if (!ok) return 0;
  }
  return 1;
}

int hok_is_specified() { return hok_urls != nullptr ? 1 : 0; }

// Splits at every comma without trimming, so "a,,b" gives three entries with an empty middle one;
// each piece is a malloc'd copy owned by the list and freed with free by list_destroy.
list_t *create_url_list(const char *urls) {
  static const char fn[] = "create_url_list";
  if (urls == nullptr) {
    log_err("%s() 1 : urls is NULL", fn);
    return nullptr;
  }
  list_t *list = list_create();
  if (list == nullptr) {
    log_err("%s() 2 : list_create() failed", fn);
    return nullptr;
  }
  const char *start = urls;
  for (;;) {
    const char *comma = std::strchr(start, ',');
    size_t n = comma != nullptr ? static_cast<size_t>(comma - start) : std::strlen(start);
    char *piece = static_cast<char *>(std::malloc(n + 1));
    list_node *node = piece != nullptr ? list_node_create(piece) : nullptr;
    // On any allocation failure the partial list is destroyed, so the caller gets either a
    // complete list or null.
    if (node == nullptr) {
      std::free(piece);
      list_destroy(list, std::free);
      log_err("%s() 2 : list_create() failed", fn);
      return nullptr;
    }
    std::memcpy(piece, start, n);
    piece[n] = '\0';
    list_push(list, node);
    if (comma == nullptr) break;
    start = comma + 1;
  }
  return list;
}

// The next lookup rebuilds the list from the then current hok_urls.
void hok_reset_url_list() {
  if (g_url_list != nullptr) list_destroy(g_url_list, std::free);
  g_url_list = nullptr;
}

// snils_digits is expected as digits only, as hok_get_fingerprint_by_snils prepares it; the values
// state 1, offset 0 and limit 10 are fixed.
std::string hok_owner_request(const char *login, const char *password, const char *snils_digits) {
  std::string body = envelope_head();
  body += "\t\t<ws:getCertsByOwner>\n\t\t\t<arg0>\n";
  add_credentials(body, login, password);
  body += "\t\t\t<snils>";
  append_escaped(body, snils_digits);
  body +=
      "</snils>\n\t\t\t<states><state>1</state></states>\n\t\t\t<offset>0</offset>\n"
      "\t\t\t<limit>10</limit>\n\t\t\t</arg0>\n\t\t</ws:getCertsByOwner>\n\t</soapenv:Body>\n"
      "</soapenv:Envelope>";
  return body;
}

std::string hok_ids_request(const char *login, const char *password, const char *fingerprint) {
  std::string body = envelope_head();
  body += "\t\t<ws:getCertsByIds>\n\t\t\t<arg0>\n";
  add_credentials(body, login, password);
  body += "\t\t\t<fingerprints>\n\t\t\t\t<fingerprint>";
  append_escaped(body, fingerprint);
  body +=
      "</fingerprint>\n\t\t\t</fingerprints>\n\t\t\t<offset>0</offset>\n\t\t\t<limit>10</limit>\n"
      "\t\t\t</arg0>\n\t\t</ws:getCertsByIds>\n\t</soapenv:Body>\n</soapenv:Envelope>";
  return body;
}

namespace {

// Steps of one exchange with the repository. A step that fails raises the HTTP error the host
// sees on the error queue.

// Sends the POST with the request as its body; the debug trace shows it with the password masked.
bool send_request(BIO *chain, const char *host, const char *port, const char *path,
                  const char *request) {
  char length[24];
  // Content-Length counts the request's bytes, not its characters.
  std::snprintf(length, sizeof length, "%zu", std::strlen(request));
  // Connection: close matters because read_answer reads until the server closes; without it a
  // kept-alive connection would leave read_answer waiting until the deadline. Host always carries
  // the port.
  std::string header = std::string("POST ") + path + " HTTP/1.1\r\n" +
                       "Content-Type: text/xml;charset=UTF-8\r\n" + "SOAPAction: \"\"\r\n" +
                       "Content-Length: " + length + "\r\n" + "Host: " + host + ":" + port +
                       "\r\n" + "Connection: close\r\n\r\n";
  dbg("-----BEGIN XOK REQUEST-----");
  dbg("%s%s", header.c_str(), masked(request).c_str());
  dbg("-----END XOK REQUEST-----");
  std::string out = header + request;
  // One write must take the whole message; a partial write is a send failure and is not continued.
  if (BIO_write(chain, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()) ||
      BIO_flush(chain) != 1) {
    raise_http(HTTP_R_ERROR_SENDING);
    return false;
  }
  return true;
}

// Reads the whole answer, until the server closes the connection, within the deadline (none when
// 0) and kMaxAnswer bytes; the debug trace shows it as it comes.
bool read_answer(BIO *chain, time_t deadline, std::string *answer) {
  static const char fn[] = "send_and_recv_hok_resp";
  char block[1024];
  dbg("-----BEGIN HOK RESPONSE-----");
  for (;;) {
    // The deadline is checked between reads only; a single blocking read is bounded by the socket
    // timeout set in get_hok_resp.
    if (deadline != 0 && std::time(nullptr) > deadline) {
      dbg("-----END HOK RESPONSE ERROR-----");
      log_err("%s() : no complete answer within the timeout", fn);
      raise_http(HTTP_R_ERROR_RECEIVING);
      return false;
    }
    int n = BIO_read(chain, block, sizeof block);
    if (n > 0) {
      // Checked before appending, so answer never grows past kMaxAnswer.
      if (answer->size() + static_cast<size_t>(n) > kMaxAnswer) {
        dbg("-----END HOK RESPONSE ERROR-----");
        log_err("%s() : answer larger than %zu bytes", fn, kMaxAnswer);
        raise_http(HTTP_R_ERROR_RECEIVING);
        return false;
      }
      answer->append(block, static_cast<size_t>(n));
      dbg_print(block, n, "");
      continue;
    }
    // 0 means the peer closed, which ends a complete answer; a negative result marked retryable
    // loops back to the deadline check, and any other failure ends reading with what arrived.
    if (n == 0 || !BIO_should_retry(chain)) break;
  }
  // A read that ended with an error (reset, timeout) before any answer is a read error.
  if (answer->empty()) {
    dbg("-----END HOK RESPONSE ERROR-----");
    raise_http(HTTP_R_ERROR_RECEIVING);
    return false;
  }
  dbg("-----END HOK RESPONSE-----");
  return true;
}

// The status line "HTTP/1.x CODE [reason]": true for 200; any other status is raised with its
// code and reason.
bool read_status(std::string_view data, size_t &pos) {
  static const char fn[] = "send_and_recv_hok_resp";
  std::string_view line;
  // A status line without '\n' or longer than 511 characters is a parse error.
  if (!next_line(data, pos, line) || line.size() > 511) {
    raise_http(HTTP_R_RESPONSE_PARSE_ERROR);
    return false;
  }
  // The protocol token before the first blank is not examined.
  size_t sp = line.find_first_of(" \t");
  if (sp == std::string_view::npos) {
    raise_http(HTTP_R_RESPONSE_PARSE_ERROR);
    return false;
  }
  std::string_view rest = trim_front(line.substr(sp));
  size_t code_end = rest.find_first_of(" \t");
  std::string code(rest.substr(0, code_end));
  std::string reason;
  if (code_end != std::string_view::npos) {
    // Example: "HTTP/1.1 500 Internal Server Error" gives code "500" and reason "Internal Server
    // Error", raised as "Code=500,Reason=Internal Server Error".
    reason = trim(rest.substr(code_end));
  }
  if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos) {
    raise_http(HTTP_R_RESPONSE_PARSE_ERROR);
    return false;
  }
  // Only exactly "200" passes; other 2xx codes fail too, and the body of such an answer is not
  // used.
  if (code != "200") {
    std::string text = "Code=" + code + (reason.empty() ? "" : ",Reason=" + reason);
    raise_http(HTTP_R_RECEIVED_ERROR, text.c_str());
    log_err("%s() : server answered %s", fn, text.c_str());
    return false;
  }
  return true;
}

// How the body of an answer is framed, from its header fields.
struct BodyFraming {
  // Set when Transfer-Encoding mentions chunked; it then takes precedence over content_length in
  // take_body.
  bool chunked = false;
  long long content_length = -1;  // none given
};

// The header fields up to the blank line that ends them.
bool read_header_fields(std::string_view data, size_t &pos, BodyFraming *framing) {
  std::string_view line;
  for (;;) {
    if (!next_line(data, pos, line)) {
      raise_http(HTTP_R_HEADER_PARSE_ERROR);
      return false;
    }
    if (all_blank(line)) return true;
    // The name is everything before the first ':'; a line without ':' is taken whole as a name and
    // matches neither field.
    std::string field(line.substr(0, line.find(':')));
    for (char &c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value starts after the colon and may begin with blanks, which atoll skips:
    // "Content-Length: 42" gives 42. If a field repeats, the last one wins.
    std::string value(line.substr(std::min(line.size(), field.size() + 1)));
    if (field == "transfer-encoding" && value.find("chunked") != std::string::npos)
      framing->chunked = true;
    if (field == "content-length") framing->content_length = std::atoll(value.c_str());
  }
}

// The body after the header fields, de-chunked or cut to its Content-Length.
bool take_body(std::string_view rest, const BodyFraming &framing, std::string *body) {
  static const char fn[] = "send_and_recv_hok_resp";
  if (framing.chunked) {
    if (dechunk(rest, *body)) return true;
    raise_http(HTTP_R_RESPONSE_PARSE_ERROR);
    return false;
  }
  // Without any framing field the body is everything after the blank line, which read_answer read
  // up to the close.
  body->assign(rest);
  if (framing.content_length < 0) return true;
  // A longer rest is cut to the declared length, so 12 bytes with Content-Length 10 keep the first
  // 10; a shorter one fails. A negative length counts as none given.
  if (static_cast<unsigned long long>(framing.content_length) > body->size()) {
    log_err("%s() : answer shorter than its Content-Length", fn);
    raise_http(HTTP_R_ERROR_RECEIVING);
    return false;
  }
  body->resize(static_cast<size_t>(framing.content_length));
  return true;
}

}  // namespace

// Runs the steps in order: send, read up to the close, status, header fields, body. The result is
// a NUL-terminated OPENSSL_malloc copy owned by the caller; the body may itself hold NULs, so
// body_length, when given, reports its real size. Null on any failure, with the error on OpenSSL's
// queue.
char *send_and_recv_hok_resp(BIO *chain, const char *host, const char *port, const char *path,
                             const char *request, time_t deadline, size_t *body_length) {
  std::string answer;
  if (!send_request(chain, host, port, path, request) || !read_answer(chain, deadline, &answer))
    return nullptr;
  std::string_view data(answer);
  size_t pos = 0;
  BodyFraming framing;
  std::string body;
  if (!read_status(data, pos) || !read_header_fields(data, pos, &framing) ||
      !take_body(data.substr(pos), framing, &body))
    return nullptr;
  char *result = static_cast<char *>(OPENSSL_malloc(body.size() + 1));
  if (result == nullptr) return nullptr;
  std::memcpy(result, body.data(), body.size());
  result[body.size()] = '\0';
  if (body_length != nullptr) *body_length = body.size();
  return result;
}

// Does one exchange with a single URL and returns hok_values' list of the texts between begin_tag
// and end_tag, or null; the lookups below call it once per configured URL until one succeeds.
char *get_hok_resp(const char *url, const char *request, const char *begin_tag,
                   const char *end_tag) {
  static const char fn[] = "get_hok_resp";
  if (url == nullptr || request == nullptr || begin_tag == nullptr || end_tag == nullptr) {
    log_err("%s() 1 : url or req or begin_tag or end_tag is NULL", fn);
    return nullptr;
  }
  char *host = nullptr, *port = nullptr, *path = nullptr;
  int use_ssl = 0;
  // OCSP_parse_url splits the URL into newly allocated host, port and path, filling in the
  // scheme's default port, and sets use_ssl for https.
  if (!OCSP_parse_url(url, &host, &port, &path, &use_ssl)) {
    log_err("%s() 2 : OCSP_parse_url( '%s' ) failed", fn, url_for_trace(url).c_str());
    return nullptr;
  }
  vorn::UniquePtr<char> host_owner(host), port_owner(port), path_owner(path);
  const int seconds = exchange_timeout();
  // One deadline for the whole exchange, fixed before connecting: the connect wait and read_answer
  // both measure against it.
  const time_t deadline = std::time(nullptr) + seconds;

  BIO *connect = BIO_new_connect(host);
  if (connect == nullptr) {
    log_err("%s() 3 : BIO_new_connect( '%s' ) failed", fn, host);
    return nullptr;
  }
  vorn::UniquePtr<BIO> chain(connect);
  BIO_set_conn_port(connect, port);
  // Non-blocking only while connecting, so that BIO_wait can bound the connect by the deadline;
  // set_socket_timeouts switches back to blocking afterwards.
  BIO_set_nbio(connect, 1);
  // Non-blocking connect bounded by the deadline; a refused connection fails at once.
  int connected = BIO_do_connect(connect);
  // BIO_wait returns 1 once the connect can proceed; on timeout or error the loop ends with
  // connected still below 1.
  while (connected <= 0 && BIO_should_retry(connect) && BIO_wait(connect, deadline, 100) == 1)
    connected = BIO_do_connect(connect);
  if (connected != 1) {
    log_err("%s() 4 : BIO_do_connect( host = '%s', port = '%s' ) failed", fn, host, port);
    print_veyssl_errors();
    return nullptr;
  }
  set_socket_timeouts(connect, seconds);

  vorn::UniquePtr<SSL_CTX> ctx;
  if (use_ssl) {
    ctx.reset(new_verifying_ctx(fn));
    BIO *tls = ctx != nullptr ? BIO_new_ssl(ctx.get(), 1) : nullptr;
    if (tls == nullptr) {
      log_err("%s() 4 : TLS to host = '%s', port = '%s' cannot be set up", fn, host, port);
      return nullptr;
    }
    SSL *ssl = nullptr;
    BIO_get_ssl(tls, &ssl);
    // The certificate must name the host we asked for; a name also goes out as SNI.
    if (!is_ip_literal(host)) SSL_set_tlsext_host_name(ssl, host);
    SSL_set1_host(ssl, host);
    // chain must give up connect before reset, or reset would free it; after the push chain holds
    // the TLS BIO with connect beneath it.
    chain.release();
    chain.reset(BIO_push(tls, connect));
    if (BIO_do_handshake(chain.get()) != 1) {
      // A non-OK verify result names a certificate failure, such as a name mismatch or an unknown
      // issuer; otherwise the handshake failed apart from verification.
      long verify = SSL_get_verify_result(ssl);
      log_err("%s() 4 : TLS handshake with host = '%s', port = '%s' failed: %s", fn, host, port,
              verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "no connection");
      print_veyssl_errors();
      return nullptr;
    }
  }

  // Over plain HTTP chain is the connect BIO itself; over https it is the TLS BIO on top of it.
  vorn::UniquePtr<char> answer(
      send_and_recv_hok_resp(chain.get(), host, port, path, request, deadline));
  if (answer == nullptr) {
    log_err("%s() 5 : send_and_recv_hok_resp( '%s' ) failed", fn, url_for_trace(url).c_str());
    print_veyssl_errors();
    return nullptr;
  }

  return hok_values(answer.get(), begin_tag, end_tag);
}

// Returns every value between begin_tag and end_tag as consecutive NUL-terminated strings followed
// by one more NUL: with tags "<a>" and "</a>", "<a>x</a><a>y</a>" gives "x\0y\0\0". Tags match
// literally, so a prefixed or attributed element is not found. The copy comes from OPENSSL_malloc
// and is the caller's.
char *hok_values(const char *answer, const char *begin_tag, const char *end_tag) {
  static const char fn[] = "get_hok_resp";
  std::string_view text(answer);
  size_t begin = text.find(begin_tag);
  if (begin == std::string_view::npos) {
    log_err("%s() 6 : tag '%s' not found in response '%s'", fn, begin_tag, answer);
    return nullptr;
  }
  std::string values;
  const size_t begin_len = std::strlen(begin_tag), end_len = std::strlen(end_tag);
  // Each search for the next begin tag starts after the previous end tag, so values never overlap.
  while (begin != std::string_view::npos) {
    size_t from = begin + begin_len;
    size_t end = text.find(end_tag, from);
    // A begin tag without an end tag stops the scan but keeps the values found so far; if it was
    // the first, the result is the empty list "\0", not null.
    if (end == std::string_view::npos) {
      log_err("%s() 7 : tag '%s' not found in response '%s'", fn, end_tag, answer);
      break;
    }
    std::string value = xml_unescape(text.substr(from, end - from));
    // A value holding a NUL would end early in the list: cut it there.
    values.append(value.c_str());
    values += '\0';
    begin = text.find(begin_tag, end + end_len);
  }
  values += '\0';
  char *result = static_cast<char *>(OPENSSL_malloc(values.size()));
  if (result == nullptr) {
    log_err("%s() 8 : OPENSSL_realloc( %d ) failed", fn, static_cast<int>(values.size()));
    return nullptr;
  }
  std::memcpy(result, values.data(), values.size());
  return result;
}

// Turns one repository value into an X509: bare Base64 text is given PEM armour, while text
// starting with '-' is taken as PEM already. Only the text up to the first NUL is read, so from a
// values list just the first entry. Returns a new certificate owned by the caller, or null.
X509 *hok_read_cert(const char *value_text) {
  static const char fn[] = "hok_get_cert_by_fingerprint";
  // Surrounding blank lines would end the Base64 text early: the value is taken trimmed.
  std::string pem(trim(value_text));
  if (pem.empty() || pem[0] != '-')
    pem = "-----BEGIN CERTIFICATE-----\n" + pem + "\n-----END CERTIFICATE-----\n";
  dbg("Cert: '%s'", pem.c_str());
  vorn::UniquePtr<BIO> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509 *found =
      in != nullptr ? PEM_read_bio_X509(in.get(), nullptr, vey_no_pass_phrase, nullptr) : nullptr;
  if (found == nullptr) {
    log_err("%s() 6 : PEM_read_bio_X509( '%s' ) failed", fn, pem.c_str());
    print_veyssl_errors();
  }
  return found;
}

// Asks each configured URL in order for the fingerprints of a SNILS owner and stops at the first
// that answers; *fingerprints then receives hok_values' list, which the caller frees, and is left
// untouched on failure.
int hok_get_fingerprint_by_snils(const char *snils, char **fingerprints) {
  static const char fn[] = "hok_get_fingerprint_by_snils";
  if (snils == nullptr || fingerprints == nullptr) {
    log_err("%s() 1 : snils or fingerprint is NULL", fn);
    return SSF_RES_CERT_NOT_FOUND;
  }
  if (!ensure_url_list(fn)) return SSF_RES_CERT_NOT_FOUND;
  std::string digits;
  // Only the digits go out: "123-456-789 01" is sent as "12345678901".
  for (const char *p = snils; *p != '\0'; ++p)
    if (std::isdigit(static_cast<unsigned char>(*p))) digits += *p;
  std::string request = hok_owner_request(hok_login, hok_password, digits.c_str());
  for (list_node *it = list_first_it(g_url_list); it != nullptr; it = list_next_it(it)) {
    const char *url = static_cast<const char *>(list_get_element(it));
    // An answer without any fingerprint tag counts as failure, and the next URL is tried.
    char *values = get_hok_resp(url, request.c_str(), "<fingerprint>", "</fingerprint>");
    if (values != nullptr) {
      *fingerprints = values;
      return SSF_RES_VALID;
    }
    log_err("%s() 3 : get_hok_resp( url = '%s', snils = '%s' ) failed", fn,
            url_for_trace(url).c_str(), snils);
  }
  return SSF_RES_CERT_NOT_FOUND;
}

// Fetches a certificate by SHA-1 fingerprint, trying URLs in order; a URL whose answer cannot be
// read or whose certificate has another fingerprint is skipped.
int hok_get_cert_by_fingerprint(const char *fingerprint, X509 **cert) {
  static const char fn[] = "hok_get_cert_by_fingerprint";
  if (fingerprint == nullptr || cert == nullptr) {
    log_err("%s() 1 : fingerprint or cert is NULL", fn);
    return SSF_RES_CERT_NOT_FOUND;
  }
  if (!ensure_url_list(fn)) return SSF_RES_CERT_NOT_FOUND;
  // The fingerprint is checked before any connection, so malformed text never reaches the
  // repository.
  const std::string wanted = normalized_fingerprint(fingerprint);
  if (wanted.empty()) {
    log_err("%s() : '%s' is not a SHA-1 fingerprint", fn, fingerprint);
    return SSF_RES_CERT_NOT_FOUND;
  }
  // The request carries the fingerprint as given; only the comparison below uses the normalized
  // form.
  std::string request = hok_ids_request(hok_login, hok_password, fingerprint);
  for (list_node *it = list_first_it(g_url_list); it != nullptr; it = list_next_it(it)) {
    const char *url = static_cast<const char *>(list_get_element(it));
    vorn::UniquePtr<char> values(get_hok_resp(url, request.c_str(), "<pkcs>", "</pkcs>"));
    if (values == nullptr) {
      log_err("%s() 3 : get_hok_resp( url = '%s', fingerprint = '%s' ) failed", fn,
              url_for_trace(url).c_str(), fingerprint);
      continue;
    }
    X509 *found = hok_read_cert(values.get());
    if (found == nullptr) continue;
    // The repository must answer with the certificate that was asked for.
    std::string got = cert_fingerprint(found);
    if (got != wanted) {
      log_err("%s() : certificate from '%s' has fingerprint '%s', not '%s'", fn,
              url_for_trace(url).c_str(), got.c_str(), wanted.c_str());
      X509_free(found);
      continue;
    }
    // Only on success is *cert replaced, freeing whatever it held; on failure it is left as it
    // was.
    X509_free(*cert);
    *cert = found;
    return SSF_RES_VALID;
  }
  return SSF_RES_CERT_NOT_FOUND;
}

// Keys are compared exactly, so "123-456-789 01" and "12345678901" are different entries. Returns
// an OPENSSL_strdup copy for the caller to free, or null on a miss.
char *snils_cache_get_fingerprint(const char *snils) {
  if (snils == nullptr) return nullptr;
  for (uint32_t i = 0; i < g_snils_cache.count; ++i)
    if (std::strcmp(g_snils_cache.entries[i].snils, snils) == 0)
      return OPENSSL_strdup(g_snils_cache.entries[i].fingerprint);
  return nullptr;
}

// Returns 0 when stored and -1 when an argument is null or too long, or when a new key finds all
// 50 slots taken. An existing key keeps its slot and has its fingerprint replaced.
int snils_cache_add_fingerprint(const char *snils, const char *fingerprint) {
  if (snils == nullptr || fingerprint == nullptr ||
      std::strlen(snils) >= sizeof g_snils_cache.entries[0].snils ||
      std::strlen(fingerprint) >= sizeof g_snils_cache.entries[0].fingerprint)
    return -1;
  uint32_t i = 0;
  while (i < g_snils_cache.count && std::strcmp(g_snils_cache.entries[i].snils, snils) != 0) ++i;
  if (i == g_snils_cache.count) {
    if (i == sizeof g_snils_cache.entries / sizeof g_snils_cache.entries[0]) return -1;
    std::snprintf(g_snils_cache.entries[i].snils, sizeof g_snils_cache.entries[i].snils, "%s",
                  snils);
    ++g_snils_cache.count;
  }
  std::snprintf(g_snils_cache.entries[i].fingerprint, sizeof g_snils_cache.entries[i].fingerprint,
                "%s", fingerprint);
  return 0;
}

// Exported with C linkage. Looks in the cache first, then asks the repository and returns the
// first fingerprint listed, as an OPENSSL_strdup copy the caller frees; this function reads the
// cache but never adds to it.
extern "C" VORN_EXPORT char *hok_get_single_fingerprint_by_snils(const char *snils) {
  static const char fn[] = "hok_get_single_fingerprint_by_snils";
  if (char *cached = snils_cache_get_fingerprint(snils); cached != nullptr) {
    log_write("%s() : fingerprint for snils '%s' found in cache", fn, snils);
    return cached;
  }
  char *values = nullptr;
  // Any nonzero result is taken as failure; a null snils also ends here after the cache miss and
  // is logged as "".
  if (hok_get_fingerprint_by_snils(snils, &values) != 0) {
    log_err("%s() 1 : hok_get_fingerprint_by_snils( '%s' ) failed", fn, snils ? snils : "");
    return nullptr;
  }
  vorn::UniquePtr<char> owner(values);
  log_write("%s() : snils '%s' -> fingerprints:", fn, snils);
  // Walks the list entry by entry until the empty string that ends it.
  for (const char *p = values; *p != '\0'; p += std::strlen(p) + 1)
    log_write("%s() : \t'%s'", fn, p);
  log_write("%s() : in server mode we take the first fingerprint", fn);
  // OPENSSL_strdup copies only up to the first NUL, so just the first fingerprint is kept, while
  // owner frees the list itself.
  char *selected = OPENSSL_strdup(values);
  if (selected == nullptr) {
    log_err("%s() 2 : fpts is NULL", fn);
    return nullptr;
  }
  log_write("%s() : selected id: '%s'", fn, selected);
  return selected;
}
