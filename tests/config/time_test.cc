// ASN.1 time conversions, the GOST R 34.10-2001 cut-off and the time texts.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ssf/config/time_utils.h"

namespace {

class Times : public ::testing::Test {
 protected:
  // Moscow time: UTC+3 all year, no daylight-saving time.
  void SetUp() override {
    setenv("TZ", "MSK-3", 1);
    tzset();
  }
};

time_t utc(const char *text) {
  ASN1_UTCTIME *t = ASN1_UTCTIME_new();
  ASN1_STRING_set(t, text, -1);
  time_t r = SSF_ASN1_UTCTIME_get(t);
  ASN1_UTCTIME_free(t);
  return r;
}

time_t generalized(const char *text) {
  ASN1_GENERALIZEDTIME *t = ASN1_GENERALIZEDTIME_new();
  ASN1_STRING_set(t, text, -1);
  time_t r = ASN1_TIME_to_time_t(t);
  ASN1_GENERALIZEDTIME_free(t);
  return r;
}

TEST_F(Times, UtcOffsetOfTheZone) { EXPECT_EQ(SSF_UTC_to_local(), 3 * 3600); }

TEST_F(Times, GeneralizedTimeGivesTheTrueInstant) {
  EXPECT_EQ(generalized("20200101000000Z"), 1577836800);
  EXPECT_EQ(generalized("20200101000000.123Z"), 1577836800);
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(generalized("20200101000000Z"), 1577836800);
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(generalized("20200101000000Z"), 1577836800);
}

TEST_F(Times, UtcTimeYearWindowAndOffsets) {
  EXPECT_EQ(utc("200101000000Z"), 1577836800);
  EXPECT_EQ(utc("490101000000Z"), 2493072000);  // 2049
  EXPECT_EQ(utc("500101000000Z"), -631152000);  // 1950
  EXPECT_EQ(utc("991231235959Z"), 946684799);   // 1999
  EXPECT_EQ(utc("000101000000Z"), 946684800);   // 2000
  // "+0300": local fields three hours ahead of UTC; "-0300" behind.
  EXPECT_EQ(utc("200101000000+0300"), 1577836800 - 3 * 3600);
  EXPECT_EQ(utc("200101000000-0300"), 1577836800 + 3 * 3600);
  EXPECT_EQ(utc("200101000000+0130"), 1577836800 - 90 * 60);
}

// The zone's offset at the converted date, not today's, decides: Moscow was UTC+4 from 2011 to
// 2014, and Berlin keeps summer time in July whatever the day of the test.
TEST_F(Times, ConversionsUseTheOffsetOfTheDateItself) {
  struct Row {
    const char *zone, *generalized, *utc;
    time_t expected;
  } rows[] = {
      {"Europe/Moscow", "20130101000000Z", "130101000000Z", 1356998400},
      {"Europe/Berlin", "20200701000000Z", "200701000000Z", 1593561600},
      {"Europe/Berlin", "20200101000000Z", "200101000000Z", 1577836800},
      {"Australia/Sydney", "20200701000000Z", "200701000000Z", 1593561600},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.zone);
    setenv("TZ", r.zone, 1);
    tzset();
    EXPECT_EQ(generalized(r.generalized), r.expected) << r.generalized;
    EXPECT_EQ(utc(r.utc), r.expected) << r.utc;
  }
  // The hour that a summer-time change skips or repeats in local time is still one UTC instant.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(generalized("20200329010000Z"), 1585443600);
  EXPECT_EQ(generalized("20201025010000Z"), 1603587600);
}

TEST_F(Times, OtherTypesAndBrokenTexts) {
  ASN1_TIME *t = ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
  ASN1_STRING_set(t, "200101000000Z", -1);
  EXPECT_EQ(ASN1_TIME_to_time_t(t), 0);
  ASN1_STRING_free(t);
  EXPECT_EQ(ASN1_TIME_to_time_t(nullptr), 0);
  EXPECT_EQ(utc("2001010000Z"), 0);  // seconds are required
  EXPECT_EQ(generalized("2020"), 0);
  // Every field is digits within its range; a cut offset is no offset.
  for (const char *text :
       {"2020010100000xZ", "2020-1010000000Z", "20201301000000Z", "20200100000000Z",
        "20200101240000Z", "20200101006000Z", "2020010100 000Z", "+0200101000000Z"})
    EXPECT_EQ(generalized(text), 0) << text;
  for (const char *text : {"20010100000xZ", "201301000000Z", "200132000000Z", "200101250000Z",
                           "200101000000+03", "200101000000+0x00", "200101000000-030"})
    EXPECT_EQ(utc(text), 0) << text;
}

TEST_F(Times, Gost2001CutOff) {
  EXPECT_EQ(get_gost2001_exp_time(), 1577836800 - 3 * 3600);
  EXPECT_TRUE(gost2001_expired());
}

// Local midnight of 1 January is found with that day's summer-time flag, not today's: in this
// zone summer time (UTC+4) runs from 2 January to the end of the year, so today is in it.
TEST_F(Times, Gost2001CutOffIgnoresTodaysSummerTime) {
  setenv("TZ", "XST-3XDT-4,J2/0,J365/23:59:59", 1);
  tzset();
  EXPECT_EQ(get_gost2001_exp_time(), 1577836800 - 3 * 3600);
}

TEST_F(Times, TimeTexts) {
  ASN1_GENERALIZEDTIME *g = ASN1_GENERALIZEDTIME_new();
  ASN1_STRING_set(g, "20200101000000Z", -1);
  EXPECT_STREQ(ASN1_GENERALIZEDTIME_to_string(g),
               "ArchiveTimeStampTime= Wed Jan  1 03:00:00 2020\n (UTCTime: 20200101000000Z)");
  ASN1_STRING_set(g, "2020x", -1);
  EXPECT_EQ(ASN1_GENERALIZEDTIME_to_string(g), nullptr);
  ASN1_GENERALIZEDTIME_free(g);
  PKCS7_SIGNER_INFO *si = PKCS7_SIGNER_INFO_new();
  EXPECT_EQ(get_timestamp_time(si), nullptr);
  PKCS7_SIGNER_INFO_free(si);
  EXPECT_EQ(is_timestamp_valid("20200101000000"), 1);
  EXPECT_EQ(is_timestamp_valid("20201301000000"), 0);
  EXPECT_EQ(is_timestamp_valid("2020"), 0);
}

}  // namespace
