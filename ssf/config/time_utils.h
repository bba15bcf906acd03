// Times of the provider: ASN.1 times as time_t, the local times of profile prefixes, the end of
// GOST R 34.10-2001 signing, and the time texts of verification results.
#ifndef VORN_SSF_CONFIG_TIME_UTILS_H
#define VORN_SSF_CONFIG_TIME_UTILS_H

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>

#include <ctime>

// The offset of local time from UTC now, in seconds (an hour more in summer time).
time_t SSF_UTC_to_local();
// The instant of a GeneralizedTime, a UTCTime (with its zone offset) or either; 0 for a missing
// or malformed time.
time_t ASN1_GENERALIZEDTIME_to_time_t(const ASN1_GENERALIZEDTIME *time);
time_t SSF_ASN1_UTCTIME_get(const ASN1_UTCTIME *time);
time_t ASN1_TIME_to_time_t(const ASN1_TIME *time);
// 1 January 2020, local time: from then on GOST R 34.10-2001 keys no longer sign.
time_t get_gost2001_exp_time();
bool gost2001_expired();
// "TimeStampTime= <local time> (UTCTime: <as encoded>)" of the time-stamp token of si, and
// "ArchiveTimeStampTime= ..." of a time, in process-wide buffers; null (with an error entry) when
// there is no valid time.
const char *get_timestamp_time(PKCS7_SIGNER_INFO *si);
const char *ASN1_GENERALIZEDTIME_to_string(const ASN1_GENERALIZEDTIME *time);
// 1 when `text` starts with 14 digits YYYYMMDDhhmmss of a valid local time, else 0 with an error
// entry.
int is_timestamp_valid(const char *text);
// The moment of a local time written as the 14 digits YYYYMMDDhhmmss at the start of `text`.
enum class LocalTimeText { kOk, kNotDigits, kNoSuchTime };
LocalTimeText local_time_of_digits(const char *text, time_t *moment);

#endif  // VORN_SSF_CONFIG_TIME_UTILS_H
