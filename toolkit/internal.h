// Inside the toolkit module: start-up steps and helpers shared between its files.
#ifndef VORN_TOOLKIT_INTERNAL_H
#define VORN_TOOLKIT_INTERNAL_H

#include <openssl/types.h>

namespace vey {

// Loads the toolkit configuration file once per process. A missing file is no error; a file
// that cannot be applied is reported on stderr and the process goes on without it.
void load_toolkit_config();

// The library context in which to decrypt under the password-based scheme |alg|: null (the
// process's default context) unless the scheme's cipher or digest lives only in OpenSSL 3.0's
// legacy provider (the RC2-40 of older PKCS#12 files); then a context of our own with "default"
// and "legacy", or null again when the legacy provider is not installed.
OSSL_LIB_CTX *pbe_library_context(const X509_ALGOR *alg);

}  // namespace vey

#endif  // VORN_TOOLKIT_INTERNAL_H
