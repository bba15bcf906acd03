// The time-stamp and OCSP exchange over HTTP and the verification of their answers at a chosen
// time: the toolkit's verifiers run on a per-call copy of the caller's store whose verification
// parameters carry that time.
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <string>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/revocation/curl_owner.h"

namespace {

// The answer of one transfer, bounded in size.
struct Answer {
  BIO *bio;
  size_t length;
  bool overflow;
};

// libcurl write function of the transport: appends to the answer's memory source. Returning less
// than size * count ends the transfer (a failed write or an answer past the size bound).
size_t write_answer(void *bytes, size_t size, size_t count, void *user) {
  auto *answer = static_cast<Answer *>(user);
  const size_t n = size * count;
  // The check is written as a subtraction because length never exceeds kMaxTsOcspAnswerBytes, so
  // the right side cannot wrap. A chunk that would push the total past the bound sets overflow and
  // returns 0, which libcurl treats as a failed write and ends the transfer.
  if (n > kMaxTsOcspAnswerBytes - answer->length) {
    answer->overflow = true;
    return 0;
  }
  int written = BIO_write(answer->bio, bytes, static_cast<int>(n));
  // Only the bytes the memory source took are counted. A short write returns fewer than n bytes,
  // so libcurl also ends the transfer.
  if (written > 0) answer->length += static_cast<size_t>(written);
  return written < 0 ? 0 : static_cast<size_t>(written);
}

bool http_url(const char *url) {
  return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

// A new store holding the certificates and CRLs of `store` with its verification parameters, the
// time set to `at` unless it is -1.
X509_STORE *per_call_store(X509_STORE *store, time_t at) {
  // A null store gives null. Callers report this through the same path as an allocation failure.
  if (store == nullptr) return nullptr;
  vorn::UniquePtr<X509_STORE> copy(X509_STORE_new());
  if (!copy) return nullptr;
  STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
  // Only certificates and CRLs already loaded as objects are copied. Lookup methods of the source
  // store are not carried over.
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509_OBJECT *o = sk_X509_OBJECT_value(objects, i);
    if (X509_OBJECT_get_type(o) == X509_LU_X509) {
      // Any add failure drops the partial copy through the owner and returns null.
      if (!X509_STORE_add_cert(copy.get(), X509_OBJECT_get0_X509(o))) return nullptr;
    } else if (X509_OBJECT_get_type(o) == X509_LU_CRL) {
      if (!X509_STORE_add_crl(copy.get(), X509_OBJECT_get0_X509_CRL(o))) return nullptr;
    }
  }
  X509_VERIFY_PARAM *param = X509_STORE_get0_param(copy.get());
  // The parameters are copied first so that the time set next overrides whatever time the caller's
  // store carried. When at is -1, the copied time is kept unchanged.
  if (!X509_VERIFY_PARAM_set1(param, X509_STORE_get0_param(store))) return nullptr;
  if (at != static_cast<time_t>(-1)) X509_VERIFY_PARAM_set_time(param, at);
  return copy.release();
}

// Counts days since 1970-01-01 in the proleptic Gregorian calendar, with the year shifted so that
// March starts it. Tracing (1970, 1, 1): y becomes 1969, era 4, yoe 369, doy (153*10+2)/5 = 306,
// doe 134685+92-3+306 = 135080, and 4*146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Times.

bool asn1_time_instant(const ASN1_TIME *time, TimeInstant *out) {
  // The raw bytes are checked for validity before conversion, and the fraction scan below reads
  // them directly.
  if (time == nullptr || time->data == nullptr || !ASN1_TIME_check(time)) return false;
  struct tm tm {};
  if (!ASN1_TIME_to_tm(time, &tm)) return false;
  // Seconds since the epoch are built from the broken-down UTC fields without mktime, so the local
  // time zone and the range of time_t play no part.
  out->seconds = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                 static_cast<unsigned>(tm.tm_mday)) *
                     86400 +
                 tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  out->fraction.clear();
  // In GeneralizedTime the first 14 characters are the date and time digits, so index 14 holds the
  // fraction separator when there is one. UTCTime never has a fraction.
  if (time->type == V_ASN1_GENERALIZEDTIME && time->length > 15 &&
      (time->data[14] == '.' || time->data[14] == ',')) {
    // Digits are collected up to the first non-digit, such as 'Z'. Trailing zeros are then
    // dropped, so ".250Z" yields "25" and ".5" and ".50" give the same fraction.
    for (int i = 15; i < time->length && time->data[i] >= '0' && time->data[i] <= '9'; ++i)
      out->fraction += static_cast<char>(time->data[i]);
    while (!out->fraction.empty() && out->fraction.back() == '0') out->fraction.pop_back();
  }
  return true;
}

// Returns -1, 0 or 1. When either time fails to parse, *ok is false and the result is 0, so
// callers must check ok before trusting equality.
int compare_asn1_times(const ASN1_TIME *a, const ASN1_TIME *b, bool *ok) {
  TimeInstant x, y;
  *ok = asn1_time_instant(a, &x) && asn1_time_instant(b, &y);
  if (!*ok) return 0;
  if (x.seconds != y.seconds) return x.seconds < y.seconds ? -1 : 1;
  // Fraction digits compare as decimals: pad the shorter with zeros.
  size_t n = std::max(x.fraction.size(), y.fraction.size());
  // Example: fractions "5" and "25" become "50" and "25", so the first time is later. Comparing
  // the padded strings character by character orders them the same way as the decimals.
  x.fraction.resize(n, '0');
  y.fraction.resize(n, '0');
  int c = x.fraction.compare(y.fraction);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string time_text(const ASN1_TIME *t) {
  // Returns the encoded characters exactly as stored, such as "YYMMDDHHMMSSZ". It is not
  // normalised, and an absent or malformed time gives an empty string.
  if (t == nullptr || t->data == nullptr || t->length < 0) return "";
  return std::string(reinterpret_cast<const char *>(t->data), static_cast<size_t>(t->length));
}

// Whole seconds only. The fraction is dropped, which is enough for the key-usage period bounds
// below.
bool asn1_time_seconds(const ASN1_TIME *time, int64_t *seconds) {
  TimeInstant t;
  if (!asn1_time_instant(time, &t)) return false;
  *seconds = t.seconds;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Attributes.

X509_ATTRIBUTE *get_raw_attribute(STACK_OF(X509_ATTRIBUTE) *attributes, int nid) {
  // Returns the first attribute with the given NID. Any later duplicates are ignored, and a null
  // or empty stack gives null.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE *a = sk_X509_ATTRIBUTE_value(attributes, i);
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)) == nid) return a;
  }
  return nullptr;
}

const ASN1_STRING *unsigned_sequence_attribute(PKCS7_SIGNER_INFO *si, int nid) {
  if (si == nullptr || nid == NID_undef) return nullptr;
  // Only the first value of the attribute is looked at. A value of any other ASN.1 type is treated
  // as absent.
  X509_ATTRIBUTE *a = get_raw_attribute(si->unauth_attr, nid);
  ASN1_TYPE *v = a != nullptr ? X509_ATTRIBUTE_get0_type(a, 0) : nullptr;
  if (v == nullptr || v->type != V_ASN1_SEQUENCE || v->value.sequence == nullptr) return nullptr;
  return v->value.sequence;
}

// The DER is copied into a new string. On success the attribute owns that string; on any failure
// it is freed here, and the signer info may be left without the attribute.
bool add_sequence_attribute(PKCS7_SIGNER_INFO *si, int nid, const unsigned char *der, int length) {
  vorn::UniquePtr<ASN1_STRING> value(ASN1_STRING_new());
  if (!value || !ASN1_STRING_set(value.get(), der, length)) return false;
  if (!PKCS7_add_attribute(si, nid, V_ASN1_SEQUENCE, value.get())) return false;
  value.release();  // owned by the attribute now
  return true;
}

// ---------------------------------------------------------------------------------------------
// Transport.

namespace {

// One exchange of the transport: the request's DER, the libcurl handle and header list, the
// answer, and the last libcurl code with whether a failure is to be reported as a CURL error.
struct Exchange {
  // Function name used as the prefix of every log line of one exchange.
  static constexpr char fn[] = "SSF_TS_OCSP_sendreq";
  CURLcode rc = CURLE_OK;
  // Set when a failure should also be reported as a libcurl error by SSF_TS_OCSP_sendreq. An
  // encoding failure sets it while rc stays CURLE_OK, which prints "-1" as the error text.
  bool curl_failed = false;
  // Request DER allocated by the toolkit's encoder. It must outlive the transfer, because the POST
  // fields option points at it rather than copying it.
  unsigned char *der = nullptr;
  int der_length = -1;
  vorn::UniquePtr<CurlEasy> curl;
  // Header list handed to libcurl by pointer. It is kept here so that it lives through
  // curl_easy_perform.
  vorn::UniquePtr<curl_slist> headers;
  // libcurl receives the address of this member as its write data. The deleted copy operations
  // keep that address stable.
  Answer answer{nullptr, 0, false};

  Exchange() = default;
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;
  // The body frees only the raw resources. The owners then release the header list and the libcurl
  // handle.
  ~Exchange() {
    BIO_free(answer.bio);
    OPENSSL_free(der);
  }

  // Keeps the code of a curl_easy_setopt; a failure writes `text` (with fn and the code) and
  // returns true.
  bool setopt_failed(CURLcode code, const char *text) {
    rc = code;
    if (code == CURLE_OK) return false;
    log_err(text, fn, static_cast<int>(code));
    curl_failed = true;
    return true;
  }
  // The same for an option whose value is an address: `text` names it (fn, the address fit for
  // the trace, the code).
  bool setopt_address_failed(CURLoption option, const char *address, const char *text) {
    // The address is passed to the trace through url_for_trace rather than raw.
    rc = curl_easy_setopt(curl.get(), option, address);
    if (rc == CURLE_OK) return false;
    log_err(text, fn, url_for_trace(address).c_str(), static_cast<int>(rc));
    curl_failed = true;
    return true;
  }
};

// The DER of the time-stamp or OCSP request.
bool encode_request(const SSF_TS_OCSP_REQUEST *request, Exchange *x) {
  // request->type picks the encoder. Any value other than the time-stamp kind is encoded as an
  // OCSP request.
  if (request->type == kTsOcspRequestTs) {
    x->der_length = i2d_TS_REQ(static_cast<TS_REQ *>(request->request), &x->der);
    if (x->der_length <= 0) {
      log_err("%s() 1 : i2d_TS_REQ() failed", x->fn);
      x->curl_failed = true;
      return false;
    }
  } else {
    x->der_length = i2d_OCSP_REQUEST(static_cast<OCSP_REQUEST *>(request->request), &x->der);
    if (x->der_length <= 0) {
      log_err("%s() 2 : i2d_OCSP_REQUEST() failed", x->fn);
      x->curl_failed = true;
      return false;
    }
  }
  return true;
}

// The POST of the DER with the request's header line, "Connection: close" and the user agent.
bool set_post(const char *header, Exchange *x) {
  CURL *c = x->curl.get();
  // The size is set explicitly because the DER may contain zero bytes, and libcurl would otherwise
  // measure the fields with strlen.
  if (x->setopt_failed(curl_easy_setopt(c, CURLOPT_POSTFIELDS, x->der),
                       "%s() 4 : curl_easy_setopt( CURLOPT_POSTFIELDS ) failed, code = %d") ||
      x->setopt_failed(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(x->der_length)),
                       "%s() 5 : curl_easy_setopt( CURLOPT_POSTFIELDSIZE ) failed, code = %d"))
    return false;
  curl_slist *list = nullptr;
  // The request's own header, when given, goes first. If appending "Connection: close" fails, the
  // partial list is freed and treated as out of memory.
  if (header != nullptr) list = curl_slist_append(list, header);
  curl_slist *with_close = curl_slist_append(list, "Connection: close");
  if (with_close == nullptr) curl_slist_free_all(list);
  x->headers.reset(with_close);
  if (!x->headers) {
    x->rc = CURLE_OUT_OF_MEMORY;
    log_err("%s() 6 : curl_easy_setopt( CURLOPT_HTTPHEADER ) failed, code = %d", x->fn, x->rc);
    x->curl_failed = true;
    return false;
  }
  return !x->setopt_failed(curl_easy_setopt(c, CURLOPT_HTTPHEADER, x->headers.get()),
                           "%s() 6 : curl_easy_setopt( CURLOPT_HTTPHEADER ) failed, code = %d") &&
         !x->setopt_failed(curl_easy_setopt(c, CURLOPT_USERAGENT, "libcurl-agent/1.0"),
                           "%s() 7 : curl_easy_setopt( CURLOPT_USERAGENT ) failed, code = %d");
}

// The server named: one exchange, no redirects, web protocols only, a bounded answer.
bool set_url(const char *url, Exchange *x) {
  CURL *c = x->curl.get();
  // The conditions stop at the first failed option, so rc and the log always name the option that
  // failed.
  return !x->setopt_address_failed(
             CURLOPT_URL, url,
             "%s() 8 : curl_easy_setopt( CURLOPT_URL, '%s' ) failed, code = %d") &&
         !x->setopt_failed(
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L),
             "%s() 8.1 : curl_easy_setopt( CURLOPT_FOLLOWLOCATION ) failed, code = %d") &&
         !x->setopt_failed(
             curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"),
             "%s() 8.2 : curl_easy_setopt( CURLOPT_PROTOCOLS_STR ) failed, code = %d") &&
         !x->setopt_failed(
             curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(kMaxTsOcspAnswerBytes)),
             "%s() 8.3 : curl_easy_setopt( CURLOPT_MAXFILESIZE_LARGE ) failed, code = %d");
}

// The configured proxy and its credentials, when there is one.
bool set_proxy(Exchange *x) {
  // With no proxy configured, libcurl's own defaults apply. Credentials are set only when a proxy
  // is.
  if (proxy_url == nullptr) return true;
  log_write("%s() : using proxy '%s'", x->fn, url_for_trace(proxy_url).c_str());
  if (x->setopt_address_failed(
          CURLOPT_PROXY, proxy_url,
          "%s() 9 : curl_easy_setopt( CURLOPT_PROXY, '%s' ) failed, code = %d"))
    return false;
  if (proxy_login_pwd == nullptr) return true;
  log_write("%s() : using proxy credentials", x->fn);
  return !x->setopt_failed(curl_easy_setopt(x->curl.get(), CURLOPT_PROXYUSERPWD, proxy_login_pwd),
                           "%s() 10 : curl_easy_setopt( CURLOPT_PROXYUSERPWD ) failed, code = %d");
}

// The answer's memory source and its writer.
bool set_answer(Exchange *x) {
  CURL *c = x->curl.get();
  if (x->setopt_failed(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_answer),
                       "%s() 11 : curl_easy_setopt( CURLOPT_WRITEFUNCTION ) failed, code = %d"))
    return false;
  // A memory source collects the whole answer so that decode_answer can read it back after the
  // transfer.
  x->answer.bio = BIO_new(BIO_s_mem());
  if (x->answer.bio == nullptr) {
    // An allocation failure here is not a libcurl failure, so curl_failed stays false and no CURL
    // error line follows.
    log_err("%s() 12 : BIO_new( BIO_s_mem() ) failed", x->fn);
    return false;
  }
  return !x->setopt_failed(curl_easy_setopt(c, CURLOPT_WRITEDATA, &x->answer),
                           "%s() 13 : curl_easy_setopt( CURLOPT_WRITEDATA ) failed, code = %d");
}

// "common:timeout", or the fall-back bound when it is not positive.
bool set_timeout(Exchange *x) {
  // Both branches apply the same limit. The log only records whether the configured timeout was
  // used or the fall-back bound took its place.
  const long limit = transfer_timeout();
  if (timeout > 0)
    log_write("%s() : setting timeout %d", x->fn, timeout);
  else
    log_write("%s() : timeout %d is not positive, bounding the exchange to %ld sec", x->fn, timeout,
              limit);
  return !x->setopt_failed(curl_easy_setopt(x->curl.get(), CURLOPT_TIMEOUT, limit),
                           "%s() 14 : curl_easy_setopt( CURLOPT_TIMEOUT ) failed, code = %d");
}

// The transfer; an answer past the size bound fails it.
bool perform(Exchange *x) {
  x->rc = curl_easy_perform(x->curl.get());
  // A write aborted by the size bound comes back from libcurl as a write error. The overflow flag
  // is then logged as the cause, and a success code is turned into a size error.
  if (x->rc == CURLE_OK && x->answer.overflow) x->rc = CURLE_FILESIZE_EXCEEDED;
  if (x->rc != CURLE_OK) {
    if (x->answer.overflow)
      log_err("%s() 15 : answer larger than %zu bytes", x->fn, kMaxTsOcspAnswerBytes);
    log_err("%s() 15 : curl_easy_perform() failed, code = %d", x->fn, x->rc);
    x->curl_failed = true;
    return false;
  }
  long status = 0;
  // The HTTP status is only logged, not checked. An error page is still passed on to decoding,
  // where it fails as DER.
  curl_easy_getinfo(x->curl.get(), CURLINFO_RESPONSE_CODE, &status);
  log_write("Response code = %ld", status);
  return true;
}

// The decoded answer: a TS_RESP or an OCSP_RESPONSE, or null.
void *decode_answer(const SSF_TS_OCSP_REQUEST *request, Exchange *x) {
  void *result = nullptr;
  if (request->type == kTsOcspRequestTs) {
    // Decoding reads the memory source from its start. The caller owns the returned object and
    // must cast it according to request->type.
    result = d2i_TS_RESP_bio(x->answer.bio, nullptr);
    if (result == nullptr) log_err("%s() 16 : d2i_TS_RESP_bio() failed", x->fn);
  } else {
    result = d2i_OCSP_RESPONSE_bio(x->answer.bio, nullptr);
    if (result == nullptr) log_err("%s() 17 : d2i_TS_RESP_bio()", x->fn);
  }
  if (result == nullptr) print_veyssl_errors();
  return result;
}

void *exchange(const char *url, const SSF_TS_OCSP_REQUEST *request, Exchange *x) {
  if (url == nullptr || request == nullptr || request->request == nullptr) {
    log_err("%s() 0 : bad args", x->fn);
    return nullptr;
  }
  // Encoding comes before the scheme check, and libcurl is created only after both succeed.
  if (!encode_request(request, x)) return nullptr;
  // Only web addresses: a configured file:// or other scheme is refused before any transfer.
  if (!http_url(url)) {
    log_err("%s() 8 : only http and https are allowed, URL '%s'", x->fn,
            url_for_trace(url).c_str());
    return nullptr;
  }
  x->curl.reset(curl_easy_init());
  if (!x->curl) {
    log_err("%s() 3 : curl_easy_init() failed", x->fn);
    x->curl_failed = true;
    return nullptr;
  }
  // The steps run in this order and stop at the first failure. Any failure returns null, and the
  // Exchange destructor frees whatever was built.
  if (!set_post(request->header, x) || !set_url(url, x) || !set_proxy(x) || !set_answer(x) ||
      !set_timeout(x) || !perform(x))
    return nullptr;
  return decode_answer(request, x);
}

}  // namespace

void *SSF_TS_OCSP_sendreq(const char *url, const SSF_TS_OCSP_REQUEST *request) {
  static const char fn[] = "SSF_TS_OCSP_sendreq";
  dbg("%s() begin at %s", fn, get_time_string());
  const time_t started = std::time(nullptr);
  void *result = nullptr;
  {
    // The inner block destroys the Exchange, with its handle, header list, DER and answer, before
    // the end time is logged.
    Exchange x;
    result = exchange(url, request, &x);
    if (x.curl_failed)
      log_err("%s : CURL error: '%s'", fn, x.rc == CURLE_OK ? "-1" : curl_easy_strerror(x.rc));
  }
  dbg("%s() end at %s (%lld sec), retcode = %d", fn, get_time_string(),
      static_cast<long long>(std::time(nullptr) - started), result != nullptr ? 0 : -1);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Time-stamp verification.

int SSF_TS_RESP_verify_signature(time_t at, PKCS7 *token, STACK_OF(X509) *certs, X509_STORE *store,
                                 X509 **signer) {
  // With at equal to -1 the caller's store is used as it is, and no copy is made.
  if (at == static_cast<time_t>(-1)) return TS_RESP_verify_signature(token, certs, store, signer);
  vorn::UniquePtr<X509_STORE> copy(per_call_store(store, at));
  if (!copy) {
    ERR_raise(ERR_LIB_TS, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  return TS_RESP_verify_signature(token, certs, copy.get(), signer);
}

int SSF_TS_RESP_verify_token(time_t at, TS_VERIFY_CTX *ctx, PKCS7 *token, X509_STORE *store) {
  if (ctx == nullptr) {
    ERR_raise(ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A null store also falls back to the context's own store, so only the copy path applies the
  // given time.
  if (at == static_cast<time_t>(-1) || store == nullptr) return TS_RESP_verify_token(ctx, token);
  vorn::UniquePtr<X509_STORE> copy(per_call_store(store, at));
  if (!copy) {
    ERR_raise(ERR_LIB_TS, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // The toolkit's setter only replaces the pointer: the caller's store goes back afterwards.
  TS_VERIFY_CTX_set_store(ctx, copy.get());
  int ok = TS_RESP_verify_token(ctx, token);
  TS_VERIFY_CTX_set_store(ctx, store);
  return ok;
}

int SSF_TS_check_status_info(TS_RESP *response) {
  // Indexed by the status value, so only 0 to 5 have names. Anything else, including a missing
  // status (-1), reads "unknown code".
  static const char *const kStatus[] = {"granted", "grantedWithMods",   "rejection",
                                        "waiting", "revocationWarning", "revocationNotification"};
  static const struct {
    int bit;
    const char *name;
  } kFailures[] = {{0, "badAlg"},
                   {2, "badRequest"},
                   {5, "badDataFormat"},
                   {14, "timeNotAvailable"},
                   {15, "unacceptedPolicy"},
                   {16, "unacceptedExtension"},
                   {17, "addInfoNotAvailable"},
                   {25, "systemFailure"}};
  TS_STATUS_INFO *info = response != nullptr ? TS_RESP_get_status_info(response) : nullptr;
  const ASN1_INTEGER *status_value = info != nullptr ? TS_STATUS_INFO_get0_status(info) : nullptr;
  long status = status_value != nullptr ? ASN1_INTEGER_get(status_value) : -1;
  // Granted and grantedWithMods are accepted. Every other status, and a response without status
  // info, returns 0 and raises an error.
  if (status == 0 || status == 1) return 1;
  std::string status_text = status >= 0 && status <= 5 ? kStatus[status] : "unknown code";
  std::string texts;
  const STACK_OF(ASN1_UTF8STRING) *free_texts =
      info != nullptr ? TS_STATUS_INFO_get0_text(info) : nullptr;
  // Free texts are joined with "/". A null entry still adds its separator, which keeps the
  // position of each text in the list.
  for (int i = 0; i < sk_ASN1_UTF8STRING_num(free_texts); ++i) {
    const ASN1_UTF8STRING *t = sk_ASN1_UTF8STRING_value(free_texts, i);
    if (i > 0) texts += "/";
    if (t != nullptr && t->data != nullptr)
      texts.append(reinterpret_cast<const char *>(t->data), static_cast<size_t>(t->length));
  }
  std::string failures;
  const ASN1_BIT_STRING *bits = info != nullptr ? TS_STATUS_INFO_get0_failure_info(info) : nullptr;
  // Example: status 2 with bits 0 and 5 set reports "rejection" with failure codes
  // "badAlg,badDataFormat". No recognised bit gives "unspecified".
  for (const auto &f : kFailures) {
    if (bits != nullptr && ASN1_BIT_STRING_get_bit(bits, f.bit)) {
      if (!failures.empty()) failures += ",";
      failures += f.name;
    }
  }
  if (failures.empty()) failures = "unspecified";
  ERR_raise_data(ERR_LIB_TS, TS_R_NO_TIME_STAMP_TOKEN,
                 "status code: %s, status text: %s, failure codes: %s", status_text.c_str(),
                 texts.empty() ? "unspecified" : texts.c_str(), failures.c_str());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// OCSP verification.

bool ocsp_respid_parts(const OCSP_RESPID *id, X509_NAME **name, ASN1_OCTET_STRING **key_hash) {
  *name = nullptr;
  *key_hash = nullptr;
  if (id == nullptr) return false;
  unsigned char *der = nullptr;
  // The responder ID is re-encoded so that its outer explicit tag can be read directly. Context
  // tag 1 wraps a name and tag 2 wraps a key hash.
  int n = i2d_OCSP_RESPID(id, &der);
  if (n <= 0) return false;
  const unsigned char *p = der;
  long length = 0;
  int tag = 0, xclass = 0;
  int flags = ASN1_get_object(&p, &length, &tag, &xclass, n);
  // The 0x80 bit of the header reader's result marks a parse error. Only a constructed
  // context-specific tag is decoded further.
  if (!(flags & 0x80) && xclass == V_ASN1_CONTEXT_SPECIFIC && (flags & V_ASN1_CONSTRUCTED)) {
    if (tag == 1) *name = d2i_X509_NAME(nullptr, &p, length);
    if (tag == 2) *key_hash = d2i_ASN1_OCTET_STRING(nullptr, &p, length);
  }
  OPENSSL_free(der);
  // True when either part decoded, and the caller owns that part. An unexpected tag leaves both
  // parts null and returns false.
  return *name != nullptr || *key_hash != nullptr;
}

X509 *ocsp_find_signer_sk(STACK_OF(X509) *certs, const OCSP_RESPID *id) {
  X509_NAME *name_part = nullptr;
  ASN1_OCTET_STRING *key_part = nullptr;
  if (!ocsp_respid_parts(id, &name_part, &key_part)) return nullptr;
  vorn::UniquePtr<X509_NAME> name(name_part);
  vorn::UniquePtr<ASN1_STRING> key_hash(key_part);
  // The name form returns the first certificate in certs whose subject matches.
  if (name) return X509_find_by_subject(certs, name.get());
  // A key hash that is not a SHA-1 digest in length cannot match the SHA-1 public-key digests
  // compared below.
  if (key_hash->length != SHA_DIGEST_LENGTH) return nullptr;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509 *x = sk_X509_value(certs, i);
    unsigned char md[SHA_DIGEST_LENGTH];
    if (X509_pubkey_digest(x, EVP_sha1(), md, nullptr) &&
        std::memcmp(md, key_hash->data, SHA_DIGEST_LENGTH) == 0)
      return x;
  }
  return nullptr;
}

int ocsp_match_issuerid(X509 *cert, OCSP_CERTID *cid, STACK_OF(OCSP_SINGLERESP) *sresp) {
  // Returns -1 on error, 0 on mismatch and 1 on match.
  if (cert == nullptr) return -1;
  if (cid == nullptr) {
    // With no certificate ID given, every single response must match the certificate. The first
    // error or mismatch is returned, and an empty or null list gives 1.
    for (int i = 0; i < sk_OCSP_SINGLERESP_num(sresp); ++i) {
      OCSP_CERTID *id =
          const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(sk_OCSP_SINGLERESP_value(sresp, i)));
      int r = ocsp_match_issuerid(cert, id, nullptr);
      if (r <= 0) return r;
    }
    return 1;
  }
  ASN1_OCTET_STRING *name_hash = nullptr, *key_hash = nullptr;
  ASN1_OBJECT *md_oid = nullptr;
  if (!OCSP_id_get0_info(&name_hash, &md_oid, &key_hash, nullptr, cid)) return -1;
  // The hash algorithm comes from the certificate ID itself, so IDs built with different digests
  // are each checked with their own.
  const EVP_MD *md = EVP_get_digestbyobj(md_oid);
  if (md == nullptr) {
    ERR_raise(ERR_LIB_OCSP, OCSP_R_UNKNOWN_MESSAGE_DIGEST);
    return -1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The issuer name hash is compared first. A digest failure is reported as a mismatch (0), not as
  // an error.
  if (!X509_NAME_digest(X509_get_subject_name(cert), md, digest, &n) ||
      static_cast<unsigned int>(name_hash->length) != n ||
      std::memcmp(name_hash->data, digest, n) != 0)
    return 0;
  if (!X509_pubkey_digest(cert, md, digest, &n) ||
      static_cast<unsigned int>(key_hash->length) != n ||
      std::memcmp(key_hash->data, digest, n) != 0)
    return 0;
  return 1;
}

X509 *ocsp_responder_cert(OCSP_BASICRESP *basic, STACK_OF(X509) *extra) {
  if (basic == nullptr) return nullptr;
  X509 *signer = nullptr;
  // The returned certificate is borrowed from the response or extra, and the caller must not free
  // it.
  if (OCSP_resp_get0_signer(basic, &signer, extra) != 1) return nullptr;
  return signer;
}

int OCSP_basic_verify_time(const time_t *at, OCSP_BASICRESP *basic, STACK_OF(X509) *certs,
                           X509_STORE *store, unsigned long flags) {
  static const char fn[] = "OCSP_basic_verify_time";
  if (basic == nullptr || store == nullptr) {
    ERR_raise(ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  // A null at means the current time. That time is also applied explicitly to the store copy
  // below, rather than leaving the toolkit to choose it.
  const time_t when = at != nullptr ? *at : std::time(nullptr);
  X509 *signer = nullptr;
  // The responder's own key and key-usage period, when it can be found; an unknown responder is
  // left to the toolkit's verifier ("signer certificate not found").
  if (OCSP_resp_get0_signer(basic, &signer, certs) == 1) {
    if (X509_get0_pubkey(signer) == nullptr) {
      ERR_raise(ERR_LIB_OCSP, OCSP_R_SIGNATURE_FAILURE);
      return 0;
    }
    // OCSP_NOVERIFY skips the key-usage period check in the same way it skips chain verification
    // in the toolkit.
    if (!(flags & OCSP_NOVERIFY)) {
      int critical = -1;
      PKEY_USAGE_PERIOD *period = static_cast<PKEY_USAGE_PERIOD *>(
          X509_get_ext_d2i(signer, NID_private_key_usage_period, &critical, nullptr));
      // An absent extension leaves critical at -1. Any other value with a null result means it was
      // present but could not be decoded, or appeared more than once.
      if (period == nullptr && critical != -1) {
        log_err("%s() : X509_get_ext_d2i( NID_private_key_usage_period ) failed", fn);
        print_veyssl_errors();
        return -1;
      }
      if (period != nullptr) {
        int64_t bound = 0;
        bool early = false, late = false, bad = false;
        // Both bounds are inclusive: an instant equal to notBefore or notAfter passes. Either
        // bound may be missing.
        if (period->notBefore != nullptr) {
          if (!asn1_time_seconds(period->notBefore, &bound))
            bad = true;
          else
            early = static_cast<int64_t>(when) < bound;
        }
        if (period->notAfter != nullptr) {
          if (!asn1_time_seconds(period->notAfter, &bound))
            bad = true;
          else
            late = static_cast<int64_t>(when) > bound;
        }
        PKEY_USAGE_PERIOD_free(period);
        // The period is freed before the verdicts are returned. Period errors return -1, like the
        // toolkit's errors, while a signer without a public key returns 0.
        if (bad) {
          log_err("%s() : X509_get_ext_d2i( NID_private_key_usage_period ) failed", fn);
          return -1;
        }
        if (early) {
          log_err("%s() : PrivateKeyUsagePeriod is not begin yet", fn);
          return -1;
        }
        if (late) {
          log_err("%s() : PrivateKeyUsagePeriod is expired", fn);
          return -1;
        }
      }
    }
  }
  vorn::UniquePtr<X509_STORE> copy(per_call_store(store, when));
  if (!copy) {
    ERR_raise(ERR_LIB_OCSP, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  // Chain and signature checks run against a copy whose verification time is when, so certificates
  // are judged valid or expired at that instant.
  return OCSP_basic_verify(basic, certs, copy.get(), flags);
}

int OCSP_BASICRESP_digest(const OCSP_BASICRESP *basic, const EVP_MD *md, unsigned char *out,
                          unsigned int *length) {
  if (basic == nullptr || md == nullptr || out == nullptr) return 0;
  unsigned char *der = nullptr;
  // The digest covers the whole DER encoding of the basic response, including its signature.
  // length may be null when the caller knows the digest size.
  int n = i2d_OCSP_BASICRESP(basic, &der);
  if (n <= 0) return 0;
  int ok = EVP_Digest(der, static_cast<size_t>(n), out, length, md, nullptr);
  OPENSSL_free(der);
  return ok == 1 ? 1 : 0;
}
