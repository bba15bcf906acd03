// The signature check of a SignerInfo over the digest chain.
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "ssf/signer_info/signer_info.h"

int SSF_PKCS7_signatureVerify(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert) {
  return PKCS7_signatureVerify(data, p7, si, cert);
}
