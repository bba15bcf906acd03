// ASN.1 types of the CAdES revocation references and values (CompleteRevocationRefs,
// RevocationValues and their parts), with the toolkit's new, free, d2i and i2d functions and an
// owner for each type a caller keeps. Each record owns what it points to; an absent OPTIONAL
// field is null. OCSP_IDENTIFIER and CRL_OCSP_REF occur only inside other types.
#ifndef VORN_SSF_CADES_CADES_ASN1_H
#define VORN_SSF_CADES_CADES_ASN1_H

#include <openssl/asn1.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include "base/owner.h"
#include "toolkit/ess.h"

struct CRL_IDENTIFIER {
  X509_NAME *crlIssuer;
  ASN1_TIME *crlIssuedTime;  // UTCTime, or GeneralizedTime as the CRL carries it past 2049
  ASN1_INTEGER *crlNumber;   // OPTIONAL
};
struct CRL_VALIDATED_ID {
  MD *crlHash;
  CRL_IDENTIFIER *crlIdentifier;  // OPTIONAL
};
DEFINE_STACK_OF(CRL_VALIDATED_ID)
struct CRL_LIST_ID {
  STACK_OF(CRL_VALIDATED_ID) *crls;
};
struct OCSP_IDENTIFIER {
  OCSP_RESPID *responderId;
  ASN1_GENERALIZEDTIME *producedAt;
};
struct OCSP_RESPONSES_ID {
  OCSP_IDENTIFIER *OcspIdentifier;
  MD *ocspRepHash;  // OPTIONAL
};
DEFINE_STACK_OF(OCSP_RESPONSES_ID)
struct OCSP_LIST_ID {
  STACK_OF(OCSP_RESPONSES_ID) *OcspRespIds;
};
struct CRL_OCSP_REF {
  CRL_LIST_ID *crlids;    // [0] EXPLICIT, OPTIONAL
  OCSP_LIST_ID *ocspids;  // [1] EXPLICIT, OPTIONAL
};
struct COMPLETE_REVOCATION_REFS {
  CRL_OCSP_REF *crlOcspRefs;
};
DEFINE_STACK_OF(OCSP_BASICRESP)
struct REVOCATION_VALUES {
  STACK_OF(X509_CRL) *crlVals;         // [0] EXPLICIT, OPTIONAL
  STACK_OF(OCSP_BASICRESP) *ocspVals;  // [1] EXPLICIT, OPTIONAL
};

DECLARE_ASN1_FUNCTIONS(CRL_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(CRL_VALIDATED_ID)
DECLARE_ASN1_FUNCTIONS(CRL_LIST_ID)
DECLARE_ASN1_ITEM(OCSP_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPONSES_ID)
DECLARE_ASN1_FUNCTIONS(OCSP_LIST_ID)
DECLARE_ASN1_ITEM(CRL_OCSP_REF)
DECLARE_ASN1_FUNCTIONS(COMPLETE_REVOCATION_REFS)
DECLARE_ASN1_FUNCTIONS(REVOCATION_VALUES)
VORN_DEFINE_DELETER(CRL_VALIDATED_ID, CRL_VALIDATED_ID_free)
VORN_DEFINE_DELETER(OCSP_RESPONSES_ID, OCSP_RESPONSES_ID_free)
VORN_DEFINE_DELETER(COMPLETE_REVOCATION_REFS, COMPLETE_REVOCATION_REFS_free)
VORN_DEFINE_DELETER(REVOCATION_VALUES, REVOCATION_VALUES_free)

// A deep copy of an OCSP responder id, or null.
OCSP_RESPID *OCSP_RESPID_dup(OCSP_RESPID *id);

#endif  // VORN_SSF_CADES_CADES_ASN1_H
