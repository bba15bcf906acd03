// Parsing signedData where it lies (parse_pkcs7_in_place) against the toolkit's own d2i_PKCS7:
// the same message, content and re-encoding for every fixture signature (attached, detached, with
// and without certificates, made by openssl and by us; certificates that are no message), for
// damaged copies of them, and for content in a constructed or indefinite-length form, which is
// parsed as it stands. The same for data and for envelopedData, whose encrypted content is taken
// where it lies.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf_testing.h"

namespace {

std::string fx(const std::string &name) { return std::string(VERIFY_FIXTURES) + "/" + name; }

std::string der_of(PKCS7 *p7) {
  unsigned char *der = nullptr;
  int n = i2d_PKCS7(p7, &der);
  std::string out(n > 0 ? std::string(reinterpret_cast<char *>(der), static_cast<size_t>(n)) : "");
  OPENSSL_free(der);
  return out;
}

std::string content_of(PKCS7 *p7) {
  ASN1_OCTET_STRING *os = PKCS7_type_is_signed(p7) ? PKCS7_get_octet_string(p7->d.sign->contents)
                          : PKCS7_type_is_data(p7) ? p7->d.data
                          : PKCS7_type_is_enveloped(p7) && p7->d.enveloped->enc_data != nullptr
                              ? p7->d.enveloped->enc_data->enc_data
                              : nullptr;
  return os != nullptr && os->data != nullptr
             ? std::string(reinterpret_cast<char *>(os->data), static_cast<size_t>(os->length))
             : std::string("<none>");
}

// Parses `input` both ways and compares; returns whether the content was borrowed.
bool same_as_toolkit(const std::string &input) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(input.data());
  const unsigned char *p = bytes;
  vorn::UniquePtr<PKCS7> reference(d2i_PKCS7(nullptr, &p, static_cast<long>(input.size())));
  ERR_clear_error();
  ParsedPkcs7 parsed;
  parse_pkcs7_in_place(bytes, static_cast<int32_t>(input.size()), &parsed);
  EXPECT_EQ(reference == nullptr, parsed.p7 == nullptr);
  if (!reference || !parsed.p7) {
    EXPECT_EQ(parsed.borrowed, nullptr);
    return false;
  }
  EXPECT_EQ(der_of(parsed.p7.get()), der_of(reference.get()));
  EXPECT_EQ(content_of(parsed.p7.get()), content_of(reference.get()));
  if (parsed.borrowed != nullptr) {
    // The content lies in the input itself.
    EXPECT_GE(parsed.borrowed->data, bytes);
    EXPECT_LE(parsed.borrowed->data + parsed.borrowed->length, bytes + input.size());
  }
  ERR_clear_error();
  return parsed.borrowed != nullptr;
}

TEST(InPlaceParse, EveryFixtureSignatureAsTheToolkitParsesIt) {
  for (const char *name :
       {"att1", "att1_noattr", "att1_nocerts", "att2", "cms_att1", "cms_att1_nocerts",
        "gost256_att", "gost512_att", "gost2001_att", "mixed"}) {
    SCOPED_TRACE(name);
    const std::string der = vorn_test::read_file(fx(std::string(name) + ".der"));
    ASSERT_FALSE(der.empty());
    EXPECT_TRUE(same_as_toolkit(der)) << "attached DER content is taken where it lies";
  }
  for (const char *name : {"det1", "det2", "cms_det2", "gost256_det", "nosigners", "one", "two"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(same_as_toolkit(vorn_test::read_file(fx(std::string(name) + ".der"))));
  }
}

// PKCS#7 data as SsfEncode writes it, over `content`.
std::string data_der(const std::string &content) {
  vorn::UniquePtr<PKCS7> p7(PKCS7_new());
  EXPECT_TRUE(p7 && PKCS7_set_type(p7.get(), NID_pkcs7_data) &&
              ASN1_OCTET_STRING_set(p7->d.data,
                                    reinterpret_cast<const unsigned char *>(content.data()),
                                    static_cast<int>(content.size())));
  return der_of(p7.get());
}

TEST(InPlaceParse, DataAsTheToolkitParsesIt) {
  for (size_t size : {1u, 127u, 128u, 70000u}) {
    SCOPED_TRACE(size);
    const std::string der = data_der(std::string(size, 'd'));
    EXPECT_TRUE(same_as_toolkit(der));
    EXPECT_FALSE(same_as_toolkit(der.substr(0, der.size() - 1)));
    std::string other_tag = der;
    other_tag[other_tag.size() - size -
              (size < 128   ? 2
               : size < 256 ? 3
                            : 4)] = 0x0c;  // UTF8String
    same_as_toolkit(other_tag);
  }
  // Empty content: the toolkit keeps an empty octet string.
  same_as_toolkit(data_der(""));
}

// envelopedData over `content` made by the toolkit for the fixtures' RSA certificate: DER, or
// with `streamed` the indefinite-length form whose encrypted content is a constructed octet
// string.
std::string enveloped_der(const std::string &content, bool streamed = false) {
  BIO *file = BIO_new_file(fx("one.pem").c_str(), "r");
  X509 *cert = file != nullptr ? PEM_read_bio_X509(file, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(file);
  STACK_OF(X509) *certs = sk_X509_new_null();
  EXPECT_TRUE(cert != nullptr && certs != nullptr && sk_X509_push(certs, cert));
  BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  const int flags = PKCS7_BINARY | (streamed ? PKCS7_STREAM : 0);
  vorn::UniquePtr<PKCS7> p7(PKCS7_encrypt(certs, in, EVP_aes_256_cbc(), flags));
  EXPECT_TRUE(p7);
  std::string out;
  if (p7 && streamed) {
    BIO *sink = BIO_new(BIO_s_mem());
    BIO *again = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    EXPECT_EQ(i2d_PKCS7_bio_stream(sink, p7.get(), again, flags), 1);
    char *data = nullptr;
    long n = BIO_get_mem_data(sink, &data);
    out.assign(data, static_cast<size_t>(n));
    BIO_free(again);
    BIO_free(sink);
  } else if (p7) {
    out = der_of(p7.get());
  }
  BIO_free(in);
  sk_X509_pop_free(certs, X509_free);
  return out;
}

TEST(InPlaceParse, EnvelopedDataAsTheToolkitParsesIt) {
  for (size_t size : {0u, 1u, 100u, 70000u}) {
    SCOPED_TRACE(size);
    const std::string der = enveloped_der(std::string(size, 'e'));
    ASSERT_FALSE(der.empty());
    EXPECT_TRUE(same_as_toolkit(der)) << "the encrypted content is taken where it lies";
    EXPECT_FALSE(same_as_toolkit(der.substr(0, der.size() - 1)));
    same_as_toolkit(der + "trailing bytes");
    // One byte changed in the headers.
    for (size_t i : {size_t{1}, size_t{5}, size_t{8}, size_t{20}, der.size() - size - 20}) {
      std::string damaged = der;
      damaged[i] = static_cast<char>(damaged[i] ^ 0x41);
      same_as_toolkit(damaged);
    }
    const std::string streamed = enveloped_der(std::string(size, 'e'), true);
    ASSERT_FALSE(streamed.empty());
    EXPECT_FALSE(same_as_toolkit(streamed)) << "the constructed form is parsed as it stands";
  }
}

TEST(InPlaceParse, DamagedAndOtherFormsMatchTheToolkit) {
  const std::string der = vorn_test::read_file(fx("att1.der"));
  ASSERT_GT(der.size(), 100u);
  std::vector<std::string> inputs = {
      der.substr(0, der.size() - 1),               // truncated
      der.substr(0, 60),                           // cut inside the content
      der + std::string("trailing bytes"),         // more after the message
      std::string("\x30\x80", 2) + der.substr(4),  // outer length made indefinite
      "not a message",
      std::string(1, '\x30'),
  };
  for (size_t i : {1u, 3u, 17u, 20u, 45u, 57u}) {  // one byte changed in the headers
    std::string damaged = der;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x41);
    inputs.push_back(damaged);
  }
  // The content as a constructed octet string (BER), which the toolkit accepts as well.
  const std::string content = "The document that was signed.\n";
  size_t at = der.find(content);
  ASSERT_NE(at, std::string::npos);
  std::string ber = der;
  ber.replace(at - 2, 2 + content.size(),
              std::string("\x24\x80\x04", 3) + static_cast<char>(content.size()) + content +
                  std::string("\x00\x00", 2));
  inputs.push_back(ber);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    same_as_toolkit(inputs[i]);
  }
}

// The certificates field: empty, with more certificates, with certificates that are damaged or
// that are no certificates. Certificates already seen are taken from memory; the message must
// come out as the toolkit parses it all the same.
TEST(InPlaceParse, CertificateFieldsMatchTheToolkit) {
  const std::string der = vorn_test::read_file(fx("att1.der"));
  const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
  const unsigned char *p = bytes;
  vorn::UniquePtr<PKCS7> base(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(base && PKCS7_type_is_signed(base.get()));
  ASSERT_EQ(sk_X509_num(base->d.sign->cert), 1);
  X509 *signer = sk_X509_value(base->d.sign->cert, 0);
  unsigned char *cert_der = nullptr;
  int cert_len = i2d_X509(signer, &cert_der);
  ASSERT_GT(cert_len, 0);
  const std::string cert(reinterpret_cast<char *>(cert_der), static_cast<size_t>(cert_len));
  OPENSSL_free(cert_der);
  const size_t at = der.find(cert);
  ASSERT_NE(at, std::string::npos);

  std::vector<std::string> inputs;
  // No certificate in the field, then the signer's certificate with two others of the fixtures.
  {
    vorn::UniquePtr<PKCS7> p7(PKCS7_dup(base.get()));
    ASSERT_TRUE(p7);
    sk_X509_pop_free(p7->d.sign->cert, X509_free);
    p7->d.sign->cert = sk_X509_new_null();
    inputs.push_back(der_of(p7.get()));
    for (const char *name : {"one.pem", "gost256.pem", "one.pem"}) {
      BIO *bio = BIO_new_file(fx(name).c_str(), "r");
      X509 *other = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
      BIO_free(bio);
      ASSERT_NE(other, nullptr) << name;
      ASSERT_TRUE(sk_X509_push(p7->d.sign->cert, other));
      inputs.push_back(der_of(p7.get()));
    }
  }
  // One byte of the certificate changed: its length, its inner tag, a name, its signature.
  for (size_t offset : {size_t{1}, size_t{3}, size_t{4}, size_t{40}, cert.size() - 1}) {
    std::string damaged = der;
    damaged[at + offset] = static_cast<char>(damaged[at + offset] ^ 0x21);
    inputs.push_back(damaged);
  }
  // The certificate replaced by an INTEGER of the same size.
  {
    std::string other = der;
    other[at] = 0x02;
    inputs.push_back(other);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    // Twice: the second time the certificates seen before come from memory.
    same_as_toolkit(inputs[i]);
    same_as_toolkit(inputs[i]);
  }
}

// A holder parsed into again gives back the bytes it borrowed before its message is freed, and
// borrows from the new input only.
TEST(InPlaceParse, AHolderParsedIntoAgainGivesBackWhatItBorrowed) {
  const std::string first = vorn_test::read_file(fx("att1.der"));
  const std::string second = vorn_test::read_file(fx("gost256_att.der"));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const auto *bytes = reinterpret_cast<const unsigned char *>(second.data());
  ParsedPkcs7 parsed;
  parse_pkcs7_in_place(reinterpret_cast<const unsigned char *>(first.data()),
                       static_cast<int32_t>(first.size()), &parsed);
  ASSERT_NE(parsed.borrowed, nullptr);
  parse_pkcs7_in_place(bytes, static_cast<int32_t>(second.size()), &parsed);
  ASSERT_NE(parsed.borrowed, nullptr);
  EXPECT_GE(parsed.borrowed->data, bytes);
  EXPECT_LE(parsed.borrowed->data + parsed.borrowed->length, bytes + second.size());
  const unsigned char *p = bytes;
  vorn::UniquePtr<PKCS7> reference(d2i_PKCS7(nullptr, &p, static_cast<long>(second.size())));
  ASSERT_TRUE(reference);
  EXPECT_EQ(der_of(parsed.p7.get()), der_of(reference.get()));
  parse_pkcs7_in_place(nullptr, 0, &parsed);
  EXPECT_EQ(parsed.p7, nullptr);
  EXPECT_EQ(parsed.borrowed, nullptr);
}

}  // namespace
