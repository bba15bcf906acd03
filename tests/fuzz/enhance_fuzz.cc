// Enhancement against time-stamp and OCSP servers that answer with the fuzz input: the answers go
// through the provider's transport (libcurl, answered in-process by loopback_transport.cc), the
// time-stamp and OCSP parsers and checks, the completion of the tokens with their authority's
// revocation data, and the evidence added to the signer; what comes out is verified again.
// Input: one option byte, then the answers in the order the requests are made, each a two-byte
// big-endian length and its bytes; a request after the last answer finds no server. Option bits
// 0-2 pick the work on the seeds' CAdES world: SsfEnhanceSignatures over the CAdES-BES message of
// the signer whose status comes from OCSP (0; 7 with its content given as well), of the one whose
// status comes from the CRL (1), of both (2), over the first one's detached message with its
// content (4); an archive time stamp (add_archival_timestamp) on the first one's enhanced message
// (3) or on its enhanced detached message (5); SsfSign in the format CADES_XLT1 by the first
// signer (6). The CRLs come from the fixtures.
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ssf/address_book/address_book.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/ssf.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<std::string> g_answers;
size_t g_next = 0;
std::string g_pab;
STACK_OF(X509) *g_pab_certs = nullptr;

std::optional<std::string> answer(const vorn_fuzz::Transfer &transfer) {
  if (!transfer.post) return vorn_fuzz::cades_crl(transfer);
  if (g_next >= g_answers.size()) return std::nullopt;
  return g_answers[g_next++];
}

// What came out of a successful enhancement verifies.
void check_verifies(const unsigned char *der, int32_t length, const std::string &content) {
  SigRcpSsfInformationList verified = nullptr;
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const std::string wrapped = content.empty() ? std::string() : vorn_fuzz::wrapped_content();
  const int rc =
      SsfVerify("CADES_XLT1", 10, 0, der, length,
                wrapped.empty() ? nullptr : reinterpret_cast<const unsigned char *>(wrapped.data()),
                static_cast<int32_t>(wrapped.size()), g_pab.data(),
                static_cast<int32_t>(g_pab.size()), nullptr, 0, &verified, &out, &outL);
  vorn_fuzz::check(rc == SSF_API_OK, "an enhanced signature does not verify");
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfoList(&verified);
}

void enhance(const std::string &message, const std::string &content) {
  SigRcpSsfInformationList results = nullptr;
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const int rc = SsfEnhanceSignatures(
      g_pab.data(), static_cast<int32_t>(g_pab.size()),
      reinterpret_cast<const unsigned char *>(message.data()), static_cast<int32_t>(message.size()),
      content.empty() ? nullptr : reinterpret_cast<const unsigned char *>(content.data()),
      static_cast<int32_t>(content.size()), &results, &out, &outL);
  vorn_fuzz::check(rc >= SSF_API_OK && rc <= SSF_API_UNKNOWN_ENCR, "code out of range");
  int records = 0;
  for (SigRcpSsfInformationList e = results; e != nullptr; e = e->next, ++records) {
    vorn_fuzz::check(e->ptrSigRcp != nullptr, "record missing");
    if (rc == SSF_API_OK)
      vorn_fuzz::check(e->ptrSigRcp->uResult == SSF_RES_VALID, "enhanced with a failed record");
  }
  vorn_fuzz::check(records == vorn_fuzz::signers_of(message), "not one record per signer");
  if (rc == SSF_API_OK) {
    vorn_fuzz::check(out != nullptr && outL > 0, "enhanced without output");
    check_verifies(out, outL, content);
  } else {
    vorn_fuzz::check(out == nullptr, "output on failure");
  }
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfoList(&results);
}

int archive_stamps(PKCS7_SIGNER_INFO *si) {
  int n = 0;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i)
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->unauth_attr, i))) ==
        g_nNID_id_smime_aa_ets_ArchTsV2)
      ++n;
  return n;
}

void stamp(const std::string &message, const std::string &content) {
  const auto *p = reinterpret_cast<const unsigned char *>(message.data());
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(message.size()));
  BIO *source =
      content.empty() ? nullptr : BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  BIO *chain = p7 != nullptr ? PKCS7_dataInit(p7, source) : nullptr;
  if (chain == nullptr) vorn_fuzz::fail("the enhanced fixture cannot be read");
  unsigned char piece[1024];
  while (BIO_read(chain, piece, sizeof piece) > 0) {
  }
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  const int before = archive_stamps(si);
  const int rc = add_archival_timestamp(p7, chain, si, g_pab_certs);
  const int after = archive_stamps(si);
  if (rc == 0) {
    vorn_fuzz::check(after == before + 1, "stamped without a new archive stamp");
    unsigned char *der = nullptr;
    vorn_fuzz::check(i2d_PKCS7(p7, &der) > 0, "a stamped message cannot be encoded");
    OPENSSL_free(der);
  } else {
    vorn_fuzz::check(after <= before + 1, "more than one archive stamp added");
  }
  BIO_free_all(chain);
  PKCS7_free(p7);
}

// Signing and enhancing in one call; the signature carries its own signing time, so that the
// recorded stamps do not cover it.
void sign() {
  static const std::string id = [] {
    std::ifstream in(vorn_fuzz::fixture("cades/signer_ocsp.sha1"));
    std::string text;
    std::getline(in, text);
    return text;
  }();
  static const std::string profile = "certfile=" + vorn_fuzz::fixture("cades/signer_ocsp.pem") +
                                     ",keyfile=" + vorn_fuzz::fixture("cades/signer_ocsp.key");
  SigRcpSsfInformationList list = nullptr;
  SigRcpSsfInformation *record = nullptr;
  if (SsfNEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, profile.data(),
                          static_cast<uint32_t>(profile.size()), nullptr, 0, SSF_RES_INITIAL,
                          &record) != 0 ||
      SsfINSSigRcpSsfInfo(record, &list) != 0)
    vorn_fuzz::fail("cannot make the signer record");
  const std::string &data = vorn_fuzz::wrapped_content();
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const int rc = SsfSign("CADES_XLT1", 10, "SHA1", 4, 1, 0,
                         reinterpret_cast<const unsigned char *>(data.data()),
                         static_cast<int32_t>(data.size()), list, &out, &outL);
  if (rc == SSF_API_OK) {
    vorn_fuzz::check(out != nullptr && record->uResult == SSF_RES_VALID, "signed without output");
    check_verifies(out, outL, {});
  } else {
    vorn_fuzz::check(rc == SSF_API_SIGNER_ERRORS && out == nullptr,
                     "a failure with output or another code");
    vorn_fuzz::check(record->uResult != SSF_RES_VALID, "a failure with a valid record");
  }
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfoList(&list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_cades_provider();
  vorn_fuzz::serve(answer);
  g_pab = vorn_fuzz::fixture("cades/pab");
  g_pab_certs = load_certs_from_pab_veyssl(g_pab.c_str());
  ERR_clear_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_answers.clear();
  g_next = 0;
  for (size_t at = 1; at + 2 <= size;) {
    const size_t n =
        std::min<size_t>(static_cast<size_t>(data[at]) << 8 | data[at + 1], size - at - 2);
    g_answers.emplace_back(reinterpret_cast<const char *>(data + at + 2), n);
    at += 2 + n;
  }
  const std::string &content = vorn_fuzz::fixture_bytes("content.txt");
  switch (data[0] & 7) {
    case 0:
      enhance(vorn_fuzz::fixture_bytes("cades/bes_ocsp.der"), {});
      break;
    case 1:
      enhance(vorn_fuzz::fixture_bytes("cades/bes_crl.der"), {});
      break;
    case 2:
      enhance(vorn_fuzz::fixture_bytes("cades/bes_two.der"), {});
      break;
    case 3:
      stamp(vorn_fuzz::fixture_bytes("cades/xlt1_ocsp.der"), {});
      break;
    case 4:
      enhance(vorn_fuzz::fixture_bytes("cades/bes_detached.der"), content);
      break;
    case 5:
      stamp(vorn_fuzz::fixture_bytes("cades/xlt1_detached.der"), content);
      break;
    case 6:
      sign();
      break;
    default:
      enhance(vorn_fuzz::fixture_bytes("cades/bes_ocsp.der"), content);
      break;
  }
  ERR_clear_error();  // what the calls left on the queue would count as growth of the heap
  return 0;
}
