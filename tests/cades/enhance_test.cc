// Enhanced signatures against the loopback TSA, OCSP responder and CRL server: enhancement of
// detached signatures, the openssl command's view of what we produce, verification of the
// enhanced signers with a tamper table, enhancement failures, already enhanced signers and
// archive time stamps.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ts.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/list/list.h"
#include "ssf/ssf.h"
#include "tests/cades/cades_env.h"
#include "tests/support/nettle_digest.h"
#include "toolkit/ess.h"

namespace {

using namespace vorn_test;

using Param = PkiParam;

const std::string kContent = "content of an enhanced signature\n";

struct ListOwner {
  SigRcpSsfInformationList list = nullptr;
  ~ListOwner() {
    if (list != nullptr) SsfDELSigRcpSsfInfoList(&list);
  }
  std::vector<uint32_t> results() const {
    std::vector<uint32_t> out;
    for (auto *e = list; e != nullptr; e = e->next) out.push_back(e->ptrSigRcp->uResult);
    return out;
  }
};

struct Enhanced {
  int rc = -2;
  std::vector<uint32_t> results;
  std::string der;
};

std::string der_of(PKCS7 *p7) {
  unsigned char *der = nullptr;
  int n = i2d_PKCS7(p7, &der);
  std::string out(reinterpret_cast<char *>(der), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(der);
  return out;
}

vorn::UniquePtr<PKCS7> decode(const std::string &der) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  return vorn::UniquePtr<PKCS7>(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

PKCS7_SIGNER_INFO *signer_info(PKCS7 *p7, int i = 0) {
  return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), i);
}

// A DER walker of its own, independent of the toolkit's encoders: the value spans of a message.
struct Tlv {
  size_t start = 0, header = 0, length = 0;
  unsigned char tag = 0;
  size_t end() const { return start + header + length; }
};
bool read_tlv(const std::string &der, size_t at, Tlv *out) {
  if (at + 2 > der.size()) return false;
  out->start = at;
  out->tag = static_cast<unsigned char>(der[at]);
  unsigned char first = static_cast<unsigned char>(der[at + 1]);
  size_t header = 2, length = first;
  if (first & 0x80) {
    const size_t n = first & 0x7f;
    if (n == 0 || n > 4 || at + 2 + n > der.size()) return false;
    length = 0;
    for (size_t i = 0; i < n; ++i)
      length = (length << 8) | static_cast<unsigned char>(der[at + 2 + i]);
    header += n;
  }
  out->header = header;
  out->length = length;
  return out->end() <= der.size();
}
// The children of a constructed value.
std::vector<Tlv> children(const std::string &der, const Tlv &parent) {
  std::vector<Tlv> out;
  for (size_t at = parent.start + parent.header; at < parent.end();) {
    Tlv t;
    if (!read_tlv(der, at, &t)) return {};
    out.push_back(t);
    at = t.end();
  }
  return out;
}
// ES-C data of the first signer of a DER signedData message, with attribute headers or without
// them (each attribute's SEQUENCE tag and length left out).
std::string independent_esc_data(const std::string &der, bool headers = true) {
  Tlv ci;
  if (!read_tlv(der, 0, &ci)) return {};
  std::vector<Tlv> top = children(der, ci);  // contentType, [0]
  if (top.size() < 2) return {};
  std::vector<Tlv> explicit0 = children(der, top[1]);  // SignedData
  if (explicit0.empty()) return {};
  std::vector<Tlv> sd = children(der, explicit0[0]);
  if (sd.empty() || sd.back().tag != 0x31) return {};
  std::vector<Tlv> signers = children(der, sd.back());
  if (signers.empty()) return {};
  std::string signature, unsigned_attrs;
  std::vector<Tlv> fields = children(der, signers[0]);
  Tlv attrs{};
  for (const Tlv &f : fields) {
    if (f.tag == 0x04) signature = der.substr(f.start + f.header, f.length);
    if (f.tag == 0xa1) attrs = f;
  }
  if (signature.empty() || attrs.tag != 0xa1) return {};
  const std::string prefix = "\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02";
  std::string out = signature;
  for (char last : {'\x0e', '\x15', '\x16'}) {
    bool found = false;
    for (const Tlv &a : children(der, attrs)) {
      std::string body = der.substr(a.start + a.header, a.length);
      if (body.compare(0, prefix.size() + 1, prefix + last) == 0) {
        out += headers ? der.substr(a.start, a.end() - a.start) : body;
        found = true;
        break;
      }
    }
    if (!found) return {};
  }
  return out;
}

// The certificate references of the first signer checked against its certificate values with
// the walker above and hashes of other libraries (the toolkit's SHA family, nettle's Streebog):
// one reference per value but the signer's, in order, each with the value's hash, issuer and
// serial number. Empty when everything matches, else what did not.
std::string hash_for(const std::string &oid, const std::string &data) {
  static const std::string kSha1("\x2b\x0e\x03\x02\x1a", 5);
  static const std::string kSha256("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
  static const std::string kStreebog256("\x2a\x85\x03\x07\x01\x01\x02\x02", 8);
  static const std::string kStreebog512("\x2a\x85\x03\x07\x01\x01\x02\x03", 8);
  const auto *in = reinterpret_cast<const unsigned char *>(data.data());
  unsigned char out[64];
  if (oid == kSha1) return std::string(reinterpret_cast<char *>(SHA1(in, data.size(), out)), 20);
  if (oid == kSha256)
    return std::string(reinterpret_cast<char *>(SHA256(in, data.size(), out)), 32);
  using vorn_test::NettleGost;
  if (oid == kStreebog256) return vorn_test::nettle_digest(NettleGost::kStreebog256, data);
  if (oid == kStreebog512) return vorn_test::nettle_digest(NettleGost::kStreebog512, data);
  return {};
}
std::string raw(const std::string &der, const Tlv &t) {
  return der.substr(t.start, t.end() - t.start);
}
std::string body(const std::string &der, const Tlv &t) {
  return der.substr(t.start + t.header, t.length);
}

std::string independent_refs_check(const std::string &der) {
  Tlv ci;
  if (!read_tlv(der, 0, &ci)) return "no message";
  std::vector<Tlv> top = children(der, ci);
  if (top.size() < 2) return "no content";
  std::vector<Tlv> explicit0 = children(der, top[1]);
  if (explicit0.empty()) return "no signedData";
  std::vector<Tlv> sd = children(der, explicit0[0]);
  if (sd.empty() || sd.back().tag != 0x31) return "no signers";
  std::vector<Tlv> signers = children(der, sd.back());
  if (signers.empty()) return "no signer";
  std::vector<Tlv> fields = children(der, signers[0]);
  if (fields.size() < 2) return "short signer";
  std::vector<Tlv> ias = children(der, fields[1]);  // issuerAndSerialNumber
  if (ias.size() != 2) return "no issuerAndSerialNumber";
  const std::string signer_issuer = raw(der, ias[0]), signer_serial = raw(der, ias[1]);
  Tlv attrs{};
  for (const Tlv &f : fields)
    if (f.tag == 0xa1) attrs = f;
  if (attrs.tag != 0xa1) return "no unsigned attributes";
  const std::string prefix = "\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02";
  auto attribute_value = [&](char last) -> Tlv {
    for (const Tlv &a : children(der, attrs)) {
      if (body(der, a).compare(0, prefix.size() + 1, prefix + last) != 0) continue;
      std::vector<Tlv> parts = children(der, a);  // type, SET
      if (parts.size() != 2) return {};
      std::vector<Tlv> set = children(der, parts[1]);
      return set.size() == 1 ? set[0] : Tlv{};
    }
    return {};
  };
  const Tlv values = attribute_value('\x17'), refs = attribute_value('\x15');
  if (values.tag != 0x30 || refs.tag != 0x30) return "no certValues or CertificateRefs";
  struct Value {
    std::string der, issuer, serial;
  };
  std::vector<Value> others;
  for (const Tlv &c : children(der, values)) {
    std::vector<Tlv> cert = children(der, c);
    if (cert.empty()) return "bad certificate value";
    std::vector<Tlv> tbs = children(der, cert[0]);
    size_t i = !tbs.empty() && tbs[0].tag == 0xa0 ? 1 : 0;
    if (tbs.size() < i + 3) return "bad certificate value";
    Value v{raw(der, c), raw(der, tbs[i + 2]), raw(der, tbs[i])};
    if (v.issuer == signer_issuer && v.serial == signer_serial) continue;
    others.push_back(v);
  }
  std::vector<Tlv> ids = children(der, refs);
  if (ids.empty()) return "no references";
  if (ids.size() != others.size())
    return "references: " + std::to_string(ids.size()) +
           ", values other than the signer's: " + std::to_string(others.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    std::vector<Tlv> id = children(der, ids[k]);  // otherCertHash, issuerSerial
    if (id.size() != 2) return "reference " + std::to_string(k) + " without issuerSerial";
    std::string oid("\x2b\x0e\x03\x02\x1a", 5), hash;
    if (id[0].tag == 0x04) {
      hash = body(der, id[0]);
    } else {
      std::vector<Tlv> mixed = children(der, id[0]);  // AlgorithmIdentifier, OCTET STRING
      if (mixed.size() != 2) return "bad hash of reference " + std::to_string(k);
      std::vector<Tlv> alg = children(der, mixed[0]);
      if (alg.empty()) return "bad algorithm of reference " + std::to_string(k);
      oid = body(der, alg[0]);
      hash = body(der, mixed[1]);
    }
    const std::string expected = hash_for(oid, others[k].der);
    if (expected.empty() || expected != hash) return "hash of reference " + std::to_string(k);
    std::vector<Tlv> is = children(der, id[1]);  // GeneralNames, serial
    if (is.size() != 2) return "bad issuerSerial " + std::to_string(k);
    std::vector<Tlv> names = children(der, is[0]);
    if (names.size() != 1 || names[0].tag != 0xa4)
      return "issuer of reference " + std::to_string(k);
    std::vector<Tlv> name = children(der, names[0]);
    if (name.size() != 1 || raw(der, name[0]) != others[k].issuer)
      return "issuer of reference " + std::to_string(k);
    if (raw(der, is[1]) != others[k].serial) return "serial of reference " + std::to_string(k);
  }
  return {};
}

class Enhance : public CadesTest {
 protected:
  vorn::UniquePtr<X509> cert(const std::string &role) {
    return vorn::UniquePtr<X509>(load_pem_cert(p_->certs.at(role).pem));
  }

  // A detached signature over kContent by the roles given, each with a signing-certificate-v2
  // attribute unless `ess` is false.
  vorn::UniquePtr<PKCS7> sign(const std::vector<std::string> &roles, bool ess = true) {
    vorn::UniquePtr<BIO> in(BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size())));
    vorn::UniquePtr<PKCS7> p7(
        PKCS7_sign(nullptr, nullptr, nullptr, in.get(),
                   PKCS7_PARTIAL | PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOSMIMECAP));
    if (!p7) return nullptr;
    for (const std::string &role : roles) {
      vorn::UniquePtr<X509> c = cert(role);
      vorn::UniquePtr<EVP_PKEY> key(load_pem_key(p_->certs.at(role + "_key").pem));
      PKCS7_SIGNER_INFO *si = PKCS7_sign_add_signer(p7.get(), c.get(), key.get(), p_->md,
                                                    PKCS7_BINARY | PKCS7_NOSMIMECAP);
      if (si == nullptr) return nullptr;
      if (ess && PKCS7_add_ESSSigningCertV2_attribute(si, c.get(), p_->md) != 1) return nullptr;
    }
    if (!PKCS7_final(p7.get(), in.get(), PKCS7_BINARY | PKCS7_DETACHED)) return nullptr;
    return p7;
  }

  Enhanced enhance(const std::string &der, const std::string &pab = {}) {
    ListOwner results;
    unsigned char *out = nullptr;
    int32_t outL = 0;
    Enhanced e;
    e.rc = ssf_enhance_signatures(
        pab.empty() ? nullptr : pab.c_str(), static_cast<int32_t>(pab.size()),
        reinterpret_cast<const unsigned char *>(der.data()), static_cast<int32_t>(der.size()),
        reinterpret_cast<const unsigned char *>(kContent.data()),
        static_cast<int32_t>(kContent.size()), &results.list, &out, &outL);
    e.results = results.results();
    if (out != nullptr) e.der.assign(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
    OPENSSL_free(out);
    return e;
  }

  // VerifyEnhancedSignature over the detached content for signer i of the message.
  int verify(PKCS7 *p7, int i = 0, STACK_OF(X509) *pab = nullptr) {
    BIO *source = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
    vorn::UniquePtr<BIO> chain(PKCS7_dataInit(p7, source));
    if (!chain) {
      BIO_free(source);
      return -100;
    }
    char block[1024];
    while (BIO_read(chain.get(), block, sizeof block) > 0) {
    }
    return VerifyEnhancedSignature(chain.get(), p7, signer_info(p7, i), pab);
  }

  size_t requests() { return world().http().requests().size(); }

  // One enhanced signature by "signer", made once per PKI.
  const std::string &enhanced_signature() {
    std::string &slot = GetParam().gost ? gost_enhanced_ : rsa_enhanced_;
    if (slot.empty()) {
      vorn::UniquePtr<PKCS7> p7 = sign({"signer"});
      if (!p7) return slot;
      Enhanced e = enhance(der_of(p7.get()));
      if (e.rc == 0) slot = e.der;
    }
    return slot;
  }

  static std::string rsa_enhanced_, gost_enhanced_;
};
std::string Enhance::rsa_enhanced_;
std::string Enhance::gost_enhanced_;

std::string write_file(const std::string &path, const unsigned char *der, int length) {
  write_text(path, std::string(reinterpret_cast<const char *>(der), static_cast<size_t>(length)));
  return path;
}

TEST_P(Enhance, EnhancedSignatureCarriesTheSixAttributesAndVerifies) {
  vorn::UniquePtr<PKCS7> p7 = sign({"signer"});
  ASSERT_TRUE(p7);
  const size_t mark = world().trace_size();
  Enhanced e = enhance(der_of(p7.get()));
  ASSERT_EQ(e.rc, 0) << world().trace_since(mark);
  EXPECT_EQ(e.results, std::vector<uint32_t>{0});
  vorn::UniquePtr<PKCS7> out = decode(e.der);
  ASSERT_TRUE(out);
  PKCS7_SIGNER_INFO *si = signer_info(out.get());
  std::vector<int> order;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i)
    order.push_back(
        OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->unauth_attr, i))));
  // DER sorts the attribute set: compare as sets.
  std::sort(order.begin(), order.end());
  std::vector<int> six{NID_id_smime_aa_timeStampToken,      NID_id_smime_aa_ets_revocationValues,
                       NID_id_smime_aa_ets_RevocationRefs,  NID_id_smime_aa_ets_certValues,
                       NID_id_smime_aa_ets_CertificateRefs, NID_id_smime_aa_ets_escTimeStamp};
  std::sort(six.begin(), six.end());
  EXPECT_EQ(order, six);
  EXPECT_EQ(verify(out.get()), 0) << world().trace_since(mark);

  // The openssl command still accepts the signed part.
  const std::string dir = world().docs();
  write_text(dir + "/enh-content.txt", kContent);
  write_text(dir + "/enh-sig.der", e.der);
  std::string log;
  EXPECT_TRUE(openssl("cms -verify -binary -inform DER -in '" + dir + "/enh-sig.der' -content '" +
                          dir + "/enh-content.txt' -CAfile '" + p_->chain +
                          "' -purpose any -out /dev/null",
                      &log))
      << log;
  // The signature time stamp covers the signature value.
  const ASN1_STRING *token = unsigned_sequence_attribute(si, NID_id_smime_aa_timeStampToken);
  ASSERT_NE(token, nullptr);
  write_file(dir + "/enh-ts.der", token->data, token->length);
  write_file(dir + "/enh-sigvalue.bin", si->enc_digest->data, si->enc_digest->length);
  EXPECT_TRUE(openssl("ts -verify -token_in -in '" + dir + "/enh-ts.der' -data '" + dir +
                          "/enh-sigvalue.bin' -CAfile '" + p_->chain + "' -untrusted '" +
                          p_->certs.at("tsa").pem + "'",
                      &log))
      << log;
  // The ES-C stamp covers the ES-C data with headers.
  const ASN1_STRING *esc = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_escTimeStamp);
  ASSERT_NE(esc, nullptr);
  int length = 0;
  vorn::UniquePtr<unsigned char> data(get_esc_data(si->enc_digest, si->unauth_attr, &length, 1));
  ASSERT_TRUE(data);
  write_file(dir + "/enh-esc.der", esc->data, esc->length);
  // Recomputed from the message's own bytes by the walker above.
  const std::string recomputed = independent_esc_data(e.der);
  ASSERT_FALSE(recomputed.empty());
  EXPECT_EQ(recomputed,
            std::string(reinterpret_cast<char *>(data.get()), static_cast<size_t>(length)));
  write_text(dir + "/enh-esc.bin", recomputed);
  EXPECT_TRUE(openssl("ts -verify -token_in -in '" + dir + "/enh-esc.der' -data '" + dir +
                          "/enh-esc.bin' -CAfile '" + p_->chain + "' -untrusted '" +
                          p_->certs.at("tsa").pem + "'",
                      &log))
      << log;
  // The intermediate's CRL value is the root's CRL exactly as the server served it, and the
  // openssl command accepts it with the root.
  {
    vorn::UniquePtr<REVOCATION_VALUES> values = revocation_values_of(si);
    ASSERT_TRUE(values);
    ASSERT_EQ(sk_X509_CRL_num(values->crlVals), 1);
    unsigned char *crl_der = nullptr;
    int crl_length = i2d_X509_CRL(sk_X509_CRL_value(values->crlVals, 0), &crl_der);
    const std::string kept(reinterpret_cast<char *>(crl_der), static_cast<size_t>(crl_length));
    OPENSSL_free(crl_der);
    const std::string served =
        read_file(world().docs() + (GetParam().gost ? "/gost-root.crl" : "/rsa-root.crl"));
    EXPECT_EQ(kept, served);
    write_text(dir + "/enh-kept.crl", kept);
    EXPECT_TRUE(openssl(
        "crl -inform DER -in '" + dir + "/enh-kept.crl' -CAfile '" + p_->root.cert + "' -noout",
        &log))
        << log;
    EXPECT_NE(log.find("verify OK"), std::string::npos) << log;
  }
  // Certificate references recomputed from the values with other hash implementations.
  EXPECT_EQ(independent_refs_check(e.der), "");
  // The OCSP value is the responder's answer exactly as served, and the openssl command accepts
  // it for the signer.
  {
    vorn::UniquePtr<REVOCATION_VALUES> values = revocation_values_of(si);
    ASSERT_TRUE(values);
    ASSERT_EQ(sk_OCSP_BASICRESP_num(values->ocspVals), 1);
    const std::string served_der = read_file(dir + "/" + p_->ocsp + ".response.der");
    const unsigned char *q = reinterpret_cast<const unsigned char *>(served_der.data());
    vorn::UniquePtr<OCSP_RESPONSE> served(
        d2i_OCSP_RESPONSE(nullptr, &q, static_cast<long>(served_der.size())));
    ASSERT_TRUE(served);
    vorn::UniquePtr<OCSP_BASICRESP> served_basic(OCSP_response_get1_basic(served.get()));
    ASSERT_TRUE(served_basic);
    unsigned char *a = nullptr, *b = nullptr;
    int na = i2d_OCSP_BASICRESP(sk_OCSP_BASICRESP_value(values->ocspVals, 0), &a);
    int nb = i2d_OCSP_BASICRESP(served_basic.get(), &b);
    const std::string kept(reinterpret_cast<char *>(a), static_cast<size_t>(na));
    EXPECT_EQ(kept, std::string(reinterpret_cast<char *>(b), static_cast<size_t>(nb)));
    OPENSSL_free(a);
    OPENSSL_free(b);
    // The kept answer, wrapped as a successful response, for the openssl command.
    vorn::UniquePtr<OCSP_RESPONSE> wrapped(OCSP_response_create(
        OCSP_RESPONSE_STATUS_SUCCESSFUL, sk_OCSP_BASICRESP_value(values->ocspVals, 0)));
    ASSERT_TRUE(wrapped);
    unsigned char *w = nullptr;
    int nw = i2d_OCSP_RESPONSE(wrapped.get(), &w);
    write_file(dir + "/enh-ocsp.der", w, nw);
    OPENSSL_free(w);
    EXPECT_TRUE(openssl("ocsp -respin '" + dir + "/enh-ocsp.der' -CAfile '" + p_->chain +
                            "' -issuer '" + p_->sub.cert + "'" +
                            // The answer names the signer with a CertID of our digest.
                            (GetParam().gost ? " -md_gost12_256" : "") + " -cert '" +
                            p_->certs.at("signer").pem + "' -no_nonce",
                        &log))
        << log;
    EXPECT_NE(log.find("Response verify OK"), std::string::npos) << log;
    EXPECT_NE(log.find(": good"), std::string::npos) << log;
  }
  // Without headers each of the three attributes loses its SEQUENCE tag and length.
  int bare = 0;
  vorn::UniquePtr<unsigned char> without(get_esc_data(si->enc_digest, si->unauth_attr, &bare, 0));
  ASSERT_TRUE(without);
  int expected = 0;
  for (int nid : {NID_id_smime_aa_timeStampToken, NID_id_smime_aa_ets_CertificateRefs,
                  NID_id_smime_aa_ets_RevocationRefs}) {
    unsigned char *der = nullptr;
    ASSERT_GT(i2d_X509_ATTRIBUTE(get_raw_attribute(si->unauth_attr, nid), &der), 1);
    expected += 2 + (der[1] < 0x80 ? 0 : (der[1] & 0x7f));
    OPENSSL_free(der);
  }
  EXPECT_EQ(length - bare, expected);
}

// Enhancing an enhanced signature verifies it (101) without asking any server and gives the
// message back unchanged.
TEST_P(Enhance, AlreadyEnhancedSignerIsVerifiedWithoutNetwork) {
  const std::string &der = enhanced_signature();
  ASSERT_FALSE(der.empty()) << world().trace_since(0);
  const size_t before = requests();
  Enhanced again = enhance(der);
  EXPECT_EQ(again.rc, 0) << world().trace_since(0);
  EXPECT_EQ(again.results, std::vector<uint32_t>{101});
  EXPECT_EQ(again.der, der);
  EXPECT_EQ(requests(), before);
  // Judged against the configured roots, never its own values alone: with a CA file of another
  // PKI the signer is not "already enhanced and valid".
  const std::string other = world().pki(!GetParam().gost)->chain;
  OPENSSL_free(CA_FILE);
  CA_FILE = OPENSSL_strdup(other.c_str());
  Enhanced foreign = enhance(der);
  EXPECT_EQ(foreign.rc, 5);
  ASSERT_EQ(foreign.results.size(), 1u);
  EXPECT_NE(foreign.results[0], 101u);
  EXPECT_NE(foreign.results[0], 0u);
  EXPECT_TRUE(foreign.der.empty());
  EXPECT_EQ(requests(), before);
}

TEST_P(Enhance, TamperedEnhancedSignatureIsRefused) {
  const std::string &der = enhanced_signature();
  ASSERT_FALSE(der.empty()) << world().trace_since(0);
  // A second answer for the signer from the responder, to swap into the values.
  sleep(1);
  vorn::UniquePtr<X509> signer = cert("signer");
  vorn::UniquePtr<X509> sub(load_pem_cert(p_->sub.cert));
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  AddCACertsToStore(nullptr, store.get());
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> now(generalized(std::time(nullptr)));
  OCSP_BASICRESP *fresh_raw = nullptr;
  X509 *responder_raw = nullptr;
  X509_CRL *crl_raw = nullptr, *delta_raw = nullptr;
  ASSERT_EQ(get_revValue(signer.get(), sub.get(), store.get(), p_->md, now.get(), &fresh_raw,
                         &responder_raw, &crl_raw, &delta_raw),
            0);
  vorn::UniquePtr<OCSP_BASICRESP> fresh(fresh_raw);
  vorn::UniquePtr<X509> responder(responder_raw);
  vorn::UniquePtr<X509_CRL> crl(crl_raw), delta(delta_raw);

  struct Case {
    const char *name;
    std::function<void(PKCS7_SIGNER_INFO *)> change;
    int code;
  };
  auto flip_in_attribute = [](PKCS7_SIGNER_INFO *si, int nid,
                              std::function<void(ASN1_STRING *)> f) {
    X509_ATTRIBUTE *attr = get_raw_attribute(si->unauth_attr, nid);
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
    f(value->value.sequence);
  };
  std::vector<Case> cases = {
      {"ES-C stamp removed",
       [](PKCS7_SIGNER_INFO *si) {
         for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i)
           if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(
                   si->unauth_attr, i))) == NID_id_smime_aa_ets_escTimeStamp)
             X509_ATTRIBUTE_free(sk_X509_ATTRIBUTE_delete(si->unauth_attr, i));
       },
       118},
      {"certificate reference hash flipped",
       [&](PKCS7_SIGNER_INFO *si) {
         flip_in_attribute(si, NID_id_smime_aa_ets_CertificateRefs, [](ASN1_STRING *s) {
           STACK_OF(OTHERCERTID) *refs = decode_certificate_refs(s);
           OTHERCERTID *id = sk_OTHERCERTID_value(refs, 0);
           id->mD->hashValue->data[0] ^= 1;
           unsigned char *der = nullptr;
           int n = encode_certificate_refs(refs, &der);
           ASN1_STRING_set(s, der, n);
           OPENSSL_free(der);
           sk_OTHERCERTID_pop_free(refs, OTHERCERTID_free);
         });
       },
       123},
      {"OCSP value swapped",
       [&](PKCS7_SIGNER_INFO *si) {
         flip_in_attribute(si, NID_id_smime_aa_ets_revocationValues, [&](ASN1_STRING *s) {
           const unsigned char *p = s->data;
           REVOCATION_VALUES *values = d2i_REVOCATION_VALUES(nullptr, &p, s->length);
           OCSP_BASICRESP_free(sk_OCSP_BASICRESP_value(values->ocspVals, 0));
           sk_OCSP_BASICRESP_set(values->ocspVals, 0,
                                 static_cast<OCSP_BASICRESP *>(
                                     ASN1_item_dup(ASN1_ITEM_rptr(OCSP_BASICRESP), fresh.get())));
           unsigned char *der = nullptr;
           int n = i2d_REVOCATION_VALUES(values, &der);
           ASN1_STRING_set(s, der, n);
           OPENSSL_free(der);
           REVOCATION_VALUES_free(values);
         });
       },
       119},
      {"signature byte flipped", [](PKCS7_SIGNER_INFO *si) { si->enc_digest->data[3] ^= 1; }, 27},
      {"time-stamp signature byte flipped",
       [&](PKCS7_SIGNER_INFO *si) {
         flip_in_attribute(si, NID_id_smime_aa_timeStampToken, [](ASN1_STRING *s) {
           const unsigned char *p = s->data;
           PKCS7 *token = d2i_PKCS7(nullptr, &p, s->length);
           signer_info(token)->enc_digest->data[5] ^= 1;
           unsigned char *der = nullptr;
           int n = i2d_PKCS7(token, &der);
           ASN1_STRING_set(s, der, n);
           OPENSSL_free(der);
           PKCS7_free(token);
         });
       },
       118},
  };
  for (const Case &c : cases) {
    vorn::UniquePtr<PKCS7> p7 = decode(der);
    ASSERT_TRUE(p7);
    c.change(signer_info(p7.get()));
    // Through the encoding, as a caller would receive it.
    vorn::UniquePtr<PKCS7> again = decode(der_of(p7.get()));
    ASSERT_TRUE(again) << c.name;
    const size_t mark = world().trace_size();
    EXPECT_EQ(verify(again.get()), c.code) << c.name << "\n" << world().trace_since(mark);
  }
}

TEST_P(Enhance, EnhancementFailuresGiveNoOutput) {
  struct Case {
    const char *name;
    std::string role;
    std::function<void()> setup;
    uint32_t code;
  };
  const std::string down = "http://127.0.0.1:" + std::to_string(unused_port()) + "/tsa";
  std::vector<Case> cases = {
      {"revoked", "revoked", [] {}, 106},
      {"unknown", "unknown", [] {}, 107},
      {"TSA down", "signer",
       [&] {
         OPENSSL_free(tsp_server);
         OPENSSL_free(tsp_server_2012);
         tsp_server = OPENSSL_strdup(down.c_str());
         tsp_server_2012 = GetParam().gost ? OPENSSL_strdup(down.c_str()) : nullptr;
       },
       114},
      {"no TSA configured", "signer",
       [] {
         OPENSSL_free(tsp_server);
         OPENSSL_free(tsp_server_2012);
         tsp_server = nullptr;
         tsp_server_2012 = nullptr;
       },
       111},
      {"TSA certificate revoked", "signer",
       [&] {
         world().set_responders({{p_->tsa, world().responder(p_->tsa + "_revoked")}});
       },
       115},
      {"TSA certificate revoked by its OCSP responder", "signer",
       [&] {
         world().set_responders({{p_->tsa, world().responder(p_->tsa + "_ocsp_revoked")}});
       },
       115},
  };
  for (const Case &c : cases) {
    use_pki(*p_);
    world().reset_responders();
    c.setup();
    vorn::UniquePtr<PKCS7> p7 = sign({c.role});
    ASSERT_TRUE(p7);
    const size_t mark = world().trace_size();
    Enhanced e = enhance(der_of(p7.get()));
    EXPECT_EQ(e.rc, 5) << c.name;
    EXPECT_EQ(e.results, std::vector<uint32_t>{c.code}) << c.name << "\n"
                                                        << world().trace_since(mark);
    EXPECT_TRUE(e.der.empty()) << c.name;
  }
  use_pki(*p_);
  world().reset_responders();
  // A signer without a signing-certificate attribute is refused before any request.
  vorn::UniquePtr<PKCS7> plain = sign({"signer"}, false);
  ASSERT_TRUE(plain);
  const size_t before = requests();
  Enhanced e = enhance(der_of(plain.get()));
  EXPECT_EQ(e.rc, 5);
  EXPECT_EQ(e.results, std::vector<uint32_t>{27});
  EXPECT_EQ(requests(), before);
  // Two signers, one failing: the other is still enhanced, the call gives no output.
  vorn::UniquePtr<PKCS7> two = sign({"revoked", "signer2"});
  ASSERT_TRUE(two);
  Enhanced both = enhance(der_of(two.get()));
  EXPECT_EQ(both.rc, 5);
  // SignerInfos come back in encoding order.
  std::vector<uint32_t> codes = both.results;
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 106}));
  EXPECT_TRUE(both.der.empty());
}

// Evidence is judged at the time stamp's time: verifying long after the embedded CRLs' next
// update still passes.
TEST_P(Enhance, VerificationAfterTheEmbeddedCrlsNextUpdate) {
  const std::string &der = enhanced_signature();
  ASSERT_FALSE(der.empty()) << world().trace_since(0);
  vorn::UniquePtr<PKCS7> p7 = decode(der);
  PKCS7_SIGNER_INFO *si = signer_info(p7.get());
  const ASN1_STRING *vals = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_revocationValues);
  const unsigned char *p = vals->data;
  vorn::UniquePtr<REVOCATION_VALUES> values(d2i_REVOCATION_VALUES(nullptr, &p, vals->length));
  ASSERT_TRUE(values);
  ASSERT_GT(sk_X509_CRL_num(values->crlVals), 0);
  int64_t next = 0;
  ASSERT_TRUE(
      asn1_time_seconds(X509_CRL_get0_nextUpdate(sk_X509_CRL_value(values->crlVals, 0)), &next));
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> later(generalized(static_cast<time_t>(next + 86400)));
  const size_t mark = world().trace_size();
  EXPECT_EQ(
      VerifyEnhancedSignatureAttributes(si, EnhancedSignerInfo::kSignature, nullptr, later.get()),
      0)
      << world().trace_since(mark);
}

// Archive stamps (GOST R 34.11-94 digests): one added and verified, a second at the same
// generation time refused.
TEST_P(Enhance, ArchiveStamps) {
  if (!GetParam().gost) GTEST_SKIP() << "archive stamps use GOST R 34.11-94";
  const std::string &der = enhanced_signature();
  ASSERT_FALSE(der.empty()) << world().trace_since(0);
  vorn::UniquePtr<PKCS7> p7 = decode(der);
  PKCS7_SIGNER_INFO *si = signer_info(p7.get());
  // The archive token carries the status of its TSA certificate: an authority whose certificate
  // names the OCSP responder, known to the responder's database.
  static IssuedCert tsa;
  const std::string dir = world().docs();
  if (tsa.pem.empty()) {
    CertRequest request{"Vorn CAdES gost archive tsa", {}};
    request.ocsp = {world().url(p_->ocsp)};
    request.extensions = p_->pki->tsa_extensions();
    request.key = p_->pki->make_key("tsa_arch");
    tsa = p_->pki->issue(p_->sub, request);
    ASSERT_FALSE(tsa.pem.empty());
    write_text(p_->index, read_file(p_->index) + "V\t301231000000Z\t\t" + tsa.serial +
                              "\tunknown\t/CN=tsa_arch\n");
    write_text(dir + "/tsa_arch.serial", "01\n");
    write_text(dir + "/tsa_arch.cnf",
               "[gost_tsa_arch]\nserial = " + dir + "/tsa_arch.serial\nsigner_cert = " + tsa.pem +
                   "\nsigner_key = " + request.key + "\ncerts = " + p_->chain +
                   "\nsigner_digest = md_gost12_256\ndefault_policy = 1.2.3.4.1\n"
                   "digests = md_gost94\naccuracy = secs:1\ness_cert_id_chain = no\n"
                   "ess_cert_id_alg = sha256\n");
  }
  // The authority's clock is frozen so that both stamps carry the same time.
  std::string spec = world().responder("tsa_g94", std::time(nullptr));
  ASSERT_FALSE(spec.empty());
  const std::string section = "\"gost_tsa\"";
  ASSERT_NE(spec.find(section), std::string::npos);
  spec.replace(spec.find(section), section.size(), "\"gost_tsa_arch\"");
  const std::string config = "\"" + world().ts_config() + "\"";
  ASSERT_NE(spec.find(config), std::string::npos);
  spec.replace(spec.find(config), config.size(), "\"" + dir + "/tsa_arch.cnf\"");
  world().set_responders({{"tsa_g94", spec}});
  auto add = [&](const std::string &content) {
    BIO *source = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    vorn::UniquePtr<BIO> chain(PKCS7_dataInit(p7.get(), source));
    char block[1024];
    while (BIO_read(chain.get(), block, sizeof block) > 0) {
    }
    return add_archival_timestamp(p7.get(), chain.get(), si, nullptr);
  };
  // A stamp over other content fails the signer's verification and is not kept: the signer's
  // attributes stay as they were, and a stamp of the same time is taken afterwards.
  const int attributes = sk_X509_ATTRIBUTE_num(si->unauth_attr);
  size_t mark = world().trace_size();
  EXPECT_NE(add(std::string(kContent) + "tampered"), 0) << world().trace_since(mark);
  EXPECT_EQ(sk_X509_ATTRIBUTE_num(si->unauth_attr), attributes);
  mark = world().trace_size();
  ASSERT_EQ(add(std::string(kContent)), 0) << world().trace_since(mark);
  list_t *list = get_arch_timestamps(si);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list_first_it(list) != nullptr, true);
  free_arch_timestamps(list);
  mark = world().trace_size();
  EXPECT_EQ(add(std::string(kContent)), 126) << world().trace_since(mark);
  // The stamped signature verifies through its encoding.
  vorn::UniquePtr<PKCS7> again = decode(der_of(p7.get()));
  mark = world().trace_size();
  EXPECT_EQ(verify(again.get()), 0) << world().trace_since(mark);
}

// An ES-C stamp made over the ES-C data without the attribute headers verifies through the
// second attempt.
TEST_P(Enhance, EscStampOverDataWithoutHeadersVerifies) {
  const std::string &der = enhanced_signature();
  ASSERT_FALSE(der.empty()) << world().trace_since(0);
  vorn::UniquePtr<PKCS7> p7 = decode(der);
  PKCS7_SIGNER_INFO *si = signer_info(p7.get());
  int length = 0;
  vorn::UniquePtr<unsigned char> data(get_esc_data(si->enc_digest, si->unauth_attr, &length, 0));
  ASSERT_TRUE(data);
  const std::string recomputed = independent_esc_data(der, false);
  EXPECT_EQ(recomputed,
            std::string(reinterpret_cast<char *>(data.get()), static_cast<size_t>(length)));
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  AddCACertsToStore(nullptr, store.get());
  ASN1_STRING *token = nullptr;
  ASN1_GENERALIZEDTIME *gen = nullptr;
  ASSERT_EQ(
      make_time_stamp(kTsTypeEsc, &token, data.get(), length, p_->md, store.get(), nullptr, &gen),
      0);
  vorn::UniquePtr<ASN1_STRING> token_owner(token);
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> gen_owner(gen);
  ASSERT_TRUE(
      add_sequence_attribute(si, NID_id_smime_aa_ets_escTimeStamp, token->data, token->length));
  vorn::UniquePtr<PKCS7> again = decode(der_of(p7.get()));
  const size_t mark = world().trace_size();
  EXPECT_EQ(verify(again.get()), 0) << world().trace_since(mark);
  EXPECT_NE(world().trace_since(mark).find("trying to verify escTimeStamp w/o headers"),
            std::string::npos);
  // The openssl command accepts the stamp over the independently recomputed data.
  const std::string dir = world().docs();
  write_file(dir + "/esc-bare.der", token->data, token->length);
  write_text(dir + "/esc-bare.bin", recomputed);
  std::string log;
  EXPECT_TRUE(openssl("ts -verify -token_in -in '" + dir + "/esc-bare.der' -data '" + dir +
                          "/esc-bare.bin' -CAfile '" + p_->chain + "' -untrusted '" +
                          p_->certs.at("tsa").pem + "'",
                      &log))
      << log;
}

// A signer whose status comes from its issuer's CRL: the embedded CRL is checked with the key of
// the chain's next certificate, so a CRL in the issuer's name signed by another key clears
// nothing, whether it replaces the real one or stands beside it.
TEST_P(Enhance, CrlEvidenceIsCheckedWithTheIssuersKey) {
  vorn::UniquePtr<PKCS7> signed_p7 = sign({"crl_signer"});
  ASSERT_TRUE(signed_p7);
  size_t mark = world().trace_size();
  Enhanced e = enhance(der_of(signed_p7.get()));
  ASSERT_EQ(e.rc, 0) << world().trace_since(mark);
  {
    vorn::UniquePtr<PKCS7> p7 = decode(e.der);
    EXPECT_EQ(verify(p7.get()), 0) << world().trace_since(mark);
  }
  // An empty CRL in the intermediate's name, signed by a key of its own.
  vorn::UniquePtr<X509> sub(load_pem_cert(p_->sub.cert));
  vorn::UniquePtr<EVP_PKEY> forged_key(load_pem_key(p_->pki->make_key("forged-sub")));
  ASSERT_TRUE(forged_key);
  vorn::UniquePtr<X509_CRL> forged_crl(X509_CRL_new());
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> last(generalized(std::time(nullptr) - 3600));
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> next(generalized(std::time(nullptr) + 7 * 86400));
  ASSERT_TRUE(X509_CRL_set_version(forged_crl.get(), 1) &&
              X509_CRL_set_issuer_name(forged_crl.get(), X509_get_subject_name(sub.get())) &&
              X509_CRL_set1_lastUpdate(forged_crl.get(), last.get()) &&
              X509_CRL_set1_nextUpdate(forged_crl.get(), next.get()) &&
              X509_CRL_sign(forged_crl.get(), forged_key.get(), p_->md) > 0);
  for (bool replace : {true, false}) {
    vorn::UniquePtr<PKCS7> p7 = decode(e.der);
    PKCS7_SIGNER_INFO *si = signer_info(p7.get());
    X509_ATTRIBUTE *attr = get_raw_attribute(si->unauth_attr, NID_id_smime_aa_ets_revocationValues);
    ASN1_STRING *s = X509_ATTRIBUTE_get0_type(attr, 0)->value.sequence;
    const unsigned char *p = s->data;
    vorn::UniquePtr<REVOCATION_VALUES> values(d2i_REVOCATION_VALUES(nullptr, &p, s->length));
    ASSERT_TRUE(values);
    bool found = false;
    for (int i = 0; i < sk_X509_CRL_num(values->crlVals); ++i) {
      X509_CRL *crl = sk_X509_CRL_value(values->crlVals, i);
      if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(sub.get())) != 0) continue;
      found = true;
      X509_CRL_up_ref(forged_crl.get());
      if (replace) {
        X509_CRL_free(crl);
        sk_X509_CRL_set(values->crlVals, i, forged_crl.get());
      } else {
        sk_X509_CRL_push(values->crlVals, forged_crl.get());
      }
      break;
    }
    ASSERT_TRUE(found);
    unsigned char *der = nullptr;
    int n = i2d_REVOCATION_VALUES(values.get(), &der);
    ASN1_STRING_set(s, der, n);
    OPENSSL_free(der);
    vorn::UniquePtr<PKCS7> again = decode(der_of(p7.get()));
    mark = world().trace_size();
    EXPECT_EQ(verify(again.get()), 107) << (replace ? "replaced" : "beside") << "\n"
                                        << world().trace_since(mark);
    EXPECT_NE(world().trace_since(mark).find("get_cert_status() 16 : verify_crl() failed"),
              std::string::npos);
  }
}

// signprobe against the built provider in a directory of its own: a configuration with the CA
// file and this PKI's time-stamp authorities, the content and an address book.
struct Probe {
  std::string dir, command;
  // Runs signprobe with the arguments; its exit status, and its output in *log.
  int run(const std::string &args, std::string *log) const {
    const std::string file = dir + "/probe.txt";
    int rc = run_command(command + args + " >'" + file + "' 2>&1");
    *log = read_file(file);
    return rc;
  }
  // The signer's record options: its SHA-1 id and its PEM files.
  static std::string signer(const std::string &cert_pem, const std::string &key_pem) {
    vorn::UniquePtr<X509> c(load_pem_cert(cert_pem));
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    std::string id;
    if (c && X509_digest(c.get(), EVP_sha1(), sha1, &n))
      for (unsigned int i = 0; i < n; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", sha1[i]);
        id += pair;
      }
    return "-id " + id + " -profile 'certfile=" + cert_pem + ",keyfile=" + key_pem +
           "' -password x";
  }
  // Signs doc.txt; the signature's path, empty on failure (the exit status in *status).
  std::string sign(const std::string &cert_pem, const std::string &key_pem,
                   const std::string &format, std::string *log, int *status = nullptr) const {
    const std::string sig = dir + "/doc-" + format + ".p7s";
    int rc = run("-sign " + signer(cert_pem, key_pem) + " -format " + format +
                     " -inc_certs -in_file '" + dir + "/doc.txt' -out_file '" + sig + "'",
                 log);
    if (status != nullptr) *status = rc;
    return rc == 0 ? sig : std::string();
  }
  // Co-signs the signature `sig`; the exit status, the result in <sig>.co.p7s.
  int add_sign(const std::string &sig, const std::string &cert_pem, const std::string &key_pem,
               const std::string &format, std::string *log) const {
    return run("-addsign " + signer(cert_pem, key_pem) + " -format " + format +
                   " -inc_certs -in_file '" + sig + "' -out_file '" + sig + ".co.p7s'",
               log);
  }
  int verify(const std::string &sig, const std::string &format, std::string *log) const {
    return run("-verify -pab '" + dir + "/pab' -password x -format " + format + " -in_file '" +
                   sig + "' -out_file '" + dir + "/out.txt'",
               log);
  }
  int enhance(const std::string &sig, std::string *log) const {
    return run("-enh_signs -pab '" + dir + "/pab' -in_file '" + sig + "' -out_file '" + dir +
                   "/again.p7s'",
               log);
  }
  std::string trace() const { return read_file(dir + "/vorn-ssf-server.log"); }
};

Probe make_probe(const std::string &dir, const std::string &ca_file,
                 const std::vector<std::string> &pab_certs) {
  run_command("mkdir -p '" + dir + "/pab'");
  for (size_t i = 0; i < pab_certs.size(); ++i)
    run_command("cp '" + pab_certs[i] + "' '" + dir + "/pab/cert" + std::to_string(i) + ".pem'");
  write_text(
      dir + "/vorn-ssf-server.cfg",
      "[common]\nlog_dir = " + dir + "\nca_file = " + ca_file +
          "\n[cades]\ntsp_server = " + std::string(tsp_server) + "\n" +
          (tsp_server_2012 != nullptr ? "tsp_server_2012 = " + std::string(tsp_server_2012) + "\n"
                                      : std::string()) +
          "\n");
  write_text(dir + "/doc.txt", kContent);
  return Probe{dir, "DIR_LIBRARY='" + dir + "' " + VORN_BINARY_DIR + "/signprobe -library " +
                        VORN_BINARY_DIR + "/libvornssf.so "};
}

// signprobe through the built provider: an enhanced signature made with both formats, verified,
// and enhanced again (already enhanced: 101).
TEST_P(Enhance, SignprobeSignsVerifiesAndEnhancesEnd2End) {
  const Probe probe = make_probe(world().docs() + (GetParam().gost ? "/probe-gost" : "/probe-rsa"),
                                 p_->chain, {p_->root.cert});
  for (const std::string format : {"PKCS7_CADES", "CADES_XLT1"}) {
    std::string log;
    const std::string sig =
        probe.sign(p_->certs.at("signer").pem, p_->certs.at("signer_key").pem, format, &log);
    ASSERT_FALSE(sig.empty()) << format << "\n" << log << probe.trace();
    std::string verified;
    int rc = probe.verify(sig, format, &verified);
    EXPECT_EQ(rc, 0) << format << "\n" << verified;
    EXPECT_EQ(read_file(probe.dir + "/out.txt"), kContent) << format;
    const size_t before = requests();
    rc = probe.enhance(sig, &log);
    EXPECT_EQ(rc, 0) << format << "\n" << log;
    EXPECT_NE(log.find("101"), std::string::npos) << log;
    EXPECT_EQ(read_file(probe.dir + "/again.p7s"), read_file(sig)) << format;
    EXPECT_EQ(requests(), before) << format;
    // The verification reports the signature time stamp's time in the record's profile.
    EXPECT_NE(verified.find("TimeStampTime= "), std::string::npos) << verified;
    EXPECT_NE(verified.find("Signature is valid (0)"), std::string::npos) << verified;
  }
}

// A self-signed signer (its certificate is its own root, trusted through the CA file): the
// enhanced signature holds the signer's certificate among its certificate values (without a
// reference, as every signer's own), so the provider that made it verifies it through SsfVerify
// and finds it enhanced and valid through SsfEnhanceSignatures.
TEST_P(Enhance, SelfSignedSignerMakesAVerifiableEnhancedSignature) {
  const TestCa self = p_->pki->make_ca(
      "self-signer",
      std::string("Vorn CAdES ") + (GetParam().gost ? "gost" : "rsa") + " Self-signed Signer");
  ASSERT_TRUE(p_->pki->ok()) << p_->pki->log();
  const std::string dir = world().docs() + (GetParam().gost ? "/self-gost" : "/self-rsa");
  run_command("mkdir -p '" + dir + "'");
  const std::string ca_file = dir + "/ca.pem";
  write_text(ca_file, read_file(p_->chain) + read_file(self.cert));
  const Probe probe = make_probe(dir, ca_file, {p_->root.cert, self.cert});
  for (const std::string format : {"CADES_XLT1", "PKCS7_CADES"}) {
    std::string log;
    const std::string sig = probe.sign(self.cert, self.key, format, &log);
    ASSERT_FALSE(sig.empty()) << format << "\n" << log << probe.trace();
    const std::string der = read_file(sig);
    vorn::UniquePtr<PKCS7> p7 = decode(der);
    ASSERT_TRUE(p7) << format;
    PKCS7_SIGNER_INFO *si = signer_info(p7.get());
    STACK_OF(X509) *values = nullptr;
    X509 *signer = nullptr;
    ASSERT_EQ(LoadCertificates(&values, nullptr, &signer, si), 1) << format;
    vorn::UniquePtr<STACK_OF(X509)> values_owner(values);
    vorn::UniquePtr<X509> signer_owner(signer);
    vorn::UniquePtr<X509> self_cert(load_pem_cert(self.cert));
    EXPECT_TRUE(signer != nullptr && X509_cmp(signer, self_cert.get()) == 0) << format;
    EXPECT_EQ(independent_refs_check(der), "") << format;

    std::string verified;
    EXPECT_EQ(probe.verify(sig, format, &verified), 0) << format << "\n" << verified;
    EXPECT_NE(verified.find("Signature is valid (0)"), std::string::npos) << verified;
    EXPECT_EQ(read_file(dir + "/out.txt"), kContent) << format;
    EXPECT_EQ(probe.enhance(sig, &log), 0) << format << "\n" << log;
    EXPECT_NE(log.find("101"), std::string::npos) << log;
    EXPECT_TRUE(read_file(dir + "/again.p7s") == der) << format;
  }
}

// The authority's own certificate, through the entry points: signatures are made by SsfSign in
// both enhanced formats with a TSA whose certificate names its status in each way, and verified by
// SsfVerify. A certificate whose status is revoked, or whose OCSP answer or CRL cannot be
// verified, gives no signature (record 115); one that names no source is taken, with a trace line.
TEST_P(Enhance, TsaCertificateStatusThroughSsfSignAndSsfVerify) {
  enum Carried { kNothing, kCrl, kOcsp, kNoSignature };
  struct Case {
    const char *variant;
    Carried carried;    // what the signature time stamp carries for the TSA certificate
    const char *trace;  // a line of the signing call's trace, or null
  };
  const Case cases[] = {
      {"", kCrl, nullptr},        // distribution point only
      {"_ocsp", kOcsp, nullptr},  // OCSP address only
      {"_both", kOcsp, nullptr},  // both: OCSP first
      {"_nocdp", kNothing, "names no CRL distribution point and no OCSP address"},
      {"_revoked", kNoSignature, "is listed in its issuer's CRL"},  // listed in the CRL
      {"_ocsp_revoked", kNoSignature, "20 : certificate revoked"},  // the responder: revoked
      {"_ocsp_badsig", kNoSignature, "15 : OCSP_basic_verify_time() failed"},
      {"_badcrl", kNoSignature, "4 : crl is invalid"},
  };
  vorn::UniquePtr<X509> sub(load_pem_cert(p_->sub.cert));
  const std::string kind = GetParam().gost ? "gost" : "rsa";
  for (const Case &c : cases) {
    SCOPED_TRACE("tsa" + std::string(c.variant));
    // The authority in use for this PKI's digest.
    const std::string url = world().url(p_->tsa + c.variant);
    char *&setting = GetParam().gost ? tsp_server_2012 : tsp_server;
    OPENSSL_free(setting);
    setting = OPENSSL_strdup(url.c_str());
    const Probe probe =
        make_probe(world().docs() + "/tsa-status-" + kind + c.variant, p_->chain, {p_->root.cert});
    use_pki(*p_);
    for (const std::string format : {"PKCS7_CADES", "CADES_XLT1"}) {
      SCOPED_TRACE(format);
      const size_t mark = probe.trace().size();
      std::string log;
      const std::string sig =
          probe.sign(p_->certs.at("signer").pem, p_->certs.at("signer_key").pem, format, &log);
      const std::string trace = probe.trace().substr(mark);
      if (c.trace != nullptr) {
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
      }
      if (c.carried == kNoSignature) {
        EXPECT_TRUE(sig.empty()) << log;
        EXPECT_NE(log.find("(115)"), std::string::npos) << log;
        EXPECT_NE(trace.find("is revoked or its status is unknown"), std::string::npos) << trace;
        continue;
      }
      ASSERT_FALSE(sig.empty()) << log << trace;
      vorn::UniquePtr<PKCS7> p7 = decode(read_file(sig));
      ASSERT_TRUE(p7);
      const ASN1_STRING *stamp =
          unsigned_sequence_attribute(signer_info(p7.get()), NID_id_smime_aa_timeStampToken);
      ASSERT_NE(stamp, nullptr);
      const unsigned char *q = stamp->data;
      vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &q, stamp->length));
      ASSERT_TRUE(token);
      vorn::UniquePtr<REVOCATION_VALUES> values = revocation_values_of(signer_info(token.get()));
      ASSERT_TRUE(values);  // the intermediate's CRL at least
      vorn::UniquePtr<X509> tsa_cert = cert("tsa" + std::string(c.variant));
      bool has_crl = false, has_answer = false;
      for (int i = 0; i < sk_X509_CRL_num(values->crlVals); ++i) {
        X509_CRL *crl = sk_X509_CRL_value(values->crlVals, i);
        has_crl = has_crl ||
                  X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(sub.get())) == 0;
      }
      for (int i = 0; i < sk_OCSP_BASICRESP_num(values->ocspVals); ++i) {
        OCSP_BASICRESP *basic = sk_OCSP_BASICRESP_value(values->ocspVals, i);
        for (int k = 0; k < OCSP_resp_count(basic); ++k) {
          const OCSP_CERTID *id = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(basic, k));
          ASN1_INTEGER *serial = nullptr;
          OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, const_cast<OCSP_CERTID *>(id));
          has_answer =
              has_answer || ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(tsa_cert.get())) == 0;
        }
      }
      EXPECT_EQ(has_crl, c.carried == kCrl);
      EXPECT_EQ(has_answer, c.carried == kOcsp);
      std::string verified;
      EXPECT_EQ(probe.verify(sig, format, &verified), 0) << verified << probe.trace();
      EXPECT_NE(verified.find("Signature is valid (0)"), std::string::npos) << verified;
      EXPECT_EQ(read_file(probe.dir + "/out.txt"), kContent);
    }
  }
}

// The unsigned attributes of a SignerInfo by type, in order, and the number of its certificate
// values: the shape of an enhancement.
std::string enhancement_shape(PKCS7_SIGNER_INFO *si) {
  std::string shape;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i) {
    char name[80];
    OBJ_obj2txt(name, sizeof name,
                X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->unauth_attr, i)), 1);
    shape += std::string(name) + " ";
  }
  STACK_OF(X509) *values = nullptr;
  X509 *signer = nullptr;
  if (LoadCertificates(&values, nullptr, &signer, si) == 1)
    shape += "certValues: " + std::to_string(sk_X509_num(values));
  sk_X509_pop_free(values, X509_free);
  X509_free(signer);
  return shape;
}

// The result line of the record signprobe prints, or empty.
std::string record_result(const std::string &log) {
  const size_t at = log.find("\tResult: ");
  return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

// The SignerInfo of a certificate in a message, or null.
PKCS7_SIGNER_INFO *signer_of(PKCS7 *p7, X509 *cert) {
  STACK_OF(PKCS7_SIGNER_INFO) *infos = p7 != nullptr ? PKCS7_get_signer_info(p7) : nullptr;
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, i);
    if (ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(cert)) == 0 &&
        X509_NAME_cmp(si->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 0)
      return si;
  }
  return nullptr;
}

// An enhanced co-signature is enhanced against the same trust as an enhanced signature, the
// configured CA file: a "user1.pem" in the host's working directory, holding an unrelated root or
// the root the CA file does not trust, changes nothing. SsfSign and SsfAddSign by the same signer
// give the same code and, when they succeed, the same enhancement.
TEST_P(Enhance, CoSignerIsEnhancedLikeASignerWhateverLiesInTheWorkingDirectory) {
  const std::string kind = GetParam().gost ? "gost" : "rsa";
  struct Case {
    const char *what;
    std::string ca_file, user1;  // user1 empty: no such file
    int rc;
  };
  const Case cases[] = {
      {"no user1.pem", p_->chain, "", 0},
      {"user1.pem with an unrelated root", p_->chain, p_->foreign_root.cert, 0},
      {"user1.pem trusts what the CA file does not", p_->foreign_root.cert, p_->chain, 5},
  };
  vorn::UniquePtr<X509> signer_cert = cert("signer");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = world().docs() + "/cosign-" + kind + "-" + std::to_string(&c - cases);
    Probe probe = make_probe(dir, c.ca_file, {p_->root.cert});
    probe.command = "cd '" + dir + "' && " + probe.command;
    if (!c.user1.empty()) write_text(dir + "/user1.pem", read_file(c.user1));
    std::string log;
    // The first signer's plain signature, made with the CA file that trusts it.
    const std::string plain =
        make_probe(dir + "/plain", p_->chain, {})
            .sign(p_->certs.at("signer2").pem, p_->certs.at("signer2_key").pem, "PKCS7", &log);
    ASSERT_FALSE(plain.empty()) << log;
    for (const std::string format : {"PKCS7_CADES", "CADES_XLT1"}) {
      SCOPED_TRACE(format);
      std::string signed_log, cosigned_log;
      int signed_rc = -1;
      const std::string sig = probe.sign(p_->certs.at("signer").pem, p_->certs.at("signer_key").pem,
                                         format, &signed_log, &signed_rc);
      const int cosigned_rc = probe.add_sign(plain, p_->certs.at("signer").pem,
                                             p_->certs.at("signer_key").pem, format, &cosigned_log);
      EXPECT_EQ(signed_rc, c.rc) << signed_log << probe.trace();
      EXPECT_EQ(cosigned_rc, c.rc) << cosigned_log << probe.trace();
      if (c.rc != 0) {
        // The same record result for the signer either way.
        EXPECT_EQ(record_result(signed_log), record_result(cosigned_log));
        EXPECT_NE(record_result(signed_log), "") << signed_log;
        continue;
      }
      vorn::UniquePtr<PKCS7> one = decode(read_file(sig));
      vorn::UniquePtr<PKCS7> two = decode(read_file(plain + ".co.p7s"));
      ASSERT_TRUE(one);
      ASSERT_TRUE(two);
      PKCS7_SIGNER_INFO *a = signer_of(one.get(), signer_cert.get());
      PKCS7_SIGNER_INFO *b = signer_of(two.get(), signer_cert.get());
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(enhancement_shape(a), enhancement_shape(b));
      EXPECT_NE(enhancement_shape(b).find("certValues"), std::string::npos);
    }
  }
}

// A plain signature whose digest algorithm carries an empty constructed element as parameters
// (20 00), which the toolkit reads but writes back as 00 00 and then refuses: SsfEnhanceSignatures
// answers 12 before any time stamp is asked for, and writes nothing.
TEST_P(Enhance, MessageThatDoesNotReadBackIsRefusedBeforeAnyStamp) {
  vorn::UniquePtr<PKCS7> p7 = sign({"signer"});
  ASSERT_TRUE(p7);
  std::string der = der_of(p7.get());
  // ContentInfo, [0], SignedData, its last SET (the SignerInfos), the first SignerInfo, and its
  // digest algorithm (after version and issuerAndSerialNumber).
  Tlv t;
  ASSERT_TRUE(read_tlv(der, 0, &t));
  std::vector<Tlv> level = children(der, t);
  ASSERT_EQ(level.size(), 2u);
  level = children(der, level[1]);
  ASSERT_EQ(level.size(), 1u);
  level = children(der, level[0]);
  ASSERT_FALSE(level.empty());
  level = children(der, level.back());
  ASSERT_EQ(level.size(), 1u);
  level = children(der, level[0]);
  ASSERT_GE(level.size(), 3u);
  level = children(der, level[2]);
  ASSERT_EQ(level.size(), 2u);
  ASSERT_EQ(der.substr(level[1].start, 2), std::string("\x05\x00", 2));
  der[level[1].start] = '\x20';
  ASSERT_TRUE(decode(der));  // the toolkit reads it
  const size_t before = requests();
  const size_t mark = world().trace_size();
  Enhanced e = enhance(der);
  EXPECT_EQ(e.rc, 12);
  EXPECT_TRUE(e.results.empty());
  EXPECT_TRUE(e.der.empty());
  EXPECT_EQ(requests(), before);
  EXPECT_NE(world().trace_since(mark).find(
                "ssf_enhance_signatures() 2.1 : the message does not read back once encoded again"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pki, Enhance, ::testing::Values(Param{false, "Rsa"}, Param{true, "Gost"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
