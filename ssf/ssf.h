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

// SSF return codes of the entry points.
enum {
  SSF_API_OK = 0,
  SSF_API_NOSECTK = 1,
  SSF_API_UNKNOWN_FORMAT = 2,
  SSF_API_NODATA = 3,
  SSF_API_NOMEMORY = 4,
  SSF_API_SIGNER_ERRORS = 5,
  SSF_API_NORESULTLIST = 6,
  SSF_API_NOPAB = 7,
  SSF_API_INVALID_PAB_PASSWORD = 8,
  SSF_API_RECIPIENT_ERRORS = 9,
  SSF_API_UNKNOWN_MD = 10,
  SSF_API_ENCODING_FAILED = 11,
  SSF_API_DECODING_FAILED = 12,
  SSF_API_UNKNOWN_SECTK_ERROR = 13,
  SSF_API_UNKNOWN_ENCR = 14,
};

// Codes of the record and list functions.
enum {
  SSF_REC_NOMEMORY = 51,
  SSF_REC_NOID = 52,
  SSF_REC_NORECORD = 53,
  SSF_REC_NOLIST = 54,
};

// Per-record result codes (uResult); GetSignerErrorMessage gives their texts.
enum {
  SSF_RES_VALID = 0,
  SSF_RES_UNKNOWN_SIGNER = 22,
  SSF_RES_PROFILE_NOT_FOUND = 23,
  SSF_RES_PROFILE_NOT_USABLE = 24,
  SSF_RES_INVALID_PASSWORD = 25,
  SSF_RES_CERT_NOT_FOUND = 26,
  SSF_RES_SIGNATURE_INVALID = 27,
  SSF_RES_INITIAL = 28,
};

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
VORN_EXPORT int SsfSign(const char *strFormat, int32_t strFormatL,
                        const char *strHashalg, int32_t strHashalgL,
                        int bIncCerts, int bDetached,
                        const unsigned char *ostrInputData, int32_t ostrInputDataL,
                        SigRcpSsfInformationList signerList,
                        unsigned char **ostrSignedData, int32_t *ostrSignedDataL);

// Adds one more signer to existing signedData.
VORN_EXPORT int SsfAddSign(const char *strFormat, int32_t strFormatL,
                           const char *strHashalg, int32_t strHashalgL, int bIncCerts,
                           const unsigned char *ostrSignedData, int32_t ostrSignedDataL,
                           const unsigned char *ostrInputData, int32_t ostrInputDataL,
                           SigRcpSsfInformation *signer,
                           unsigned char **ostrUpdatedSignedData,
                           int32_t *ostrUpdatedSignedDataL);

// Verifies signedData; creates a result list with one record per signer at *signerResultList,
// which the caller frees with SsfDELSigRcpSsfInfoList.
VORN_EXPORT int SsfVerify(const char *strFormat, int32_t strFormatL, int bUseCerts,
                          const unsigned char *ostrSignedData, int32_t ostrSignedDataL,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          const char *strPab, int32_t strPabL,
                          const char *strPabPassword, int32_t strPabPasswordL,
                          SigRcpSsfInformationList *signerResultList,
                          unsigned char **ostrOutputData, int32_t *ostrOutputDataL);

// Envelopes PKCS#7 data for every recipient of the list; recipient failures give 9.
VORN_EXPORT int SsfEnvelope(const char *strFormat, int32_t strFormatL,
                            const char *strSymEncr, int32_t strSymEncrL,
                            const unsigned char *ostrInputData, int32_t ostrInputDataL,
                            const char *strPab, int32_t strPabL,
                            const char *strPabPassword, int32_t strPabPasswordL,
                            SigRcpSsfInformationList recipientList,
                            unsigned char **ostrEnvelopedData, int32_t *ostrEnvelopedDataL);

// Opens envelopedData for one recipient and returns the content as PKCS#7 data.
VORN_EXPORT int SsfDevelope(const char *strFormat, int32_t strFormatL,
                            const unsigned char *ostrEnvelopedData, int32_t ostrEnvelopedDataL,
                            SigRcpSsfInformation *ptrRecipient,
                            unsigned char **ostrOutputData, int32_t *ostrOutputDataL);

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
