// Certificate ids and names: the SHA-1 id texts of a certificate, the subject-name text the
// provider prints for it, the check of a recipient id, and the recoding between encodings.
#ifndef VORN_SSF_NAMES_NAMES_H
#define VORN_SSF_NAMES_NAMES_H

#include <openssl/x509.h>

#include "ssf/ssf.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

// The blank-separated lower-case SHA-1 fingerprint text of the certificate's DER (allocated with
// OPENSSL_malloc), or null.
char *calc_sha1id(X509 *cert);

// 0 when id is either SHA-1 text form of the certificate, else 1.
int compare_sha1id_and_rcpid(X509 *cert, const char *id);

// 1 when each of the first `length` characters is a hexadecimal digit or a blank, else 0.
int is_str_hex(const char *text, int length);

// 1 when the record's id is usable as a recipient id (hexadecimal text or a name whose components
// have known short names), -1 otherwise.
int check_sig_rcp_id(const SigRcpSsfInformation *record);

// Converts length bytes of input from one encoding to another with iconv. Returns the number of
// bytes of the result (copied to output when it is not null; output must hold 3 * length bytes),
// or -1 (no input), -2/-3 (no memory), -4 (converter cannot be opened), -5 (conversion failed or
// result too long), -6 (converter cannot be closed).
int recode(const char *from, const char *to, const char *input, int length, char *output);

extern "C" {

// The certificate's subject as the provider prints it for certificate ids: short names, ", "
// between components, last component first, values unescaped, in the server encoding. Allocated
// with OPENSSL_malloc; null for a null certificate.
VORN_EXPORT char *vey_x509_get_name_from_X509(X509 *cert);

// Text with "\Uxxxx" escapes (big-endian UCS-2) converted into the given encoding; allocated with
// OPENSSL_malloc (empty when the converter cannot be opened).
VORN_EXPORT char *from_unicode(const char *text, int length, const char *to);

// 0 to 15 for a hexadecimal digit of either case, else -1.
VORN_EXPORT int xdigit_to_num(int c);

}  // extern "C"

#endif  // VORN_SSF_NAMES_NAMES_H
