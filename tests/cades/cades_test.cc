// CAdES evidence against real responders on 127.0.0.1: time stamps from "openssl ts -reply",
// OCSP answers from "openssl ocsp", CRLs over HTTP, for an RSA PKI with SHA-1 and a GOST R
// 34.10-2012 PKI with GOST R 34.11-2012. The openssl command checks what we collect.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/config/config.h"
#include "ssf/pkcs7/pkcs7.h"
#include "tests/cades/cades_env.h"
#include "toolkit/ess.h"

namespace {

using namespace vorn_test;

using Param = PkiParam;

class Cades : public CadesTest {
 protected:
  std::string pem(const std::string &role) { return p_->certs.at(role).pem; }
  vorn::UniquePtr<X509> cert(const std::string &role) {
    return vorn::UniquePtr<X509>(load_pem_cert(pem(role)));
  }
  vorn::UniquePtr<X509> sub() { return vorn::UniquePtr<X509>(load_pem_cert(p_->sub.cert)); }
  // A store with the configured CA file, as the enhancement gives it.
  vorn::UniquePtr<X509_STORE> store() {
    vorn::UniquePtr<X509_STORE> s(X509_STORE_new());
    AddCACertsToStore(nullptr, s.get());
    return s;
  }
  const char *tsa() { return p_->tsa.c_str(); }
  const char *ocsp() { return p_->ocsp.c_str(); }
  std::string tsa_variant(const std::string &suffix) { return p_->tsa + suffix; }

  struct Status {
    int code = -2;
    vorn::UniquePtr<OCSP_BASICRESP> basic;
    vorn::UniquePtr<X509> responder;
    vorn::UniquePtr<X509_CRL> crl, delta;
  };
  Status status(const std::string &role, time_t ts = 0, X509 *issuer = nullptr) {
    vorn::UniquePtr<X509> c = cert(role);
    vorn::UniquePtr<X509> i = sub();
    vorn::UniquePtr<X509_STORE> s = store();
    vorn::UniquePtr<ASN1_GENERALIZEDTIME> when(generalized(ts ? ts : std::time(nullptr)));
    OCSP_BASICRESP *b = nullptr;
    X509 *r = nullptr;
    X509_CRL *crl = nullptr, *delta = nullptr;
    Status out;
    out.code = get_revValue(c.get(), issuer ? issuer : i.get(), s.get(), p_->md, when.get(), &b, &r,
                            &crl, &delta);
    out.basic.reset(b);
    out.responder.reset(r);
    out.crl.reset(crl);
    out.delta.reset(delta);
    return out;
  }

  // A time stamp of `type` over data; the token's DER, or empty.
  struct Stamp {
    int code = -2;
    vorn::UniquePtr<ASN1_STRING> token;
    vorn::UniquePtr<ASN1_GENERALIZEDTIME> gen_time;
    vorn::UniquePtr<X509> tsa;
  };
  Stamp stamp(int type, const std::string &data, const EVP_MD *md = nullptr) {
    vorn::UniquePtr<X509_STORE> s = store();
    ASN1_STRING *token = nullptr;
    ASN1_GENERALIZEDTIME *gen = nullptr;
    X509 *tsa_cert = nullptr;
    Stamp out;
    out.code =
        make_time_stamp(type, &token, reinterpret_cast<const unsigned char *>(data.data()),
                        static_cast<int>(data.size()), md ? md : p_->md, s.get(), &tsa_cert, &gen);
    out.token.reset(token);
    out.gen_time.reset(gen);
    out.tsa.reset(tsa_cert);
    return out;
  }

  // A token as other software hands it out: the current TSA's answer over data, nothing added.
  vorn::UniquePtr<PKCS7> foreign_token(const std::string &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &n, p_->md, nullptr)) return nullptr;
    vorn::UniquePtr<TS_REQ> req(TS_REQ_new());
    vorn::UniquePtr<TS_MSG_IMPRINT> imprint(TS_MSG_IMPRINT_new());
    vorn::UniquePtr<X509_ALGOR> alg(X509_ALGOR_new());
    if (!req || !imprint || !alg ||
        !X509_ALGOR_set0(alg.get(), OBJ_nid2obj(EVP_MD_type(p_->md)), V_ASN1_UNDEF, nullptr) ||
        !TS_MSG_IMPRINT_set_algo(imprint.get(), alg.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(n)) ||
        !TS_REQ_set_version(req.get(), 1) || !TS_REQ_set_msg_imprint(req.get(), imprint.get()) ||
        !TS_REQ_set_cert_req(req.get(), 1))
      return nullptr;
    SSF_TS_OCSP_REQUEST d{kTsOcspRequestTs, kTsQueryHeader, req.get()};
    vorn::UniquePtr<TS_RESP> resp(
        static_cast<TS_RESP *>(SSF_TS_OCSP_sendreq(world().url(tsa()).c_str(), &d)));
    PKCS7 *token = resp ? TS_RESP_get_token(resp.get()) : nullptr;
    return vorn::UniquePtr<PKCS7>(token != nullptr ? PKCS7_dup(token) : nullptr);
  }

  // ssf_verify_TS of a signature time-stamp token over data with the configured CA file, now.
  int verify_token(PKCS7 *token, const std::string &data,
                   REVOCATION_VALUES *signature_values = nullptr) {
    unsigned char *der = nullptr;
    int n = i2d_PKCS7(token, &der);
    vorn::UniquePtr<ASN1_STRING> token_der(ASN1_STRING_new());
    vorn::UniquePtr<ASN1_STRING> octets(ASN1_OCTET_STRING_new());
    bool ok =
        n > 0 && token_der && octets && ASN1_STRING_set(token_der.get(), der, n) &&
        ASN1_OCTET_STRING_set(octets.get(), reinterpret_cast<const unsigned char *>(data.data()),
                              static_cast<int>(data.size()));
    OPENSSL_free(der);
    if (!ok) return -100;
    vorn::UniquePtr<X509_STORE> s = store();
    ASN1_GENERALIZEDTIME *gen = nullptr;
    int rc = ssf_verify_TS(token_der.get(), octets.get(), s.get(), kTsTypeSignature, &gen, nullptr,
                           nullptr, signature_values);
    ASN1_GENERALIZEDTIME_free(gen);
    return rc;
  }
};

std::string write_der(const std::string &path, const unsigned char *der, int length) {
  write_text(path, std::string(reinterpret_cast<const char *>(der), static_cast<size_t>(length)));
  return path;
}

// ---------------------------------------------------------------------------------------------
// The wire: what the TSA and the OCSP responder receive.

TEST_P(Cades, TimeStampRequestOnTheWire) {
  const std::string data = "signature value octets";
  const size_t asked = world().posts(tsa()).size();
  Stamp s = stamp(kTsTypeEsc, data);
  ASSERT_EQ(s.code, 0) << world().trace_since(0);
  std::vector<std::string> posts = world().posts(tsa());
  ASSERT_EQ(posts.size(), asked + 1);
  EXPECT_NE(posts.back().find("libcurl-agent/1.0|application/timestamp-query|close"),
            std::string::npos)
      << posts.back();
  std::string der = read_file(world().docs() + "/" + tsa() + ".request.der");
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  vorn::UniquePtr<TS_REQ> req(d2i_TS_REQ(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(req);
  EXPECT_EQ(TS_REQ_get_version(req.get()), 1);
  EXPECT_EQ(TS_REQ_get_cert_req(req.get()), 1);
  EXPECT_EQ(TS_REQ_get_nonce(req.get()), nullptr);
  EXPECT_EQ(TS_REQ_get_policy_id(req.get()), nullptr);
  EXPECT_EQ(TS_REQ_get_exts(req.get()), nullptr);
  TS_MSG_IMPRINT *imprint = TS_REQ_get_msg_imprint(req.get());
  X509_ALGOR *alg = TS_MSG_IMPRINT_get_algo(imprint);
  EXPECT_EQ(OBJ_obj2nid(alg->algorithm), EVP_MD_type(p_->md));
  EXPECT_TRUE(alg->parameter == nullptr || alg->parameter->type == V_ASN1_UNDEF);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_TRUE(EVP_Digest(data.data(), data.size(), digest, &n, p_->md, nullptr));
  ASN1_OCTET_STRING *msg = TS_MSG_IMPRINT_get_msg(imprint);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(msg->data), msg->length),
            std::string(reinterpret_cast<char *>(digest), n));
}

TEST_P(Cades, OcspRequestOnTheWire) {
  const size_t asked = world().posts(ocsp()).size();
  Status st = status("signer");
  ASSERT_EQ(st.code, 0) << world().trace_since(0);
  std::vector<std::string> posts = world().posts(ocsp());
  ASSERT_EQ(posts.size(), asked + 1);
  EXPECT_NE(posts.back().find("libcurl-agent/1.0|application/ocsp-request|close"),
            std::string::npos);
  std::string der = read_file(world().docs() + "/" + ocsp() + ".request.der");
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  vorn::UniquePtr<OCSP_REQUEST> req(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(req);
  ASSERT_EQ(OCSP_request_onereq_count(req.get()), 1);
  EXPECT_EQ(OCSP_request_is_signed(req.get()), 0);
  EXPECT_EQ(OCSP_REQUEST_get_ext_count(req.get()), 0);  // no nonce
  OCSP_CERTID *id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(req.get(), 0));
  ASN1_OBJECT *md_oid = nullptr;
  ASN1_INTEGER *serial = nullptr;
  OCSP_id_get0_info(nullptr, &md_oid, nullptr, &serial, id);
  EXPECT_EQ(OBJ_obj2nid(md_oid), EVP_MD_type(p_->md));
  vorn::UniquePtr<X509> c = cert("signer");
  EXPECT_EQ(ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(c.get())), 0);
}

// ---------------------------------------------------------------------------------------------
// Time stamps: verification at past and present times, ESS versions, trust, failures.

TEST_P(Cades, SignatureTimeStampCarriesTheTsaChainAndOpensslAgrees) {
  const std::string data = "the signature value";
  Stamp s = stamp(kTsTypeSignature, data);
  ASSERT_EQ(s.code, 0) << world().trace_since(0);
  ASSERT_TRUE(s.tsa && s.gen_time);
  vorn::UniquePtr<X509> tsa_cert = cert("tsa");
  EXPECT_EQ(X509_cmp(s.tsa.get(), tsa_cert.get()), 0);
  const unsigned char *q = s.token->data;
  vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &q, s.token->length));
  ASSERT_TRUE(token);
  // The TSA chain has an intermediate CA: its values and CRL references replace the certificates.
  EXPECT_EQ(token->d.sign->cert, nullptr);
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0);
  for (int nid : {NID_id_smime_aa_ets_certValues, NID_id_smime_aa_ets_CertificateRefs,
                  NID_id_smime_aa_ets_revocationValues, NID_id_smime_aa_ets_RevocationRefs})
    EXPECT_NE(unsigned_sequence_attribute(si, nid), nullptr) << OBJ_nid2sn(nid);
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), 0);
  // Independent check: openssl ts -verify over the data with the chain as untrusted certificates.
  const std::string dir = world().docs();
  write_der(dir + "/token.der", s.token->data, s.token->length);
  write_text(dir + "/data.bin", data);
  std::string out;
  EXPECT_TRUE(openssl("ts -verify -token_in -in '" + dir + "/token.der' -data '" + dir +
                          "/data.bin' -CAfile '" + p_->chain + "' -untrusted '" + pem("tsa") + "'",
                      &out))
      << out;
}

// Signature and ES-C tokens carry the status of the TSA certificate itself: the CRL of its issuer,
// exactly as served, also when the TSA is directly under the root.
TEST_P(Cades, TokensCarryTheStatusOfTheTsaCertificate) {
  struct Case {
    const char *variant;
    int type;
    const char *crl;  // the CRL covering the TSA certificate
  };
  const std::string kind = GetParam().gost ? "gost" : "rsa";
  for (const Case &c : {Case{"_root", kTsTypeSignature, "-root.crl"},
                        Case{"_root", kTsTypeEsc, "-root.crl"}, Case{"", kTsTypeEsc, "-sub.crl"}}) {
    SCOPED_TRACE(std::string(c.variant) + " type " + std::to_string(c.type));
    world().set_responders({{tsa(), world().responder(tsa_variant(c.variant))}});
    Stamp s = stamp(c.type, "value");
    ASSERT_EQ(s.code, 0) << world().trace_since(0);
    const unsigned char *q = s.token->data;
    vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &q, s.token->length));
    ASSERT_TRUE(token);
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0);
    vorn::UniquePtr<REVOCATION_VALUES> values = revocation_values_of(si);
    ASSERT_TRUE(values);
    const std::string served = read_file(world().docs() + "/" + kind + c.crl);
    bool found = false;
    for (int i = 0; i < sk_X509_CRL_num(values->crlVals); ++i) {
      unsigned char *der = nullptr;
      int n = i2d_X509_CRL(sk_X509_CRL_value(values->crlVals, i), &der);
      found = found || std::string(reinterpret_cast<char *>(der), static_cast<size_t>(n)) == served;
      OPENSSL_free(der);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), 0);
  }
}

// The status of the authority's own certificate, by what the certificate names. Stamping puts
// it into signature and ES-C tokens (the responder's answer, or the issuer's CRL) and refuses a
// certificate that is revoked or whose answer or CRL cannot be verified (115); a certificate that
// names no source is taken, with a trace line. A token of other software, which carries no
// revocation data, is verified from the same sources at its genTime (114 where stamping gives
// 115); our own tokens verify from what they carry, without asking anyone.
TEST_P(Cades, TsaCertificateStatusTable) {
  enum Carried { kNothing, kCrl, kOcsp };
  struct Case {
    const char *variant;
    int stamp_code;
    Carried carried;    // what a stamped token carries for the TSA certificate
    int verify_code;    // a token of other software
    const char *cause;  // trace line of the decision (both ways)
  };
  const Case cases[] = {
      {"", 0, kCrl, 0, nullptr},        // distribution point only
      {"_ocsp", 0, kOcsp, 0, nullptr},  // OCSP address only
      {"_both", 0, kOcsp, 0, nullptr},  // both: OCSP, as for signers
      {"_nocdp", 0, kNothing, 0, "names no CRL distribution point and no OCSP address"},
      {"_revoked", 115, kNothing, 114, "is listed in its issuer's CRL"},  // listed in the CRL
      {"_ocsp_revoked", 115, kNothing, 114, "20 : certificate revoked"},  // answer: revoked
      {"_ocsp_badsig", 115, kNothing, 114, "15 : OCSP_basic_verify_time() failed"},
      {"_badcrl", 115, kNothing, 114, "4 : crl is invalid"},
  };
  vorn::UniquePtr<X509> sub_ca = sub();
  for (const Case &c : cases) {
    world().reset_responders();
    world().set_responders({{tsa(), world().responder(tsa_variant(c.variant))}});
    const std::string role = "tsa" + std::string(c.variant);
    vorn::UniquePtr<X509> tsa_cert = cert(role);
    for (int type : {kTsTypeSignature, kTsTypeEsc}) {
      SCOPED_TRACE(role + " stamped, type " + std::to_string(type));
      size_t mark = world().trace_size();
      Stamp s = stamp(type, "value");
      const std::string trace = world().trace_since(mark);
      ASSERT_EQ(s.code, c.stamp_code) << trace;
      if (c.cause != nullptr) {
        EXPECT_NE(trace.find(c.cause), std::string::npos) << trace;
      }
      if (s.code != 0) {
        EXPECT_FALSE(s.token);
        EXPECT_NE(trace.find("is revoked or its status is unknown"), std::string::npos);
        continue;
      }
      const unsigned char *q = s.token->data;
      vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &q, s.token->length));
      ASSERT_TRUE(token);
      PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0);
      vorn::UniquePtr<REVOCATION_VALUES> values = revocation_values_of(si);
      ASSERT_TRUE(values);  // the intermediate's CRL at least
      bool has_crl = false, has_answer = false;
      for (int i = 0; i < sk_X509_CRL_num(values->crlVals); ++i) {
        X509_CRL *crl = sk_X509_CRL_value(values->crlVals, i);
        has_crl = has_crl ||
                  X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(sub_ca.get())) == 0;
      }
      vorn::UniquePtr<OCSP_CERTID> id(OCSP_cert_to_id(p_->md, tsa_cert.get(), sub_ca.get()));
      for (int i = 0; i < sk_OCSP_BASICRESP_num(values->ocspVals); ++i) {
        OCSP_BASICRESP *basic = sk_OCSP_BASICRESP_value(values->ocspVals, i);
        has_answer = has_answer || OCSP_resp_find(basic, id.get(), -1) >= 0;
      }
      EXPECT_EQ(has_crl, c.carried == kCrl);
      EXPECT_EQ(has_answer, c.carried == kOcsp);
      EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), 0);
      // Verified again from what it carries: nobody is asked.
      const size_t asked = world().http().requests().size();
      EXPECT_EQ(verify_token(token.get(), "value"), 0) << world().trace_since(mark);
      EXPECT_EQ(world().http().requests().size(), asked);
    }
    SCOPED_TRACE(role + " from other software");
    vorn::UniquePtr<PKCS7> foreign = foreign_token("value");
    ASSERT_TRUE(foreign);
    ASSERT_LE(sk_X509_ATTRIBUTE_num(
                  sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(foreign.get()), 0)->unauth_attr),
              0);
    const size_t mark = world().trace_size();
    EXPECT_EQ(verify_token(foreign.get(), "value"), c.verify_code) << world().trace_since(mark);
    const std::string trace = world().trace_since(mark);
    if (c.cause != nullptr) {
      EXPECT_NE(trace.find(c.cause), std::string::npos) << trace;
    }
    if (c.verify_code != 0) {
      EXPECT_NE(trace.find("revocation check failed for TSA certificate"), std::string::npos);
    }
    ERR_clear_error();
  }
}

// A time stamp of other software whose authority names only an OCSP address and which carries no
// revocation data: it verifies when the responder clears the authority's certificate, directly
// under the root or under the intermediate; with the responder down its status cannot be
// established (114), unless the signature it stamps carries the responder's answer.
TEST_P(Cades, TimeStampOfOtherSoftwareVerifiesFromItsAuthoritysOcspAddress) {
  vorn::UniquePtr<X509> root(load_pem_cert(p_->root.cert));
  vorn::UniquePtr<X509> sub_ca = sub();
  struct Case {
    const char *variant;
    std::string responder;
    X509 *issuer;
  };
  for (const Case &c : {Case{"_root_ocsp", std::string(ocsp()) + "_root", root.get()},
                        Case{"_ocsp", ocsp(), sub_ca.get()}}) {
    SCOPED_TRACE(c.variant);
    world().reset_responders();
    world().set_responders({{tsa(), world().responder(tsa_variant(c.variant))}});
    vorn::UniquePtr<X509> tsa_cert = cert("tsa" + std::string(c.variant));
    ASSERT_EQ(X509_get_ext_by_NID(tsa_cert.get(), NID_crl_distribution_points, -1), -1);
    const std::string data = "stamped elsewhere";
    vorn::UniquePtr<PKCS7> token = foreign_token(data);
    ASSERT_TRUE(token);
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0);
    EXPECT_LE(sk_X509_ATTRIBUTE_num(si->unauth_attr), 0);
    EXPECT_EQ(token->d.sign->crl, nullptr);
    // The openssl command accepts the token as it is.
    const std::string dir = world().docs();
    unsigned char *der = nullptr;
    int n = i2d_PKCS7(token.get(), &der);
    write_der(dir + "/foreign-token.der", der, n);
    OPENSSL_free(der);
    write_text(dir + "/foreign-data.bin", data);
    std::string out;
    EXPECT_TRUE(openssl("ts -verify -token_in -in '" + dir + "/foreign-token.der' -data '" + dir +
                            "/foreign-data.bin' -CAfile '" + p_->chain + "'",
                        &out))
        << out;

    const size_t asked = world().posts(c.responder).size();
    size_t mark = world().trace_size();
    EXPECT_EQ(verify_token(token.get(), data), 0) << world().trace_since(mark);
    EXPECT_EQ(world().posts(c.responder).size(), asked + 1);
    // The answer for the authority, as a signature would carry it.
    Status answer = status("tsa" + std::string(c.variant), 0, c.issuer);
    ASSERT_EQ(answer.code, 0) << world().trace_since(mark);
    vorn::UniquePtr<REVOCATION_VALUES> carried(ssf_REVOCATION_VALUES_new());
    ASSERT_TRUE(carried);
    ASSERT_TRUE(sk_OCSP_BASICRESP_push(carried->ocspVals, answer.basic.release()));

    world().set_responders({{c.responder, "{\"kind\": \"ocsp\", \"mode\": \"drop\"}"}});
    mark = world().trace_size();
    EXPECT_EQ(verify_token(token.get(), data), kCadesBadTspResponse);
    EXPECT_NE(world().trace_since(mark).find("revocation check failed for TSA certificate"),
              std::string::npos);
    mark = world().trace_size();
    EXPECT_EQ(verify_token(token.get(), data, carried.get()), 0) << world().trace_since(mark);
    EXPECT_NE(world().trace_since(mark).find("from the signature's revocation values"),
              std::string::npos);
    ERR_clear_error();
  }
}

// The revocation step of a token clears the TSA certificate with the token's own CRLs at the
// token's time: a certificate the embedded CRL lists fails. A token without values is judged from
// the distribution points its chain names.
TEST_P(Cades, TokenRevocationStepChecksTheTsaCertificate) {
  Stamp s = stamp(kTsTypeSignature, "value");
  ASSERT_EQ(s.code, 0) << world().trace_since(0);
  const unsigned char *q = s.token->data;
  vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &q, s.token->length));
  ASSERT_TRUE(token);
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0);
  vorn::UniquePtr<X509_STORE> st = store();
  vorn::UniquePtr<X509> root(load_pem_cert(p_->root.cert));
  vorn::UniquePtr<X509> sub_ca = sub();
  auto chain_of = [&](X509 *leaf) {
    vorn::UniquePtr<STACK_OF(X509)> chain(sk_X509_new_null());
    for (X509 *c : {leaf, sub_ca.get(), root.get()}) add_cert(chain.get(), c);
    return chain;
  };
  vorn::UniquePtr<X509> good = cert("tsa");
  vorn::UniquePtr<X509> listed = cert("tsa_revoked");
  EXPECT_EQ(verify_signature_timestamp_rev_status(si, chain_of(good.get()).get(), st.get(),
                                                  s.gen_time.get()),
            0)
      << world().trace_since(0);
  size_t mark = world().trace_size();
  EXPECT_EQ(verify_signature_timestamp_rev_status(si, chain_of(listed.get()).get(), st.get(),
                                                  s.gen_time.get()),
            kCadesBadTspResponse);
  EXPECT_NE(world().trace_since(mark).find("revocation check failed for TSA certificate"),
            std::string::npos);
  // Without values the CRLs are fetched: the good certificate is cleared, the listed one is not.
  PKCS7_SIGNER_INFO *bare = PKCS7_SIGNER_INFO_new();
  ASSERT_NE(bare, nullptr);
  mark = world().trace_size();
  const size_t fetched = world().http().requests().size();
  EXPECT_EQ(verify_signature_timestamp_rev_status(bare, chain_of(good.get()).get(), st.get(),
                                                  s.gen_time.get()),
            0)
      << world().trace_since(mark);
  EXPECT_NE(world().trace_since(mark).find("no revocation values found"), std::string::npos);
  EXPECT_NE(world().trace_since(mark).find("not carried, asking the sources"), std::string::npos);
  EXPECT_EQ(world().http().requests().size(), fetched + 2);  // the two CRLs of the chain
  mark = world().trace_size();
  EXPECT_EQ(verify_signature_timestamp_rev_status(bare, chain_of(listed.get()).get(), st.get(),
                                                  s.gen_time.get()),
            kCadesBadTspResponse);
  EXPECT_NE(world().trace_since(mark).find("revocation check failed for TSA certificate"),
            std::string::npos);
  PKCS7_SIGNER_INFO_free(bare);
}

// Version 1 (SHA-1 ESSCertID) and version 2 signing-certificate attributes are both accepted.
TEST_P(Cades, EssVersionOneAndTwoTokensVerify) {
  for (const char *variant : {"", "_v2"}) {
    world().set_responders({{tsa(), world().responder(tsa_variant(variant))}});
    Stamp s = stamp(kTsTypeEsc, "ess");
    EXPECT_EQ(s.code, 0) << variant << world().trace_since(0);
    if (s.code != 0) continue;
    const unsigned char *q = s.token->data;
    vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &q, s.token->length));
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0);
    bool v1 = PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificate) != nullptr;
    bool v2 = PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificateV2) != nullptr;
    EXPECT_EQ(v1, std::string(variant).empty());
    EXPECT_EQ(v2, !std::string(variant).empty());
  }
}

// A token made while the TSA certificate was valid verifies at its generation time after the
// certificate expired, and not at the present time.
TEST_P(Cades, TokenOfAnExpiredTsaVerifiesAtItsGenerationTime) {
  world().set_responders({{tsa(), world().responder(tsa_variant("_old"))}});
  const std::string data = "old data";
  Stamp st = stamp(kTsTypeEsc, data);
  // A new token's TSA chain is checked at the present time: the expired TSA is refused.
  EXPECT_EQ(st.code, kCadesTspCertUntrusted);
  // Fetch the token directly and verify it at two times.
  vorn::UniquePtr<PKCS7> fetched = foreign_token(data);
  ASSERT_TRUE(fetched);
  PKCS7 *token = fetched.get();
  vorn::UniquePtr<TS_TST_INFO> tst(PKCS7_to_TS_TST_INFO(token));
  int64_t gen = 0;
  ASSERT_TRUE(asn1_time_seconds(TS_TST_INFO_get_time(tst.get()), &gen));
  EXPECT_LT(gen, std::time(nullptr) - 86400);
  vorn::UniquePtr<X509_STORE> trusted(store_from(p_->root.cert));
  vorn::UniquePtr<STACK_OF(X509)> untrusted(sk_X509_new_null());
  vorn::UniquePtr<X509> sub_ca = sub();
  add_cert(untrusted.get(), sub_ca.get());
  EXPECT_EQ(SSF_TS_RESP_verify_signature(static_cast<time_t>(gen), token, untrusted.get(),
                                         trusted.get(), nullptr),
            1);
  ERR_clear_error();
  EXPECT_EQ(SSF_TS_RESP_verify_signature(-1, token, untrusted.get(), trusted.get(), nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_CERTIFICATE_VERIFY_ERROR);
  ERR_clear_error();
  // The same through a verification context: the caller's store is not changed.
  vorn::UniquePtr<TS_VERIFY_CTX> ctx(TS_VERIFY_CTX_new());
  X509_STORE_up_ref(trusted.get());
  TS_VERIFY_CTX_set_store(ctx.get(), trusted.get());
  TS_VERIFY_CTX_set_certs(ctx.get(), X509_chain_up_ref(untrusted.get()));
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_SIGNATURE | TS_VFY_VERSION);
  EXPECT_EQ(SSF_TS_RESP_verify_token(static_cast<time_t>(gen), ctx.get(), token, trusted.get()), 1);
  EXPECT_EQ(SSF_TS_RESP_verify_token(-1, ctx.get(), token, trusted.get()), 0);
  EXPECT_EQ(X509_VERIFY_PARAM_get_time(X509_STORE_get0_param(trusted.get())), 0);
  ERR_clear_error();
}

// A TSA whose root is only in its own token is never trusted.
TEST_P(Cades, TrustIsNotAnchoredInTheTokensOwnCertificates) {
  world().set_responders({{tsa(), world().responder(tsa_variant("_foreign"))}});
  for (int type : {kTsTypeSignature, kTsTypeEsc}) {
    Stamp s = stamp(type, "foreign");
    EXPECT_NE(s.code, 0) << type;
  }
  // A store of certificate values anchors only roots of the configured CA file.
  vorn::UniquePtr<X509> root(load_pem_cert(p_->root.cert));
  vorn::UniquePtr<X509> foreign(load_pem_cert(p_->foreign_root.cert));
  PKCS7_SIGNER_INFO *si = PKCS7_SIGNER_INFO_new();
  vorn::UniquePtr<STACK_OF(X509)> list(sk_X509_new_null());
  add_cert(list.get(), root.get());
  add_cert(list.get(), foreign.get());
  unsigned char *der = nullptr;
  int total = encode_certificate_values(list.get(), &der);
  ASSERT_GT(total, 0);
  ASSERT_TRUE(add_sequence_attribute(si, NID_id_smime_aa_ets_certValues, der, total));
  OPENSSL_free(der);
  STACK_OF(X509) *certs = nullptr;
  X509_STORE *vs = nullptr;
  ASSERT_EQ(LoadCertificates(&certs, &vs, nullptr, si), 1);
  vorn::UniquePtr<STACK_OF(X509)> certs_owner(certs);
  vorn::UniquePtr<X509_STORE> vs_owner(vs);
  EXPECT_EQ(sk_X509_num(certs), 2);
  EXPECT_EQ(find_certificate_in_trusted_root(root.get(), vs, nullptr), 1);
  EXPECT_EQ(find_certificate_in_trusted_root(foreign.get(), vs, nullptr), 0);
  // With address-book certificates, only they count.
  vorn::UniquePtr<STACK_OF(X509)> pab(sk_X509_new_null());
  add_cert(pab.get(), foreign.get());
  EXPECT_EQ(find_certificate_in_trusted_root(foreign.get(), vs, pab.get()), 1);
  EXPECT_EQ(find_certificate_in_trusted_root(root.get(), vs, pab.get()), 0);
  PKCS7_SIGNER_INFO_free(si);
}

TEST_P(Cades, TimeStampFailures) {
  const size_t mark = world().trace_size();
  // No address for the digest: 111 and nothing is sent.
  OPENSSL_free(tsp_server);
  tsp_server = nullptr;
  OPENSSL_free(tsp_server_2012);
  tsp_server_2012 = nullptr;
  const size_t asked = world().posts(tsa()).size() + world().posts("tsa_g94").size();
  EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesNoTspServer);
  EXPECT_EQ(world().posts(tsa()).size() + world().posts("tsa_g94").size(), asked);
  use_pki(*p_);
  // An HTML page in place of the answer.
  world().set_responders({{tsa(), "{\"kind\": \"tsp\", \"mode\": \"html\"}"}});
  EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesBadTspResponse);
  EXPECT_NE(world().trace_since(mark).find("16 : d2i_TS_RESP_bio() failed"), std::string::npos);
  // A TSA that does not offer the digest rejects with badAlg.
  world().set_responders({{tsa(), world().responder(tsa_variant("_narrow"))}});
  size_t before = world().trace_size();
  EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesBadTspResponse);
  std::string trace = world().trace_since(before);
  EXPECT_NE(trace.find("response has status '02'"), std::string::npos) << trace;
  EXPECT_NE(trace.find("badAlg"), std::string::npos) << trace;
  // A valid answer with status 500 is taken; a dropped connection, an answer past the time-out,
  // an empty and an oversized answer are not.
  std::string good = world().responder(tsa());
  good.pop_back();
  world().set_responders({{tsa(), good + ", \"mode\": \"status500\"}"}});
  EXPECT_EQ(stamp(kTsTypeEsc, "x").code, 0);
  for (const char *mode : {"drop", "empty", "huge"}) {
    world().set_responders({{tsa(), good + ", \"mode\": \"" + mode + "\"}"}});
    EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesBadTspResponse) << mode;
  }
  timeout = 1;
  world().set_responders({{tsa(), good + ", \"delay\": 3}"}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesBadTspResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  timeout = 5;
  // Only web addresses are asked.
  for (const char *address : {"file:///etc/passwd", "ftp://127.0.0.1/tsa", "gopher://x/"}) {
    OPENSSL_free(tsp_server);
    OPENSSL_free(tsp_server_2012);
    tsp_server = OPENSSL_strdup(address);
    tsp_server_2012 = OPENSSL_strdup(address);
    EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesBadTspResponse) << address;
  }
  use_pki(*p_);
  EXPECT_EQ(stamp(kTsTypeUnknown, "x").code, -1);
}

// ---------------------------------------------------------------------------------------------
// OCSP: statuses, the responder, the wait rule, verification at a time.

TEST_P(Cades, OcspStatusTable) {
  struct Case {
    const char *role;
    const char *responder;  // variant swapped in for the default responder, or ""
    int code;
  };
  const Case cases[] = {
      {"signer", "", 0},
      {"revoked", "", kCadesCertRevoked},
      {"unknown", "", kCadesCertUnknown},
      {"two_urls", "", 0},      // first address unreachable, the second answers
      {"signer", "_keyid", 0},  // responder named by key hash
      {"signer", "_nocerts", kCadesBadOcspResponse},  // no responder certificate in the answer
      {"signer", "_plain", kCadesBadOcspResponse},    // responder without OCSP signing rights
      {"crl_signer", "", 0},                          // no OCSP address: CRL fall-back
      {"crl_revoked", "", kCadesCertRevoked},         // listed in the verified CRL
  };
  for (const Case &c : cases) {
    world().reset_responders();
    if (*c.responder)
      world().set_responders({{ocsp(), world().responder(std::string(ocsp()) + c.responder)}});
    size_t mark = world().trace_size();
    Status st = status(c.role);
    EXPECT_EQ(st.code, c.code) << c.role << c.responder << world().trace_since(mark);
    if (c.code != 0) continue;
    if (std::string(c.role).starts_with("crl")) {
      EXPECT_TRUE(st.crl);
      EXPECT_FALSE(st.basic);
      continue;
    }
    ASSERT_TRUE(st.basic && st.responder);
    vorn::UniquePtr<X509> r = cert("ocsp");
    EXPECT_EQ(X509_cmp(st.responder.get(), r.get()), 0);
  }
  // HTML from the responder, and no CRL fall-back when switched off.
  world().set_responders({{ocsp(), "{\"kind\": \"ocsp\", \"mode\": \"html\"}"}});
  EXPECT_EQ(status("signer").code, kCadesBadOcspResponse);
  disable_cades_crl_using = true;
  EXPECT_EQ(status("crl_signer").code, kCadesCertUnknown);
}

TEST_P(Cades, AnswerWithoutResponderCertificateIsRefusedWhenVerifying) {
  world().set_responders({{ocsp(), world().responder(std::string(ocsp()) + "_nocerts")}});
  size_t mark = world().trace_size();
  EXPECT_EQ(status("signer").code, kCadesBadOcspResponse);
  EXPECT_NE(world().trace_since(mark).find("15 : OCSP_basic_verify_time() failed"),
            std::string::npos);
}

// The wait rule: an answer produced before the time stamp is asked again after the difference,
// within "cades:max_tsp_ocsp_diff"; a frozen responder clock shows both limits.
TEST_P(Cades, OcspWaitRuleWithAFrozenResponderClock) {
  const time_t now = std::time(nullptr);
  // Produced a few seconds before the stamp (a margin for a busy machine): one pause, then a
  // fresh answer that is good.
  {
    auto started = std::chrono::steady_clock::now();
    const size_t asked = world().posts(ocsp()).size();
    Status st = status("signer", now + 4);
    EXPECT_EQ(st.code, 0) << world().trace_since(0);
    EXPECT_EQ(world().posts(ocsp()).size(), asked + 2);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  auto frozen_at = [&](time_t t) { return world().responder(ocsp(), t); };
  // 61 seconds before the stamp: 109 at once, one request.
  world().reset_responders();
  world().set_responders({{ocsp(), frozen_at(now - 61)}});
  size_t mark = world().trace_size();
  size_t before = world().posts(ocsp()).size();
  EXPECT_EQ(status("signer", now).code, kCadesTspOcspClockDiff);
  EXPECT_EQ(world().posts(ocsp()).size(), before + 1);
  EXPECT_NE(world().trace_since(mark).find("10.1 : timestamp and ocsp response time difference"),
            std::string::npos);
  // Two seconds before and frozen: a pause, a second answer just as old, 109.
  world().set_responders({{ocsp(), frozen_at(now - 2)}});
  mark = world().trace_size();
  before = world().posts(ocsp()).size();
  EXPECT_EQ(status("signer", now).code, kCadesTspOcspClockDiff);
  EXPECT_EQ(world().posts(ocsp()).size(), before + 2);
  EXPECT_NE(world().trace_since(mark).find("13 : second OCSP response"), std::string::npos);
  // A stale answer (its nextUpdate long past) is not waited for.
  world().set_responders({{ocsp(), frozen_at(now - 3 * 3600)}});
  EXPECT_EQ(status("signer", now).code, kCadesTspOcspClockDiff);
  // With a lower limit the two-second difference is refused at once.
  world().reset_responders();
  max_tsp_ocsp_diff = 1;
  EXPECT_EQ(status("signer", std::time(nullptr) + 10).code, kCadesTspOcspClockDiff);
}

TEST_P(Cades, OcspAnswerVerifiedAtAChosenTime) {
  Status st = status("signer");
  ASSERT_EQ(st.code, 0);
  vorn::UniquePtr<X509_STORE> s = store();
  const time_t now = std::time(nullptr);
  EXPECT_EQ(OCSP_basic_verify_time(&now, st.basic.get(), nullptr, s.get(), 0), 1);
  EXPECT_EQ(OCSP_basic_verify_time(nullptr, st.basic.get(), nullptr, s.get(), 0), 1);
  // After the responder's certificate expired the chain does not verify.
  const time_t later = now + 400 * 86400;
  EXPECT_LT(OCSP_basic_verify_time(&later, st.basic.get(), nullptr, s.get(), 0), 1);
  ERR_clear_error();
  // Independent check: openssl reads and verifies what we keep.
  vorn::UniquePtr<OCSP_RESPONSE> wrapped(
      OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, st.basic.get()));
  unsigned char *der = nullptr;
  int n = i2d_OCSP_RESPONSE(wrapped.get(), &der);
  const std::string file = write_der(world().docs() + "/kept-ocsp.der", der, n);
  OPENSSL_free(der);
  std::string out;
  EXPECT_TRUE(openssl("ocsp -respin '" + file + "' -CAfile '" + p_->chain + "' -resp_text", &out))
      << out;
  EXPECT_NE(out.find("Response verify OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Cert Status: good"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------------
// Values and references of a chain, matched against each other, and a tamper table.

TEST_P(Cades, ValuesAndReferencesOfAChainMatchAndTamperingIsCaught) {
  vorn::UniquePtr<X509> signer = cert("signer");
  vorn::UniquePtr<EVP_PKEY> key(load_pem_key(p_->certs.at("signer_key").pem));
  ASSERT_TRUE(key);
  vorn::UniquePtr<PKCS7> p7(sign_data(signer.get(), key.get(), p_->md, "content"));
  ASSERT_TRUE(p7);
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  vorn::UniquePtr<X509_STORE> s = store();
  vorn::UniquePtr<STACK_OF(X509)> to_add(sk_X509_new_null());
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> ts(generalized(std::time(nullptr)));
  ASSERT_EQ(add_revValues_attribute(si, signer.get(), s.get(), p_->md, ts.get(), to_add.get()), 0)
      << world().trace_since(0);
  // Signer (OCSP) and intermediate (CRL of the root): one answer and one CRL.
  vorn::UniquePtr<REVOCATION_VALUES> values = revocation_values_of(si);
  ASSERT_TRUE(values);
  EXPECT_EQ(sk_OCSP_BASICRESP_num(values->ocspVals), 1);
  EXPECT_EQ(sk_X509_CRL_num(values->crlVals), 1);
  // responder, issuer, signer, root, intermediate: each once.
  EXPECT_EQ(sk_X509_num(to_add.get()), 4);
  STACK_OF(X509) *added = nullptr;
  ASSERT_EQ(add_certValues_attribute(si, p_->md, to_add.get(), s.get(), &added), 1);
  vorn::UniquePtr<STACK_OF(X509)> added_owner(added);
  EXPECT_EQ(sk_X509_num(added), 4);  // root added by the chains, each certificate once
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), 0) << world().trace_since(0);
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> now(generalized(std::time(nullptr)));
  EXPECT_EQ(check_certs_validity(added, now.get()), 1);
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> far(generalized(std::time(nullptr) + 400 * 86400));
  EXPECT_EQ(check_certs_validity(added, far.get()), 0);
  // The signer is found in the values; its own certificate has no reference.
  vorn::UniquePtr<X509> found(ssf_find_signer_in_attrs(si, nullptr, nullptr, 0));
  EXPECT_EQ(X509_cmp(found.get(), signer.get()), 0);

  // Independent checks of the kept CRL.
  X509_CRL *crl = sk_X509_CRL_value(values->crlVals, 0);
  unsigned char *der = nullptr;
  int n = i2d_X509_CRL(crl, &der);
  const std::string crl_file = write_der(world().docs() + "/kept.crl", der, n);
  OPENSSL_free(der);
  std::string out;
  EXPECT_TRUE(openssl(
      "crl -inform DER -in '" + crl_file + "' -CAfile '" + p_->root.cert + "' -noout", &out))
      << out;
  EXPECT_NE(out.find("verify OK"), std::string::npos) << out;

  // A second answer of the same responder, for another certificate.
  Status other = status("signer2");
  ASSERT_EQ(other.code, 0);

  // Tamper table: each change of one value or reference gives 119.
  enum Target { kRevRefs, kRevValues, kCertRefs };
  struct Tamper {
    const char *name;
    Target target;
    std::function<void(std::string &)> change;
  };
  auto flip_last = [](std::string &der) { der[der.size() - 1] ^= 0x01; };
  const std::vector<Tamper> tampers = {
      {"flipped OCSP hash", kRevRefs,
       [&](std::string &der) {
         vorn::UniquePtr<COMPLETE_REVOCATION_REFS> refs;
         const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
         refs.reset(d2i_COMPLETE_REVOCATION_REFS(nullptr, &p, static_cast<long>(der.size())));
         OCSP_RESPONSES_ID *id =
             sk_OCSP_RESPONSES_ID_value(refs->crlOcspRefs->ocspids->OcspRespIds, 0);
         id->ocspRepHash->hashValue->data[0] ^= 0x80;
         unsigned char *o = nullptr;
         int len = i2d_COMPLETE_REVOCATION_REFS(refs.get(), &o);
         der.assign(reinterpret_cast<char *>(o), len);
         OPENSSL_free(o);
       }},
      {"flipped CRL hash", kRevRefs,
       [&](std::string &der) {
         const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
         vorn::UniquePtr<COMPLETE_REVOCATION_REFS> refs(
             d2i_COMPLETE_REVOCATION_REFS(nullptr, &p, static_cast<long>(der.size())));
         CRL_VALIDATED_ID *id = sk_CRL_VALIDATED_ID_value(refs->crlOcspRefs->crlids->crls, 0);
         id->crlHash->hashValue->data[3] ^= 0x01;
         unsigned char *o = nullptr;
         int len = i2d_COMPLETE_REVOCATION_REFS(refs.get(), &o);
         der.assign(reinterpret_cast<char *>(o), len);
         OPENSSL_free(o);
       }},
      {"CRL number changed", kRevRefs,
       [&](std::string &der) {
         const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
         vorn::UniquePtr<COMPLETE_REVOCATION_REFS> refs(
             d2i_COMPLETE_REVOCATION_REFS(nullptr, &p, static_cast<long>(der.size())));
         CRL_VALIDATED_ID *id = sk_CRL_VALIDATED_ID_value(refs->crlOcspRefs->crlids->crls, 0);
         ASN1_INTEGER_free(id->crlIdentifier->crlNumber);
         id->crlIdentifier->crlNumber = ASN1_INTEGER_new();
         ASN1_INTEGER_set(id->crlIdentifier->crlNumber, 4711);
         unsigned char *o = nullptr;
         int len = i2d_COMPLETE_REVOCATION_REFS(refs.get(), &o);
         der.assign(reinterpret_cast<char *>(o), len);
         OPENSSL_free(o);
       }},
      {"swapped OCSP answer of the same responder", kRevValues,
       [&](std::string &der) {
         const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
         vorn::UniquePtr<REVOCATION_VALUES> v(
             d2i_REVOCATION_VALUES(nullptr, &p, static_cast<long>(der.size())));
         OCSP_BASICRESP_free(sk_OCSP_BASICRESP_value(v->ocspVals, 0));
         sk_OCSP_BASICRESP_set(v->ocspVals, 0,
                               static_cast<OCSP_BASICRESP *>(ASN1_item_dup(
                                   ASN1_ITEM_rptr(OCSP_BASICRESP), other.basic.get())));
         unsigned char *o = nullptr;
         int len = i2d_REVOCATION_VALUES(v.get(), &o);
         der.assign(reinterpret_cast<char *>(o), len);
         OPENSSL_free(o);
       }},
      {"flipped certificate hash", kCertRefs,
       [&](std::string &der) {
         ASN1_STRING in{static_cast<int>(der.size()), V_ASN1_SEQUENCE,
                        reinterpret_cast<unsigned char *>(der.data()), 0};
         STACK_OF(OTHERCERTID) *refs = decode_certificate_refs(&in);
         ASSERT_NE(refs, nullptr);
         sk_OTHERCERTID_value(refs, 0)->mD->hashValue->data[0] ^= 0x01;
         unsigned char *o = nullptr;
         int len = encode_certificate_refs(refs, &o);
         der.assign(reinterpret_cast<char *>(o), len);
         OPENSSL_free(o);
         sk_OTHERCERTID_pop_free(refs, OTHERCERTID_free);
       }},
      {"garbled revocation references", kRevRefs, flip_last},
  };
  for (const Tamper &t : tampers) {
    const int nid = t.target == kRevRefs     ? NID_id_smime_aa_ets_RevocationRefs
                    : t.target == kRevValues ? NID_id_smime_aa_ets_revocationValues
                                             : NID_id_smime_aa_ets_CertificateRefs;
    const ASN1_STRING *original = unsigned_sequence_attribute(si, nid);
    ASSERT_NE(original, nullptr);
    std::string der(reinterpret_cast<const char *>(original->data), original->length);
    const std::string kept = der;
    t.change(der);
    PKCS7_SIGNER_INFO *copy =
        static_cast<PKCS7_SIGNER_INFO *>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_SIGNER_INFO), si));
    ASSERT_TRUE(add_sequence_attribute(copy, nid, reinterpret_cast<unsigned char *>(der.data()),
                                       static_cast<int>(der.size())));
    EXPECT_EQ(check_rev_and_cert_refs_and_vals(copy), kCadesRefsValuesMismatch) << t.name;
    PKCS7_SIGNER_INFO_free(copy);
  }
  ERR_clear_error();
}

// ---------------------------------------------------------------------------------------------
// Proxy, time-outs, responder checks, times.

// Through the proxy the request goes with its credentials, and they stay for later exchanges.
TEST_P(Cades, ProxyCredentialsAreKeptForEveryExchange) {
  const std::string proxy = world().url("");
  std::string proxy_setting = proxy;
  std::string credentials = "vorn:s3cret";
  proxy_url = proxy_setting.data();
  proxy_login_pwd = credentials.data();
  OPENSSL_free(tsp_server);
  OPENSSL_free(tsp_server_2012);
  // A name only the proxy can reach.
  tsp_server = OPENSSL_strdup(
      ("http://tsa.vorn.invalid/" + std::string(p_->gost ? "tsa_g94" : "tsa")).c_str());
  tsp_server_2012 = OPENSSL_strdup("http://tsa.vorn.invalid/tsa_g");
  const size_t asked_tsa = world().posts(tsa()).size();
  const size_t asked_ocsp = world().posts(ocsp()).size();
  EXPECT_EQ(stamp(kTsTypeEsc, "through the proxy").code, 0) << world().trace_since(0);
  EXPECT_EQ(status("signer").code, 0);
  EXPECT_EQ(status("signer2").code, 0);
  std::vector<std::string> t = world().posts(tsa());
  std::vector<std::string> o = world().posts(ocsp());
  ASSERT_EQ(t.size(), asked_tsa + 1);
  ASSERT_EQ(o.size(), asked_ocsp + 2);
  const std::string basic = "Basic dm9ybjpzM2NyZXQ=";
  EXPECT_NE(t.back().find(basic), std::string::npos) << t.back();
  EXPECT_NE(o[o.size() - 2].find(basic), std::string::npos) << o[o.size() - 2];
  EXPECT_NE(o.back().find(basic), std::string::npos) << o.back();
  EXPECT_NE(std::string(proxy_login_pwd), "");
  // Without credentials the proxy is used all the same.
  proxy_login_pwd = nullptr;
  EXPECT_EQ(status("signer").code, 0);
  o = world().posts(ocsp());
  EXPECT_NE(o.back().find("|-"), std::string::npos) << o.back();
  EXPECT_EQ(o.back().find("Basic"), std::string::npos) << o.back();
  proxy_url = nullptr;
  use_pki(*p_);
}

TEST_P(Cades, GostDigestsChooseTheirAuthority) {
  if (!p_->gost) GTEST_SKIP() << "GOST only";
  // GOST R 34.11-2012 goes to "cades:tsp_server_2012" only: without it nothing is sent.
  OPENSSL_free(tsp_server_2012);
  tsp_server_2012 = nullptr;
  const size_t asked = world().posts("tsa_g").size() + world().posts("tsa_g94").size();
  EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesNoTspServer);
  EXPECT_EQ(world().posts("tsa_g").size() + world().posts("tsa_g94").size(), asked);
  // GOST R 34.11-94 (archive stamps) goes to "cades:tsp_server".
  const size_t asked94 = world().posts("tsa_g94").size();
  Stamp s = stamp(kTsTypeEsc, "archive data", SSF_EVP_gosthash());
  EXPECT_EQ(s.code, 0) << world().trace_since(0);
  EXPECT_EQ(world().posts("tsa_g94").size(), asked94 + 1);
}

// A time-out of 0 still ends the exchange with a silent server.
TEST_P(Cades, ZeroTimeoutStillBoundsASilentServer) {
  if (p_->gost) GTEST_SKIP() << "the transport is the same for both PKIs";
  timeout = 0;
  std::string spec = world().responder(tsa());
  spec.pop_back();
  world().set_responders(
      {{tsa(), spec + ", \"delay\": " + std::to_string(kTsOcspFallbackTimeout + 15) + "}"}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stamp(kTsTypeEsc, "x").code, kCadesBadTspResponse);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(kTsOcspFallbackTimeout + 5));
  EXPECT_GE(took, std::chrono::seconds(kTsOcspFallbackTimeout - 1));
}

TEST_P(Cades, ResponderWhosePrivateKeyUsagePeriodEndedIsRefused) {
  if (p_->gost) GTEST_SKIP() << "the RSA responder carries the period";
  world().set_responders({{ocsp(), world().responder("ocsp_pkup")}});
  size_t mark = world().trace_size();
  EXPECT_EQ(status("signer").code, kCadesBadOcspResponse);
  const std::string trace = world().trace_since(mark);
  EXPECT_NE(trace.find("PrivateKeyUsagePeriod is expired"), std::string::npos) << trace;
  EXPECT_NE(trace.find("retcode = -1"), std::string::npos);
}

// Responder ids by name and by key hash; producedAt compared as an instant.
TEST_P(Cades, OcspReferencesMatchTheirAnswer) {
  Status by_name = status("signer");
  world().set_responders({{ocsp(), world().responder(std::string(ocsp()) + "_keyid")}});
  Status by_key = status("signer");
  ASSERT_EQ(by_name.code, 0);
  ASSERT_EQ(by_key.code, 0);
  vorn::UniquePtr<OCSP_RESPONSES_ID> id_name(make_ocsp_resp_id(by_name.basic.get(), p_->md));
  vorn::UniquePtr<OCSP_RESPONSES_ID> id_key(make_ocsp_resp_id(by_key.basic.get(), p_->md));
  ASSERT_TRUE(id_name && id_key);
  EXPECT_EQ(ocspid_and_ocsp_match(id_name.get(), by_name.basic.get()), 1);
  EXPECT_EQ(ocspid_and_ocsp_match(id_key.get(), by_key.basic.get()), 1);
  EXPECT_EQ(ocspid_and_ocsp_match(id_key.get(), by_name.basic.get()), 0);
  EXPECT_EQ(ssf_OCSP_RESPID_cmp(id_name->OcspIdentifier->responderId,
                                id_name->OcspIdentifier->responderId),
            0);
  EXPECT_EQ(ssf_OCSP_RESPID_cmp(id_name->OcspIdentifier->responderId,
                                id_key->OcspIdentifier->responderId),
            1);
  // The key-hash id names the responder's key.
  vorn::UniquePtr<X509> responder = cert("ocsp");
  vorn::UniquePtr<STACK_OF(X509)> list(sk_X509_new_null());
  add_cert(list.get(), responder.get());
  EXPECT_EQ(ocsp_find_signer_sk(list.get(), id_key->OcspIdentifier->responderId), responder.get());
  EXPECT_EQ(ocsp_find_signer_sk(list.get(), id_name->OcspIdentifier->responderId), responder.get());
  // The same instant written with fraction digits still matches; another instant does not.
  ASN1_GENERALIZEDTIME *produced = id_name->OcspIdentifier->producedAt;
  std::string text(reinterpret_cast<char *>(produced->data), produced->length);
  ASSERT_EQ(text.size(), 15u);
  ASSERT_TRUE(ASN1_STRING_set(produced, (text.substr(0, 14) + ".000Z").c_str(), 19));
  EXPECT_EQ(ocspid_and_ocsp_match(id_name.get(), by_name.basic.get()), 1);
  ASSERT_TRUE(ASN1_STRING_set(produced, (text.substr(0, 14) + ".5Z").c_str(), 17));
  EXPECT_EQ(ocspid_and_ocsp_match(id_name.get(), by_name.basic.get()), 0);
  ASSERT_TRUE(ASN1_STRING_set(produced, "2025133112000Z", 14));  // not a time
  EXPECT_EQ(ocspid_and_ocsp_match(id_name.get(), by_name.basic.get()), 0);
}

// The responder is the certificate named by the answer's responder id, wherever it stands
// among the answer's certificates; the issuer the CertIDs name is recognised by its hashes.
TEST_P(Cades, ResponderIsFoundByItsIdNotByPosition) {
  world().set_responders({{ocsp(), world().responder(std::string(ocsp()) + "_rother")}});
  Status st = status("signer");
  ASSERT_EQ(st.code, 0) << world().trace_since(0);
  STACK_OF(X509) *certs = const_cast<STACK_OF(X509) *>(OCSP_resp_get0_certs(st.basic.get()));
  ASSERT_EQ(sk_X509_num(certs), 2);
  vorn::UniquePtr<X509> responder = cert("ocsp");
  vorn::UniquePtr<X509> plain = cert("ocsp_plain");
  // The certificates are outside the signed data: put the other certificate first.
  if (X509_cmp(sk_X509_value(certs, 0), responder.get()) == 0) {
    X509 *first = sk_X509_value(certs, 0);
    sk_X509_set(certs, 0, sk_X509_value(certs, 1));
    sk_X509_set(certs, 1, first);
  }
  EXPECT_EQ(X509_cmp(sk_X509_value(certs, 0), plain.get()), 0);
  X509 *found = ocsp_responder_cert(st.basic.get(), nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(X509_cmp(found, responder.get()), 0);
  EXPECT_GE(X509_get_ext_by_NID(found, NID_id_pkix_OCSP_noCheck, -1), 0);
  vorn::UniquePtr<X509_STORE> s = store();
  const time_t now = std::time(nullptr);
  EXPECT_EQ(OCSP_basic_verify_time(&now, st.basic.get(), nullptr, s.get(), 0), 1);
  vorn::UniquePtr<X509> issuer = sub();
  OCSP_SINGLERESP *single = OCSP_resp_get0(st.basic.get(), 0);
  OCSP_CERTID *id = const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(single));
  EXPECT_EQ(ocsp_match_issuerid(issuer.get(), id, nullptr), 1);
  EXPECT_EQ(ocsp_match_issuerid(responder.get(), id, nullptr), 0);
}

// A CRL issued after 2049 carries a GeneralizedTime: our reference keeps it and still matches.
TEST_P(Cades, CrlIdentifierOfALateCrlMatches) {
  struct tm tm {};
  tm.tm_year = 2051 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  const time_t last = timegm(&tm);
  CrlRequest request;
  request.last_update = last;
  request.next_update = last + 7 * 86400;
  const std::string file = p_->pki->make_crl(p_->sub, request, "late.crl");
  BIO *bio = BIO_new_file(file.c_str(), "rb");
  vorn::UniquePtr<X509_CRL> crl(bio ? d2i_X509_CRL_bio(bio, nullptr) : nullptr);
  BIO_free(bio);
  ASSERT_TRUE(crl) << p_->pki->log();
  ASSERT_EQ(X509_CRL_get0_lastUpdate(crl.get())->type, V_ASN1_GENERALIZEDTIME);
  vorn::UniquePtr<CRL_VALIDATED_ID> id(make_crl_id(crl.get(), p_->md));
  ASSERT_TRUE(id);
  unsigned char *der = nullptr;
  int n = i2d_CRL_VALIDATED_ID(id.get(), &der);
  ASSERT_GT(n, 0);
  const unsigned char *q = der;
  vorn::UniquePtr<CRL_VALIDATED_ID> again(d2i_CRL_VALIDATED_ID(nullptr, &q, n));
  OPENSSL_free(der);
  ASSERT_TRUE(again);
  EXPECT_EQ(crlid_and_crl_match(again.get(), crl.get()), 1);
  // Another CRL of the same issuer does not match.
  const std::string other = p_->pki->make_crl(p_->sub, {}, "other.crl");
  bio = BIO_new_file(other.c_str(), "rb");
  vorn::UniquePtr<X509_CRL> other_crl(bio ? d2i_X509_CRL_bio(bio, nullptr) : nullptr);
  BIO_free(bio);
  EXPECT_EQ(crlid_and_crl_match(again.get(), other_crl.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Pki, Cades, ::testing::Values(Param{false, "Rsa"}, Param{true, "Gost"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
