// The result record of a verified signer, which verification and the enhancement hand the host:
// its id, its certificate, and the signing-time, time-stamp and serial texts.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/config/config.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/names/names.h"
#include "ssf/ssf.h"

namespace {

// The id of a record without a certificate.
constexpr char kNoCertificateId[] =
    "\"issuer-name/Noserialnumber\":CN=CA, OU=SSF-TEST, O=DIZ-OV, C=DE/No-2)";
// The id's length without its terminating NUL is fixed at 69 bytes. set_profile_data copies
// exactly these bytes and records the same count as the id's length.
static_assert(sizeof kNoCertificateId - 1 == 69);

// Capacity of the time text, terminator included: append keeps *used at most kTimeTextSize - 1, so
// one byte is left for the NUL.
constexpr size_t kTimeTextSize = 10240;
constexpr char kSerialPrefix[] = "serialNumber=";

// Appends formatted text to a fixed buffer; what does not fit is cut.
void append(char *buffer, size_t *used, const char *format, ...) SSF_PRINTF(3, 4);
void append(char *buffer, size_t *used, const char *format, ...) {
  // Returns once only the terminator's byte is left, so a full buffer drops every later line
  // without notice.
  if (*used + 1 >= kTimeTextSize) return;
  va_list args;
  va_start(args, format);
  // vsnprintf reports the length the whole text would need, which can exceed what it wrote when
  // the room runs out.
  int n = std::vsnprintf(buffer + *used, kTimeTextSize - *used, format, args);
  va_end(args);
  // Clamps the count to what was stored. With *used = 10230 and n = 20, ten bytes remain: nine
  // characters and a NUL are written, *used becomes 10239, and every further call returns at once.
  // A negative or zero n leaves *used unchanged.
  if (n > 0) *used += std::min(static_cast<size_t>(n), kTimeTextSize - 1 - *used);
}

// A provider-allocated copy of `length` bytes followed by a NUL the length does not count.
char *copy_counted(const void *data, size_t length) {
  // One byte more than length holds the NUL. For length 0 the result is an empty string and data
  // is not read.
  auto *copy = static_cast<char *>(OPENSSL_malloc(length + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, data, length);
  copy[length] = '\0';
  return copy;
}

// True when the attribute value is held as an ASN.1 string (every type but these three).
bool holds_string(const ASN1_TYPE *value) {
  // For these three types the value union holds a boolean, nothing or an object rather than a
  // string, so its string member must not be read. A null string pointer is rejected as well.
  return value->type != V_ASN1_BOOLEAN && value->type != V_ASN1_NULL &&
         value->type != V_ASN1_OBJECT && value->value.asn1_string != nullptr;
}

// The signing-time line of a result record. Times from 2050 on are GeneralizedTime; the line
// shows their characters in the place of the UTCTime ones, as the time-stamp lines do.
void signing_time_line(const char *fn, const ASN1_TYPE *attr, char *buffer, size_t *used) {
  // Despite its name, utc holds either a checked UTCTime or a checked GeneralizedTime. Any other
  // type, or text that fails the format check, leaves it null.
  const ASN1_TIME *utc = nullptr;
  if (attr->type == V_ASN1_UTCTIME && ASN1_UTCTIME_check(attr->value.utctime))
    utc = attr->value.utctime;
  else if (attr->type == V_ASN1_GENERALIZEDTIME &&
           ASN1_GENERALIZEDTIME_check(attr->value.generalizedtime))
    utc = attr->value.generalizedtime;
  if (utc == nullptr) {
    log_err("%s() 5 : ASN1_UTCTIME_check() failed", fn);
    if (holds_string(attr))
      dbg_hex_dump(attr->value.asn1_string->data, attr->value.asn1_string->length,
                   "t7->value.asn1_string");
    append(buffer, used, "SigningTime= <UNKNOWN, decoding failed> (UTCTime: <UNKNOWN>)");
    return;
  }
  // The time's bytes carry no NUL of their own, so each format below bounds them by their length.
  const char *raw = reinterpret_cast<const char *>(utc->data);
  time_t t = ASN1_TIME_to_time_t(utc);
  struct tm local_tm;
  // asctime_r needs 26 bytes. Its text ends in a newline, so the UTCTime part follows on the next
  // line of the record.
  char text[64];
  // A converted value of -1 or 0 counts as a decoding failure, so a time equal to the epoch is
  // also reported as unknown.
  if (t == static_cast<time_t>(-1) || t == 0 || localtime_r(&t, &local_tm) == nullptr ||
      asctime_r(&local_tm, text) == nullptr) {
    // Prints at most the time's length, padded to eight characters when shorter.
    append(buffer, used, "SigningTime= <UNKNOWN, decoding failed> (UTCTime: %8.*s)", utc->length,
           raw);
    return;
  }
  append(buffer, used, "SigningTime= %s (UTCTime: %.*s)", text, utc->length, raw);
}

// The time-stamp lines of an enhanced signer.
void timestamp_lines(const char *fn, PKCS7_SIGNER_INFO *si, char *buffer, size_t *used) {
  const char *stamp = get_timestamp_time(si);
  if (stamp != nullptr)
    append(buffer, used, "\n%s", stamp);
  else
    log_err("%s() 6 : timestamp time not found", fn);
  // Absent archive time stamps are not an error. Otherwise each gets its own line, which stays
  // empty when its time cannot be read.
  list_t *archive = get_arch_timestamps(si);
  if (archive == nullptr) return;
  for (list_node *n = list_first_it(archive); n != nullptr; n = list_next_it(n)) {
    append(buffer, used, "\n");
    TS_TST_INFO *tst = PKCS7_to_TS_TST_INFO(static_cast<PKCS7 *>(list_get_element(n)));
    const char *text =
        tst != nullptr ? ASN1_GENERALIZEDTIME_to_string(TS_TST_INFO_get_time(tst)) : nullptr;
    if (text != nullptr) append(buffer, used, "%s", text);
    TS_TST_INFO_free(tst);
  }
  free_arch_timestamps(archive);
}

}  // namespace

const ASN1_TYPE *signing_time_attribute(PKCS7_SIGNER_INFO *si) {
  return si != nullptr ? PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime) : nullptr;
}

// *record is set right after the allocation, so after a later failure the caller still holds the
// partly filled record. Fields not yet set stay zero or null. Returns SSF_API_OK or
// SSF_API_NORESULTLIST.
int set_profile_data(int enhanced, SigRcpSsfInformation **record, PKCS7_SIGNER_INFO *si, X509 *cert,
                     uint32_t result) {
  static const char fn[] = "set_profile_data";
  auto *r = static_cast<SigRcpSsfInformation *>(OPENSSL_zalloc(sizeof(SigRcpSsfInformation)));
  *record = r;
  if (r == nullptr) {
    log_err("%s() 1 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(sizeof *r));
    print_veyssl_errors();
    return SSF_API_NORESULTLIST;
  }
  r->uResult = result;

  // Id.
  if (cert == nullptr) {
    r->strSigRcpId = copy_counted(kNoCertificateId, sizeof kNoCertificateId - 1);
    if (r->strSigRcpId == nullptr) {
      log_err("%s() 2 : OPENSSL_malloc( %d ) failed", fn,
              static_cast<int>(sizeof kNoCertificateId - 1));
      print_veyssl_errors();
      return SSF_API_NORESULTLIST;
    }
    r->strSigRcpIdL = sizeof kNoCertificateId - 1;
  } else {
    // The first flag that applies picks the source: SHA-1 id, then configured default name, then
    // certificate name. This holds even when the call for that source fails.
    vorn::UniquePtr<char> id;
    if (verify_use_sha1_id) {
      id.reset(calc_sha1id(cert));
    } else if (default_verify_name != nullptr) {
      id.reset(copy_counted(default_verify_name, std::strlen(default_verify_name)));
    } else {
      id.reset(vey_x509_get_name_from_X509(cert));
    }
    // A missing id is only logged; the record then gets an empty id of length 0.
    if (!id) log_err("%s() 2.1 : cert_name is NULL", fn);
    size_t length = id ? std::strlen(id.get()) : 0;
    r->strSigRcpId = copy_counted(id ? id.get() : "", length);
    if (r->strSigRcpId == nullptr) {
      log_err("%s() 3 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(length));
      print_veyssl_errors();
      r->strSigRcpIdL = 0;
      return SSF_API_NORESULTLIST;
    }
    r->strSigRcpIdL = static_cast<uint32_t>(length);

    // Password field: the certificate's DER.
    unsigned char *der = nullptr;
    int der_length = i2d_X509(cert, &der);
    if (der_length <= 0) {
      log_err("%s() 4 : i2d_X509() failed", fn);
      print_veyssl_errors();
      return SSF_API_NORESULTLIST;
    }
    // The copy carries an extra NUL that strSigRcpPasswordL, set to the DER length, does not
    // count.
    r->strSigRcpPassword = copy_counted(der, static_cast<size_t>(der_length));
    OPENSSL_free(der);
    if (r->strSigRcpPassword == nullptr) {
      log_err("%s() 4 : i2d_X509() failed", fn);
      print_veyssl_errors();
      return SSF_API_NORESULTLIST;
    }
    r->strSigRcpPasswordL = static_cast<uint32_t>(der_length);
  }

  // Profile: the time text, a NUL, the serial text.
  static char time_text[kTimeTextSize];
  size_t used = 0;
  time_text[0] = '\0';
  const ASN1_TYPE *signing_time = signing_time_attribute(si);
  // Without a signing time the text is just "<Unknown>" and no time-stamp lines follow, even for
  // an enhanced signer.
  if (signing_time == nullptr) {
    append(time_text, &used, "<Unknown>");
  } else {
    signing_time_line(fn, signing_time, time_text, &used);
    if (enhanced) timestamp_lines(fn, si, time_text, &used);
  }
  std::string serial = cert != nullptr ? ASN1_INTEGER_to_string(X509_get0_serialNumber(cert))
                                       : std::string("<Unknown>");
  // Time text, one separating NUL, prefix and serial. A 40-byte time text and serial "1234" give
  // 40 + 1 + 13 + 4 = 58. One more byte is allocated for the final NUL, which strSigRcpProfileL
  // does not count.
  size_t profile_length = used + 1 + (sizeof kSerialPrefix - 1) + serial.size();
  auto *profile = static_cast<char *>(OPENSSL_malloc(profile_length + 1));
  if (profile == nullptr) {
    log_err("%s() 7 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(profile_length + 1));
    print_veyssl_errors();
    return SSF_API_NORESULTLIST;
  }
  char *p = profile;
  // The time text goes in without its own terminator; the NUL written next separates it from the
  // serial part.
  std::memcpy(p, time_text, used);
  p += used;
  *p++ = '\0';
  std::memcpy(p, kSerialPrefix, sizeof kSerialPrefix - 1);
  p += sizeof kSerialPrefix - 1;
  std::memcpy(p, serial.data(), serial.size());
  p += serial.size();
  *p = '\0';
  r->strSigRcpProfile = profile;
  r->strSigRcpProfileL = static_cast<uint32_t>(profile_length);
  return SSF_API_OK;
}
