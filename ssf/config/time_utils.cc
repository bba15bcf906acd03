// Conversions of ASN.1 times into time_t, the GOST R 34.10-2001 cut-off and time-stamp texts.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/owner.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"

namespace {

bool digits(const unsigned char *p, int n, int *value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

// Calendar fields within their ranges (a leap second allowed); timegm would otherwise carry a
// month 13 or an hour 24 silently into the next year or day.
bool fields_in_range(int mon, int day, int hour, int min, int sec) {
  return mon >= 1 && mon <= 12 && day >= 1 && day <= 31 && hour <= 23 && min <= 59 && sec <= 60;
}

// Reads the year (|year_digits| digits, kept as written) and MMDDhhmmss that follow it into |t|.
bool read_date_time(const unsigned char *p, int year_digits, struct tm *t) {
  int year, mon, day, hour, min, sec;
  const unsigned char *q = p + year_digits;
  if (!digits(p, year_digits, &year) || !digits(q, 2, &mon) || !digits(q + 2, 2, &day) ||
      !digits(q + 4, 2, &hour) || !digits(q + 6, 2, &min) || !digits(q + 8, 2, &sec) ||
      !fields_in_range(mon, day, hour, min, sec))
    return false;
  t->tm_year = year;
  t->tm_mon = mon - 1;
  t->tm_mday = day;
  t->tm_hour = hour;
  t->tm_min = min;
  t->tm_sec = sec;
  return true;
}

// Writes "<label>= <local time> (UTCTime: <as encoded>)" for a checked GeneralizedTime.
void describe_time(char *buffer, size_t size, const char *label, const ASN1_GENERALIZEDTIME *time) {
  time_t t = ASN1_GENERALIZEDTIME_to_time_t(time);
  struct tm local_tm;
  char text[64];
  localtime_r(&t, &local_tm);
  asctime_r(&local_tm, text);
  std::snprintf(buffer, size, "%s= %s (UTCTime: %.*s)", label, text, time->length,
                reinterpret_cast<const char *>(time->data));
}

}  // namespace

time_t SSF_UTC_to_local() {
  time_t now = std::time(nullptr);
  struct tm local_tm;
  struct tm utc_tm;
  localtime_r(&now, &local_tm);
  gmtime_r(&now, &utc_tm);
  bool dst = local_tm.tm_isdst > 0;
  utc_tm.tm_isdst = 0;
  time_t offset = std::mktime(&local_tm) - std::mktime(&utc_tm);
  if (dst) offset += 3600;
  return offset;
}

time_t ASN1_GENERALIZEDTIME_to_time_t(const ASN1_GENERALIZEDTIME *time) {
  if (time == nullptr || time->data == nullptr || time->length < 14) return 0;
  const unsigned char *p = time->data;
  struct tm t {};
  if (!read_date_time(p, 4, &t)) return 0;
  t.tm_year -= 1900;
  // The fields are UTC: converted as such, not through the local zone, whose offset on that
  // date may differ from today's (summer time, past changes of the zone).
  return timegm(&t);
}

time_t SSF_ASN1_UTCTIME_get(const ASN1_UTCTIME *time) {
  if (time == nullptr || time->data == nullptr || time->length < 13) return 0;
  const unsigned char *p = time->data;
  struct tm t {};
  if (!read_date_time(p, 2, &t)) return 0;
  if (t.tm_year < 50) t.tm_year += 100;
  time_t offset = 0;
  if (p[12] != 'Z') {
    int oh, om;
    if (time->length < 17 || !digits(p + 13, 2, &oh) || !digits(p + 15, 2, &om)) return 0;
    offset = oh * 3600 + om * 60;
    if (p[12] == '-') offset = -offset;
  }
  return timegm(&t) - offset;
}

time_t ASN1_TIME_to_time_t(const ASN1_TIME *time) {
  if (time == nullptr) return 0;
  if (time->type == V_ASN1_GENERALIZEDTIME) return ASN1_GENERALIZEDTIME_to_time_t(time);
  if (time->type == V_ASN1_UTCTIME) return SSF_ASN1_UTCTIME_get(time);
  return 0;
}

time_t get_gost2001_exp_time() {
  time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_year = 2020 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;  // the flag of 1 January, not of today
  return std::mktime(&t);
}

bool gost2001_expired() { return std::time(nullptr) >= get_gost2001_exp_time(); }

const char *get_timestamp_time(PKCS7_SIGNER_INFO *si) {
  static const char fn[] = "get_timestamp_time";
  static char buffer[1024];
  ASN1_TYPE *attr = si ? PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken) : nullptr;
  if (attr == nullptr || attr->type != V_ASN1_SEQUENCE || attr->value.sequence == nullptr) {
    log_err("%s() 1 : timeStampToken not found", fn);
    return nullptr;
  }
  const unsigned char *p = attr->value.sequence->data;
  vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &p, attr->value.sequence->length));
  if (!token) {
    log_err("%s() 2 : d2i_PKCS7() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  TS_TST_INFO *tst = PKCS7_to_TS_TST_INFO(token.get());
  if (tst == nullptr) {
    log_err("%s() 3 : PKCS7_to_TS_TST_INFO() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  const ASN1_GENERALIZEDTIME *gen = TS_TST_INFO_get_time(tst);
  if (gen == nullptr || !ASN1_GENERALIZEDTIME_check(gen)) {
    TS_TST_INFO_free(tst);
    log_err("%s() 4 : ASN1_GENERALIZEDTIME_check() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  describe_time(buffer, sizeof buffer, "TimeStampTime", gen);
  TS_TST_INFO_free(tst);
  return buffer;
}

const char *ASN1_GENERALIZEDTIME_to_string(const ASN1_GENERALIZEDTIME *time) {
  static const char fn[] = "ASN1_GENERALIZEDTIME_to_string";
  static char buffer[1024];
  if (time == nullptr || !ASN1_GENERALIZEDTIME_check(time)) {
    log_err("%s() 1 : ASN1_GENERALIZEDTIME_check() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  describe_time(buffer, sizeof buffer, "ArchiveTimeStampTime", time);
  return buffer;
}

LocalTimeText local_time_of_digits(const char *text, time_t *moment) {
  int year, mon, day, hour, min, sec;
  if (std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &year, &mon, &day, &hour, &min, &sec) != 6)
    return LocalTimeText::kNotDigits;
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_isdst = -1;
  t.tm_wday = -1;  // set by a successful conversion
  *moment = std::mktime(&t);
  return t.tm_wday < 0 ? LocalTimeText::kNoSuchTime : LocalTimeText::kOk;
}

int is_timestamp_valid(const char *text) {
  static const char fn[] = "is_timestamp_valid";
  if (text == nullptr || std::strlen(text) < 14) {
    log_err("%s() 1 : invalid time stamp", fn);
    return 0;
  }
  // The toolkit's check wants a zone: the 14 digits are checked as a UTC time.
  unsigned char zoned[15];
  std::memcpy(zoned, text, 14);
  zoned[14] = 'Z';
  ASN1_GENERALIZEDTIME g{};
  g.type = V_ASN1_GENERALIZEDTIME;
  g.length = 15;
  g.data = zoned;
  if (!ASN1_GENERALIZEDTIME_check(&g)) {
    log_err("%s() 1 : ASN1_GENERALIZEDTIME_check( '%.14s' ) failed", fn, text);
    return 0;
  }
  time_t moment = 0;
  switch (local_time_of_digits(text, &moment)) {
    case LocalTimeText::kNotDigits:
      log_err("%s() 2 : sscanf( '%.14s' ) failed", fn, text);
      return 0;
    case LocalTimeText::kNoSuchTime:
      log_err("%s() 3 : mktime( '%.14s' ) failed", fn, text);
      return 0;
    case LocalTimeText::kOk:
      break;
  }
  return 1;
}
