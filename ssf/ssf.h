// The SSF interface of libvornssf: the records, lists and entry points a host binds by name.
//
// Inputs are borrowed from the caller and never written. Every output (byte strings, records,
// lists) is allocated by the provider and goes back only through SsfDELSsfOctetstring,
// SsfDELSigRcpSsfInfo and SsfDELSigRcpSsfInfoList. Lengths of inputs are signed 32-bit values;
// a length of zero or less counts as no data.
#ifndef VORN_SSF_SSF_H
#define VORN_SSF_SSF_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One signer or recipient. Each string is a provider-owned NUL-terminated copy (or null) followed
// by its length without the NUL; uResult is the per-record result code.
typedef struct SigRcpSsfInformation {
  char *strSigRcpId;
  uint32_t strSigRcpIdL;
  char *strSigRcpReserved;
  uint32_t strSigRcpReservedL;
  char *strSigRcpProfile;
  uint32_t strSigRcpProfileL;
  char *strSigRcpPassword;
  uint32_t strSigRcpPasswordL;
  uint32_t uResult;
} SigRcpSsfInformation;

// One list element; a list is the address of its first element, null when empty.
typedef struct SigRcpSsfInformationListElement {
  struct SigRcpSsfInformationListElement *next;
  SigRcpSsfInformation *ptrSigRcp;
} SigRcpSsfInformationListElement;

typedef SigRcpSsfInformationListElement *SigRcpSsfInformationList;

// Every code of the interface, each written once as a row: name, value and, where there is one,
// text. The enums below, the texts GetSignerErrorMessage returns and the texts a host shows for
// return codes are all expanded from these rows: pass a macro that takes the row's arguments.

// SSF return codes of the entry points, with the texts hosts show for them.
#define SSF_API_CODES(X)                                               \
  X(SSF_API_OK, 0, "Operation ok")                                     \
  X(SSF_API_NOSECTK, 1, "No security toolkit found")                   \
  X(SSF_API_UNKNOWN_FORMAT, 2, "Unknown wrapper format")               \
  X(SSF_API_NODATA, 3, "Input data length zero")                       \
  X(SSF_API_NOMEMORY, 4, "Insufficient main memory")                   \
  X(SSF_API_SIGNER_ERRORS, 5, "There are signer errors")               \
  X(SSF_API_NORESULTLIST, 6, "No memory for result list")              \
  X(SSF_API_NOPAB, 7, "Private Address Book not found")                \
  X(SSF_API_INVALID_PAB_PASSWORD, 8, "Invalid PAB password")           \
  X(SSF_API_RECIPIENT_ERRORS, 9, "There are recipient errors")         \
  X(SSF_API_UNKNOWN_MD, 10, "Unknown MD algorithm")                    \
  X(SSF_API_ENCODING_FAILED, 11, "Could not encode output")            \
  X(SSF_API_DECODING_FAILED, 12, "Could not decode input")             \
  X(SSF_API_UNKNOWN_SECTK_ERROR, 13, "Unknown security toolkit error") \
  X(SSF_API_UNKNOWN_ENCR, 14, "Unknown symmetric encryption algorithm")

// Codes of the record and list functions (no texts).
#define SSF_REC_CODES(X)  \
  X(SSF_REC_NOMEMORY, 51) \
  X(SSF_REC_NOID, 52)     \
  X(SSF_REC_NORECORD, 53) \
  X(SSF_REC_NOLIST, 54)

// Per-record result codes (uResult) with the texts GetSignerErrorMessage gives for them. Rows of
// R are named in this header (SSF_RES_*); rows of C, set by the enhancement of signatures into
// CAdES forms and the verification of enhanced ones, are known to hosts by number only and carry
// the short name the provider uses for them inside.
#define SSF_RES_CODES(R, C)                                                    \
  R(SSF_RES_VALID, 0, "Signature is valid")                                    \
  R(SSF_RES_UNKNOWN_SIGNER, 22, "Unknown signer")                              \
  R(SSF_RES_PROFILE_NOT_FOUND, 23, "Security profile not found")               \
  R(SSF_RES_PROFILE_NOT_USABLE, 24, "Security profile not usable")             \
  R(SSF_RES_INVALID_PASSWORD, 25, "Invalid password")                          \
  R(SSF_RES_CERT_NOT_FOUND, 26, "Certificate not found")                       \
  R(SSF_RES_SIGNATURE_INVALID, 27, "Signature is invalid")                     \
  R(SSF_RES_INITIAL, 28, "Initial value on input")                             \
  C(SignerCertExpired, 100, "Signer's certificate expired")                    \
  C(AlreadyEnhanced, 101, "Signature already enhanced")                        \
  C(NoOcspServer, 102, "OCSP service URL not specified")                       \
  C(BadOcspServer, 103, "Invalid OCSP service URL")                            \
  C(OcspUnreachable, 104, "OCSP service unreachable")                          \
  C(BadOcspResponse, 105, "Bad OCSP response")                                 \
  C(CertRevoked, 106, "Signer's certificate revoked")                          \
  C(CertUnknown, 107, "Signer's certificate unknown")                          \
  C(OcspCertUntrusted, 108, "OCSP service certificate untrusted")              \
  C(TspOcspClockDiff, 109, "Too big difference between TSP and OCSP clocks")   \
  C(SignerCertInvalid, 110, "Enhanced signature signer's certificate invalid") \
  C(NoTspServer, 111, "TSP service URL not specified")                         \
  C(BadTspServer, 112, "Invalid TSP service URL")                              \
  C(TspUnreachable, 113, "TSP service unreachable")                            \
  C(BadTspResponse, 114, "Bad TSP response")                                   \
  C(TspCertUntrusted, 115, "TSP service certificate untrusted")                \
  C(BadRefsAndValues, 116, "Invalid ES references and values")                 \
  C(SignerCertNotFound, 117, "ES signer's certificate not found")              \
  C(NoSignatureTimestamp, 118, "No valid signature timestamp found")           \
  C(RefsValuesMismatch, 119, "ES references and values don't match")           \
  C(ChainNotBuilt, 120, "Failed to build certificate chain")                   \
  C(SignerCertRevocationError, 121, "Signer's certificate revocation error")   \
  C(ChainRevocationError, 122, "Certificate chain revocation error")           \
  C(NoEscTimestamp, 123, "No valid ES-C timestamp found")                      \
  C(Cancelled, 124, "Cancelled by user")                                       \
  C(NoArchiveTimestamp, 125, "No valid archival timestamp found")              \
  C(ArchiveTimestampTooOld, 126,                                               \
    "An archival timestamp to be added is older than one of existing archival timestamps")

// Row macros: an enumerator of the row's name and value (of a row with a text, and of one
// without), and nothing.
#define SSF_CODE_ENUMERATOR(name, value, text) name = value,
#define SSF_REC_ENUMERATOR(name, value) name = value,
#define SSF_CODE_OMITTED(name, value, text)

// SSF return codes of the entry points.
enum { SSF_API_CODES(SSF_CODE_ENUMERATOR) };

// Codes of the record and list functions.
enum { SSF_REC_CODES(SSF_REC_ENUMERATOR) };

// Per-record result codes (uResult); GetSignerErrorMessage gives their texts.
enum { SSF_RES_CODES(SSF_CODE_ENUMERATOR, SSF_CODE_OMITTED) };

// Writes the version text (product line, line feed, revision text) into a new NUL-terminated
// buffer; the length excludes the NUL. Returns 0, 13 for a null output address, 4 without memory.
VORN_EXPORT int SsfVersion(unsigned char **outputData, int32_t *outputDataL);

// Answers one property ("PROPERTIES", "FORMATS", "HASHALGS", "ENCRALGS", "SSF_POPUPS") as a
// byte string without a NUL. strArgument is not read. Returns 0, 3 for an unknown property.
VORN_EXPORT int SsfQueryProperties(const char *strProperty, int32_t strPropertyL,
                                   const char *strArgument, int32_t strArgumentL,
                                   unsigned char **outputData, int32_t *outputDataL);

// Wraps data as PKCS#7 data, or as Base64 text for the format "BASE64".
VORN_EXPORT int SsfEncode(const char *strFormat, int32_t strFormatL,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          unsigned char **ostrEncodedData, int32_t *ostrEncodedDataL);

// Unwraps PKCS#7 data (or decodes Base64 text for "BASE64").
VORN_EXPORT int SsfDecode(const char *strFormat, int32_t strFormatL,
                          const unsigned char *ostrEncodedData, int32_t ostrEncodedDataL,
                          unsigned char **ostrOutputData, int32_t *ostrOutputDataL);

// Signs PKCS#7 data for every signer of the list; per-signer failures go into uResult and
// give 5.
VORN_EXPORT int SsfSign(const char *strFormat, int32_t strFormatL, const char *strHashalg,
                        int32_t strHashalgL, int bIncCerts, int bDetached,
                        const unsigned char *ostrInputData, int32_t ostrInputDataL,
                        SigRcpSsfInformationList signerList, unsigned char **ostrSignedData,
                        int32_t *ostrSignedDataL);

// Adds one more signer to existing signedData.
VORN_EXPORT int SsfAddSign(const char *strFormat, int32_t strFormatL, const char *strHashalg,
                           int32_t strHashalgL, int bIncCerts, const unsigned char *ostrSignedData,
                           int32_t ostrSignedDataL, const unsigned char *ostrInputData,
                           int32_t ostrInputDataL, SigRcpSsfInformation *signer,
                           unsigned char **ostrUpdatedSignedData, int32_t *ostrUpdatedSignedDataL);

// Verifies signedData; creates a result list with one record per signer at *signerResultList,
// which the caller frees with SsfDELSigRcpSsfInfoList.
VORN_EXPORT int SsfVerify(const char *strFormat, int32_t strFormatL, int bUseCerts,
                          const unsigned char *ostrSignedData, int32_t ostrSignedDataL,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          const char *strPab, int32_t strPabL, const char *strPabPassword,
                          int32_t strPabPasswordL, SigRcpSsfInformationList *signerResultList,
                          unsigned char **ostrOutputData, int32_t *ostrOutputDataL);

// Envelopes PKCS#7 data for every recipient of the list; recipient failures give 9.
VORN_EXPORT int SsfEnvelope(const char *strFormat, int32_t strFormatL, const char *strSymEncr,
                            int32_t strSymEncrL, const unsigned char *ostrInputData,
                            int32_t ostrInputDataL, const char *strPab, int32_t strPabL,
                            const char *strPabPassword, int32_t strPabPasswordL,
                            SigRcpSsfInformationList recipientList,
                            unsigned char **ostrEnvelopedData, int32_t *ostrEnvelopedDataL);

// Opens envelopedData for one recipient and returns the content as PKCS#7 data.
VORN_EXPORT int SsfDevelope(const char *strFormat, int32_t strFormatL,
                            const unsigned char *ostrEnvelopedData, int32_t ostrEnvelopedDataL,
                            SigRcpSsfInformation *ptrRecipient, unsigned char **ostrOutputData,
                            int32_t *ostrOutputDataL);

// Digests PKCS#7 data into PKCS#7 digestedData, content included unless bDetached.
VORN_EXPORT int SsfDigest(const char *strFormat, int32_t strFormatL, int bDetached,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          const char *strHashalg, int32_t strHashalgL,
                          unsigned char **ostrDigestedData, int32_t *ostrDigestedDataL);

// Frees a byte string the provider returned, sets the pointer to null and the length to 0.
VORN_EXPORT int SsfDELSsfOctetstring(unsigned char **ostr, int32_t *ostrL);

// Creates a record from copies of the given texts. Returns 0, 52 without an id (null, or a length
// of zero or one that is negative as a signed 32-bit value), 3 when another given text has such a
// negative length, 51 without memory; the record is stored at *ptrSigRcpSsfInfo.
VORN_EXPORT int SsfNEWSigRcpSsfInfo(const char *strSigRcpId, uint32_t strSigRcpIdL,
                                    const char *strSigRcpReserved, uint32_t strSigRcpReservedL,
                                    const char *strSigRcpProfile, uint32_t strSigRcpProfileL,
                                    const char *strSigRcpPassword, uint32_t strSigRcpPasswordL,
                                    uint32_t uResult, SigRcpSsfInformation **ptrSigRcpSsfInfo);

// Frees a record and its strings and sets *ptrSigRcpSsfInfo to null. Returns 0, or 53 when there
// is no record.
VORN_EXPORT int SsfDELSigRcpSsfInfo(SigRcpSsfInformation **ptrSigRcpSsfInfo);

// Appends a record at the tail of a list, which owns it from then on. Returns 0, 53, or 51.
VORN_EXPORT int SsfINSSigRcpSsfInfo(SigRcpSsfInformation *ptrSigRcpSsfInfo,
                                    SigRcpSsfInformationList *sigRcpSsfInfoList);

// Frees every element and record of a list and sets *sigRcpSsfInfoList to null. Returns 0, 54
// without a list address, -1 when an element without a record was met (everything is freed all
// the same).
VORN_EXPORT int SsfDELSigRcpSsfInfoList(SigRcpSsfInformationList *sigRcpSsfInfoList);

// Enhances the signatures of signedData into CAdES forms; one result record per signer.
VORN_EXPORT int SsfEnhanceSignatures(const char *strPab, int32_t strPabL,
                                     const unsigned char *strSignedData, int32_t strSignedDataL,
                                     const unsigned char *strInputData, int32_t strInputDataL,
                                     SigRcpSsfInformationList *signerResultList,
                                     unsigned char **ostrEnhancedSignData,
                                     int32_t *ostrEnhancedSignDataL);

// The constant text of a per-record result code; "<Unknown error code>" for others.
// Does not start the provider.
VORN_EXPORT const char *GetSignerErrorMessage(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif  // VORN_SSF_SSF_H
