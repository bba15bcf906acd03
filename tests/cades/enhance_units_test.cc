// Small pieces of the enhancement without servers: serial-number texts and the header octets
// the ES-C data drops in its form without headers.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <string>
#include <vector>

#include "ssf/cades/cades.h"
#include "ssf/cades/enhance.h"

namespace {

TEST(EnhanceUnits, IntegerTextsAreBlankSeparatedPairsOfAnyLength) {
  ASN1_INTEGER *value = ASN1_INTEGER_new();
  const unsigned char two[] = {0x01, 0xff};
  ASSERT_TRUE(ASN1_STRING_set(value, two, sizeof two));
  EXPECT_EQ(ASN1_INTEGER_to_string(value), "01 ff");
  // Two texts at once stay apart (no shared buffer), and a long integer is not cut.
  std::vector<unsigned char> long_serial(600, 0xab);
  ASN1_INTEGER *other = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_STRING_set(other, long_serial.data(), static_cast<int>(long_serial.size())));
  const std::string a = ASN1_INTEGER_to_string(value);
  const std::string b = ASN1_INTEGER_to_string(other);
  EXPECT_EQ(a, "01 ff");
  EXPECT_EQ(b.size(), 600u * 3 - 1);
  EXPECT_EQ(ASN1_INTEGER_to_string(nullptr), "");
  ASN1_INTEGER_free(value);
  ASN1_INTEGER_free(other);
}

TEST(EnhanceUnits, HeaderOctetsOfShortLongAndTruncatedLengths) {
  const unsigned char short_form[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  EXPECT_EQ(get_disp(short_form, sizeof short_form, 1), 0);
  EXPECT_EQ(get_disp(short_form, sizeof short_form, 0), 2);
  const unsigned char long_form[] = {0x30, 0x82, 0x00, 0x03, 0x02, 0x01, 0x00};
  EXPECT_EQ(get_disp(long_form, sizeof long_form, 0), 4);
  // A length field running past the value is never skipped over.
  const unsigned char hostile[] = {0x30, 0xff, 0x00};
  EXPECT_EQ(get_disp(hostile, sizeof hostile, 0), 0);
  EXPECT_EQ(get_disp(short_form, 1, 0), 0);
  // Without the three attributes there is no ES-C data.
  ASN1_OCTET_STRING *signature = ASN1_OCTET_STRING_new();
  ASSERT_TRUE(ASN1_OCTET_STRING_set(signature, short_form, sizeof short_form));
  int length = -1;
  EXPECT_EQ(get_esc_data(signature, nullptr, &length, 1), nullptr);
  EXPECT_EQ(length, 0);
  ASN1_OCTET_STRING_free(signature);
}

}  // namespace
