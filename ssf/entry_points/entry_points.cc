// The SSF entry points: common frame, argument checks and hand-over to the workers.
#include <openssl/crypto.h>

#include <cstring>

#include "base/owner.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/entry_points/internal.h"
#include "ssf/envelope/envelope.h"
#include "ssf/interface/interface.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/sign/sign.h"
#include "ssf/ssf.h"
#include "ssf/verify/verify.h"

namespace {

const void *vp(const void *p) { return p; }

// Writes "<prefix>'<name>'" for a rejected name with a NUL-terminated copy of it.
void log_rejected(const char *format, const char *fn, const char *name, int32_t length) {
  vorn::UniquePtr<char> copy(get_sz_string_from_sap_string(name, length));
  log_err(format, fn, copy ? copy.get() : "<NULL>");
}

void mark_records(SigRcpSsfInformationList list, uint32_t code) {
  set_sig_rcp_res_code(list, code);
}

void zero(unsigned char **out, int32_t *outL) {
  *out = nullptr;
  *outL = 0;
}

// Output pairs the caller passes as null are refused instead of written; others start empty.
bool outputs_missing(const char *fn, unsigned char **out, int32_t *outL) {
  if (out != nullptr && outL != nullptr) {
    zero(out, outL);
    return false;
  }
  log_err("%s() : output address is NULL", fn);
  return true;
}

// Hands a worker's output pair to the caller when it succeeded; frees it and leaves the caller's
// pair empty otherwise.
bool hand_over(int rc, unsigned char *out, int32_t outL, unsigned char **dst, int32_t *dstL) {
  if (rc == SSF_API_OK) {
    *dst = out;
    *dstL = outL;
    return true;
  }
  OPENSSL_free(out);
  zero(dst, dstL);
  return false;
}

}  // namespace

void lock_mutex() {}
void release_mutex() {}

extern "C" {

VORN_EXPORT int SsfVersion(unsigned char **outputData, int32_t *outputDataL) {
  return run_entry_point({.name = "SsfVersion"}, [&](const char *fn) -> int {
    dbg("%s() started, outputData = %p, outputDataL = %p", fn, vp(outputData), vp(outputDataL));
    if (outputDataL == nullptr || outputData == nullptr) {
      log_err("%s() 1 : ( NULL == outputDataL ) || ( NULL == outputData )", fn);
      return SSF_API_UNKNOWN_SECTK_ERROR;
    }
    const char *revision = get_ssf_svn_info();
    size_t product = std::strlen(kProductLine);
    size_t rev = std::strlen(revision);
    size_t size = product + 1 + rev + 1;
    auto *buffer = static_cast<unsigned char *>(OPENSSL_malloc(size));
    if (buffer == nullptr) {
      log_err("%s() 2 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(size));
      *outputDataL = 0;
      *outputData = nullptr;
      return SSF_API_NOMEMORY;
    }
    std::memcpy(buffer, kProductLine, product);
    buffer[product] = '\n';
    std::memcpy(buffer + product + 1, revision, rev + 1);
    *outputData = buffer;
    *outputDataL = static_cast<int32_t>(size - 1);
    return SSF_API_OK;
  });
}

VORN_EXPORT int SsfQueryProperties(const char *strProperty, int32_t strPropertyL,
                                   const char *strArgument, int32_t strArgumentL,
                                   unsigned char **outputData, int32_t *outputDataL) {
  return run_entry_point({.name = "SsfQueryProperties"}, [&](const char *fn) -> int {
    dbg("%s() started, strProperty = %p, strPropertyL = %d, strArgument = %p, strArgumentL = "
        "%d, outputData = %p, outputDataL = %p",
        fn, vp(strProperty), strPropertyL, vp(strArgument), strArgumentL, vp(outputData),
        vp(outputDataL));
    if (outputDataL == nullptr || outputData == nullptr) {
      log_err("%s() 1 : ( NULL == outputDataL ) || ( NULL == outputData )", fn);
      return SSF_API_UNKNOWN_SECTK_ERROR;
    }
    if (strProperty == nullptr || strPropertyL == 0) {
      log_err("%s() 2 : Input data is NULL", fn);
      return SSF_API_NODATA;
    }
    zero(outputData, outputDataL);
    const int rc = ssf_query_properties(strProperty, strPropertyL, outputData, outputDataL);
    if (rc != SSF_API_OK) zero(outputData, outputDataL);
    return rc;
  });
}

VORN_EXPORT int SsfEncode(const char *strFormat, int32_t strFormatL,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          unsigned char **ostrEncodedData, int32_t *ostrEncodedDataL) {
  return run_entry_point({.name = "SsfEncode"}, [&](const char *fn) -> int {
    dbg("%s() start, strFormat = %p, strFormatL = %d, ostrInputData = %p, ostrInputDataL = %d, "
        "ostrEncodedData = %p, ostrEncodedDataL = %p",
        fn, vp(strFormat), strFormatL, vp(ostrInputData), ostrInputDataL, vp(ostrEncodedData),
        vp(ostrEncodedDataL));
    if (outputs_missing(fn, ostrEncodedData, ostrEncodedDataL)) return SSF_API_UNKNOWN_SECTK_ERROR;
    if (ostrInputData == nullptr || ostrInputDataL <= 0) {
      log_err("%s() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (!check_format(strFormat, strFormatL)) {
      log_rejected("%s() 2 : invalid format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc = cmp_cstr_sapstr("BASE64", strFormat, strFormatL)
                       ? base64_encode(&out, &outL, ostrInputData, ostrInputDataL, 0)
                       : encode_data(&out, &outL, ostrInputData, ostrInputDataL);
    if (!hand_over(rc, out, outL, ostrEncodedData, ostrEncodedDataL))
      log_write("encode_data error");
    return rc;
  });
}

VORN_EXPORT int SsfDecode(const char *strFormat, int32_t strFormatL,
                          const unsigned char *ostrEncodedData, int32_t ostrEncodedDataL,
                          unsigned char **ostrOutputData, int32_t *ostrOutputDataL) {
  return run_entry_point({.name = "SsfDecode"}, [&](const char *fn) -> int {
    dbg("%s() start, strFormat = %p, strFormatL = %d, ostrEncodedData = %p, ostrEncodedDataL = "
        "%d, ostrOutputData = %p, ostrOutputDataL = %p",
        fn, vp(strFormat), strFormatL, vp(ostrEncodedData), ostrEncodedDataL, vp(ostrOutputData),
        vp(ostrOutputDataL));
    if (ostrEncodedDataL <= 0 || ostrEncodedData == nullptr) {
      log_err("%s() : ( ostrEncodedDataL <= 0 ) || ( ostrEncodedData == NULL )", fn);
      return SSF_API_NODATA;
    }
    if (!check_format(strFormat, strFormatL)) {
      log_rejected("%s() 2 : invalid format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    if (outputs_missing(fn, ostrOutputData, ostrOutputDataL)) return SSF_API_UNKNOWN_SECTK_ERROR;
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc = cmp_cstr_sapstr("BASE64", strFormat, strFormatL)
                       ? base64_decode(&out, &outL, ostrEncodedData, ostrEncodedDataL, 0)
                       : decode_data(&out, &outL, ostrEncodedData, ostrEncodedDataL);
    if (!hand_over(rc, out, outL, ostrOutputData, ostrOutputDataL)) log_write("decode error");
    return rc;
  });
}

VORN_EXPORT int SsfSign(const char *strFormat, int32_t strFormatL, const char *strHashalg,
                        int32_t strHashalgL, int bIncCerts, int bDetached,
                        const unsigned char *ostrInputData, int32_t ostrInputDataL,
                        SigRcpSsfInformationList signerList, unsigned char **ostrSignedData,
                        int32_t *ostrSignedDataL) {
  const EntryPoint entry{.name = "SsfSign", .reports_leaks = true};
  return run_entry_point(entry, [&](const char *fn) -> int {
    if (outputs_missing(fn, ostrSignedData, ostrSignedDataL)) return SSF_API_UNKNOWN_SECTK_ERROR;
    dbg("%s() start, strFormat = %p, strFormatL = %d, strHashalg = %p, strHashalgL = %d, "
        "bIncCerts = %d, bDetached = %d, ostrInputData = %p, ostrInputDataL = %d, signerList = "
        "%p, ostrSignedData = %p, ostrSignedDataL = %p",
        fn, vp(strFormat), strFormatL, vp(strHashalg), strHashalgL, bIncCerts, bDetached,
        vp(ostrInputData), ostrInputDataL, vp(signerList), vp(ostrSignedData), vp(ostrSignedDataL));
    const Format *format = find_format(strFormat, strFormatL);
    if (ostrInputData == nullptr || ostrInputDataL <= 0) {
      log_err("%s() : (ostrInputData == NULL) || (ostrInputDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (format == nullptr) {
      mark_records(signerList, SSF_RES_INITIAL);
      log_rejected("%s() : invalid format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    if (!check_hash_alg(strHashalg, strHashalgL)) {
      log_rejected("%s() : invalid hash_alg: '%s'", fn, strHashalg, strHashalgL);
      return SSF_API_UNKNOWN_MD;
    }
    if (!format->signs) {
      log_rejected("%s() : wrong signature format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc = ssf_sign_data(
        &out, &outL, ostrInputData, ostrInputDataL, static_cast<unsigned char>(bIncCerts),
        static_cast<unsigned char>(bDetached), signerList, format->signature_type);
    if (!hand_over(rc, out, outL, ostrSignedData, ostrSignedDataL)) log_write("error sign_data");
    return rc;
  });
}

VORN_EXPORT int SsfAddSign(const char *strFormat, int32_t strFormatL, const char *strHashalg,
                           int32_t strHashalgL, int bIncCerts, const unsigned char *ostrSignedData,
                           int32_t ostrSignedDataL, const unsigned char *ostrInputData,
                           int32_t ostrInputDataL, SigRcpSsfInformation *signer,
                           unsigned char **ostrUpdatedSignedData, int32_t *ostrUpdatedSignedDataL) {
  const EntryPoint entry{
      .name = "SsfAddSign", .end_line = "%s() end, ret_code = %d", .reports_leaks = true};
  return run_entry_point(entry, [&](const char *fn) -> int {
    if (outputs_missing(fn, ostrUpdatedSignedData, ostrUpdatedSignedDataL))
      return SSF_API_UNKNOWN_SECTK_ERROR;
    dbg("%s() start, strFormat = %p, strFormatL = %d, strHashalg = %p, strHashalgL = %d, "
        "bIncCerts = %d, ostrSignedData = %p, ostrSignedDataL = %d, ostrInputData = %p, "
        "ostrInputDataL = %d, signer = %p, ostrUpdatedSignedData = %p, "
        "ostrUpdatedSignedDataL = %p",
        fn, vp(strFormat), strFormatL, vp(strHashalg), strHashalgL, bIncCerts, vp(ostrSignedData),
        ostrSignedDataL, vp(ostrInputData), ostrInputDataL, vp(signer), vp(ostrUpdatedSignedData),
        vp(ostrUpdatedSignedDataL));
    const Format *format = find_format(strFormat, strFormatL);
    if (ostrSignedData == nullptr || ostrSignedDataL <= 0) {
      log_err("%s() 1 : (ostrSignedData == NULL) || (ostrSignedDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (signer == nullptr) {
      log_err("%s() 2 : signer is NULL", fn);
      return SSF_API_SIGNER_ERRORS;
    }
    if (format == nullptr) {
      log_rejected("%s() 3 : invalid format: '%s'", fn, strFormat, strFormatL);
      signer->uResult = SSF_RES_INITIAL;
      return SSF_API_UNKNOWN_FORMAT;
    }
    if (!check_hash_alg(strHashalg, strHashalgL)) {
      log_rejected("%s() 4 : invalid hash_alg: '%s'", fn, strHashalg, strHashalgL);
      return SSF_API_UNKNOWN_MD;
    }
    if (!format->signs) {
      log_rejected("%s() : wrong signature format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc =
        add_sign_data(&out, &outL, ostrSignedData, ostrSignedDataL, ostrInputData, ostrInputDataL,
                      static_cast<unsigned char>(bIncCerts), signer, format->signature_type);
    hand_over(rc, out, outL, ostrUpdatedSignedData, ostrUpdatedSignedDataL);
    return rc;
  });
}

VORN_EXPORT int SsfVerify(const char *strFormat, int32_t strFormatL, int bUseCerts,
                          const unsigned char *ostrSignedData, int32_t ostrSignedDataL,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          const char *strPab, int32_t strPabL, const char *strPabPassword,
                          int32_t strPabPasswordL, SigRcpSsfInformationList *signerResultList,
                          unsigned char **ostrOutputData, int32_t *ostrOutputDataL) {
  const EntryPoint entry{.name = "SsfVerify", .reports_leaks = true};
  return run_entry_point(entry, [&](const char *fn) -> int {
    if (outputs_missing(fn, ostrOutputData, ostrOutputDataL)) return SSF_API_UNKNOWN_SECTK_ERROR;
    dbg("%s() start, strFormat = %p, strFormatL = %d, bUseCerts = %d, ostrSignedData = %p, "
        "ostrSignedDataL = %d, ostrInputData = %p, ostrInputDataL = %d, strPab = %p, strPabL = "
        "%d, strPabPassword = %p, strPabPasswordL = %d, signerResultList = %p, ostrOutputData = "
        "%p, ostrOutputDataL = %p",
        fn, vp(strFormat), strFormatL, bUseCerts, vp(ostrSignedData), ostrSignedDataL,
        vp(ostrInputData), ostrInputDataL, vp(strPab), strPabL, vp(strPabPassword), strPabPasswordL,
        vp(signerResultList), vp(ostrOutputData), vp(ostrOutputDataL));
    if (ostrSignedData == nullptr || ostrSignedDataL <= 0) {
      log_err("%s(): (ostrSignedData == NULL) || (ostrSignedDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (!check_format(strFormat, strFormatL)) {
      log_rejected("%s() : invalid format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    if (signerResultList == nullptr) {
      log_err("%s() : signerResultList is NULL", fn);
      return SSF_API_NODATA;
    }
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc = ssf_verify_data(&out, &outL, ostrInputData, ostrInputDataL, ostrSignedData,
                                   ostrSignedDataL, static_cast<unsigned char>(bUseCerts), strPab,
                                   strPabL, strPabPassword, strPabPasswordL, signerResultList,
                                   get_signature_type(strFormat, strFormatL));
    *ostrOutputData = out;
    *ostrOutputDataL = outL;
    if (*signerResultList == nullptr)
      log_write("SsfVerify: signerResultList is not created");
    else if ((*signerResultList)->ptrSigRcp == nullptr)
      log_write("SsfVerify: signerResultList is empty");
    return rc;
  });
}

VORN_EXPORT int SsfEnvelope(const char *strFormat, int32_t strFormatL, const char *strSymEncr,
                            int32_t strSymEncrL, const unsigned char *ostrInputData,
                            int32_t ostrInputDataL, const char *strPab, int32_t strPabL,
                            const char *strPabPassword, int32_t strPabPasswordL,
                            SigRcpSsfInformationList recipientList,
                            unsigned char **ostrEnvelopedData, int32_t *ostrEnvelopedDataL) {
  const EntryPoint entry{.name = "SsfEnvelope", .end_line = "end %s = %d", .reports_leaks = true};
  return run_entry_point(entry, [&](const char *fn) -> int {
    if (outputs_missing(fn, ostrEnvelopedData, ostrEnvelopedDataL))
      return SSF_API_UNKNOWN_SECTK_ERROR;
    dbg("%s() start, strFormat = %p, strFormatL = %d, strSymEncr = %p, strSymEncrL = %d, "
        "ostrInputData = %p, ostrInputDataL = %d, strPab = %p, strPabL = %d, strPabPassword = "
        "%p, strPabPasswordL = %d, recipientList = %p, ostrEnvelopedData = %p, "
        "ostrEnvelopedDataL = %p",
        fn, vp(strFormat), strFormatL, vp(strSymEncr), strSymEncrL, vp(ostrInputData),
        ostrInputDataL, vp(strPab), strPabL, vp(strPabPassword), strPabPasswordL, vp(recipientList),
        vp(ostrEnvelopedData), vp(ostrEnvelopedDataL));
    if (ostrInputData == nullptr || ostrInputDataL <= 0) {
      log_err("%s() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (recipientList == nullptr) {
      log_err("%s() 2 : recipientList is NULL", fn);
      return SSF_API_RECIPIENT_ERRORS;
    }
    if (!check_format(strFormat, strFormatL)) {
      mark_records(recipientList, SSF_RES_INITIAL);
      log_rejected("%s() 3 : invalid format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    if (!check_encr_alg(strSymEncr, strSymEncrL)) {
      log_rejected("%s() 4 : invalid encryption algorithm: '%s'", fn, strSymEncr, strSymEncrL);
      return SSF_API_UNKNOWN_ENCR;
    }
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc =
        envelope_data(&out, &outL, ostrInputData, ostrInputDataL, strPab, strPabL, strPabPassword,
                      strPabPasswordL, recipientList, get_signature_type(strFormat, strFormatL));
    if (!hand_over(rc, out, outL, ostrEnvelopedData, ostrEnvelopedDataL) &&
        rc == SSF_API_SIGNER_ERRORS)
      return SSF_API_RECIPIENT_ERRORS;
    return rc;
  });
}

VORN_EXPORT int SsfDevelope(const char *strFormat, int32_t strFormatL,
                            const unsigned char *ostrEnvelopedData, int32_t ostrEnvelopedDataL,
                            SigRcpSsfInformation *ptrRecipient, unsigned char **ostrOutputData,
                            int32_t *ostrOutputDataL) {
  const EntryPoint entry{.name = "SsfDevelope", .reports_leaks = true};
  return run_entry_point(entry, [&](const char *fn) -> int {
    if (outputs_missing(fn, ostrOutputData, ostrOutputDataL)) return SSF_API_UNKNOWN_SECTK_ERROR;
    dbg("%s() start, strFormat = %p, strFormatL = %d, ostrEnvelopedData = %p, "
        "ostrEnvelopedDataL = %d, ptrRecipient = %p, ostrOutputData = %p, ostrOutputDataL = %p",
        fn, vp(strFormat), strFormatL, vp(ostrEnvelopedData), ostrEnvelopedDataL, vp(ptrRecipient),
        vp(ostrOutputData), vp(ostrOutputDataL));
    if (ostrEnvelopedData == nullptr || ostrEnvelopedDataL <= 0) {
      log_err("%s() 1 : (ostrEnvelopedData == NULL) || (ostrEnvelopedDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (!check_format(strFormat, strFormatL)) {
      log_rejected("%s() 2 : invalid format: '%s'", fn, strFormat, strFormatL);
      if (ptrRecipient != nullptr) ptrRecipient->uResult = SSF_RES_INITIAL;
      return SSF_API_UNKNOWN_FORMAT;
    }
    if (ptrRecipient == nullptr) {
      log_err("%s() : ptrRecipient is NULL", fn);
      return SSF_API_RECIPIENT_ERRORS;
    }
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc = develope_data(&out, &outL, ostrEnvelopedData, ostrEnvelopedDataL, ptrRecipient,
                                 get_signature_type(strFormat, strFormatL));
    hand_over(rc, out, outL, ostrOutputData, ostrOutputDataL);
    return rc;
  });
}

VORN_EXPORT int SsfDigest(const char *strFormat, int32_t strFormatL, int bDetached,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          const char *strHashalg, int32_t strHashalgL,
                          unsigned char **ostrDigestedData, int32_t *ostrDigestedDataL) {
  const EntryPoint entry{.name = "SsfDigest", .reports_leaks = true};
  return run_entry_point(entry, [&](const char *fn) -> int {
    if (outputs_missing(fn, ostrDigestedData, ostrDigestedDataL))
      return SSF_API_UNKNOWN_SECTK_ERROR;
    dbg("%s() start, strFormat = %p, strFormatL = %d, bDetached = %d, ostrInputData = %p, "
        "ostrInputDataL = %d, strHashalg = %p, strHashalgL = %d, ostrDigestedData = %p, "
        "ostrDigestedDataL = %p",
        fn, vp(strFormat), strFormatL, bDetached, vp(ostrInputData), ostrInputDataL, vp(strHashalg),
        strHashalgL, vp(ostrDigestedData), vp(ostrDigestedDataL));
    const int hash = check_hash_alg(strHashalg, strHashalgL);
    if (ostrInputData == nullptr || ostrInputDataL <= 0) {
      log_err("%s() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (!check_format(strFormat, strFormatL)) {
      log_rejected("%s() 2 : invalid format: '%s'", fn, strFormat, strFormatL);
      return SSF_API_UNKNOWN_FORMAT;
    }
    if (hash == 0) {
      log_rejected("%s() 3 : invalid hash alg: '%s'", fn, strHashalg, strHashalgL);
      return SSF_API_UNKNOWN_MD;
    }
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc = digest_data(&out, &outL, ostrInputData, ostrInputDataL, hash,
                               static_cast<unsigned char>(bDetached));
    hand_over(rc, out, outL, ostrDigestedData, ostrDigestedDataL);
    return rc;
  });
}

VORN_EXPORT int SsfEnhanceSignatures(const char *strPab, int32_t strPabL,
                                     const unsigned char *strSignedData, int32_t strSignedDataL,
                                     const unsigned char *strInputData, int32_t strInputDataL,
                                     SigRcpSsfInformationList *signerResultList,
                                     unsigned char **ostrEnhancedSignData,
                                     int32_t *ostrEnhancedSignDataL) {
  const EntryPoint entry{.name = "SsfEnhanceSignatures", .reports_leaks = true};
  return run_entry_point(entry, [&](const char *fn) -> int {
    dbg("%s() begin, strPab = 0x%p, strPabL = %d, strSignedData = 0x%p, strSignedDataL = %d, "
        "strInputData = 0x%p, strInputDataL = %d, signerResultList = 0x%p, ostrEnhancedSignData "
        "= 0x%p, ostrEnhancedSignDataL = 0x%p",
        fn, vp(strPab), strPabL, vp(strSignedData), strSignedDataL, vp(strInputData), strInputDataL,
        vp(signerResultList), vp(ostrEnhancedSignData), vp(ostrEnhancedSignDataL));
    if (strSignedData == nullptr || strSignedDataL <= 0) {
      log_err("%s() 1 : (strSignedData == NULL) || (strSignedDataL <= 0)", fn);
      return SSF_API_NODATA;
    }
    if (signerResultList == nullptr) {
      log_err("%s() 2 : signerResultList is NULL", fn);
      return SSF_API_NODATA;
    }
    if (ostrEnhancedSignData == nullptr || ostrEnhancedSignDataL == nullptr) {
      log_err("%s() 3 : (ostrEnhancedSignData == NULL) || (ostrEnhancedSignDataL == NULL)", fn);
      return SSF_API_NODATA;
    }
    return ssf_enhance_signatures(strPab, strPabL, strSignedData, strSignedDataL, strInputData,
                                  strInputDataL, signerResultList, ostrEnhancedSignData,
                                  ostrEnhancedSignDataL);
  });
}

}  // extern "C"
