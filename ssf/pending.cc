// Workers and helpers whose operations are not available in this build: each refuses with 13 (or,
// for token profiles, the record code 24) and an error entry, so that the entry points run end to
// end. The CA-store helper and the key release do the plain file-key part of their job.
#include <openssl/x509_vfy.h>

#include "ssf/cades/cades.h"
#include "ssf/sign/credentials.h"
#include "ssf/internal.h"

// Token profiles: refused as unusable until token keys are in.
int ssf_load_cert_and_key_token(const char *module, const char *, const char *,
                                SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                                EVP_PKEY **key) {
  *cert = nullptr;
  *key = nullptr;
  log_err("%s() : token profiles are not available ('%s')", "ssf_load_cert_and_key_token",
          module ? module : "");
  record->uResult = SSF_RES_PROFILE_NOT_USABLE;
  return is_signer ? SSF_API_SIGNER_ERRORS : SSF_API_RECIPIENT_ERRORS;
}

// Keys from files and containers need nothing beyond the toolkit's release.
void SSF_EVP_PKEY_free(EVP_PKEY *key) { EVP_PKEY_free(key); }

