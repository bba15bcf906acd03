// Certificate validity, CRL download and revocation checking of the provider. Every function
// here is exported from libvornssf with C linkage; the rest of the provider reaches them through
// this header. Checks return 1 for valid or not revoked, 0 for invalid, expired or revoked, and -1
// when an error prevented the decision.
#ifndef VORN_SSF_REVOCATION_H
#define VORN_SSF_REVOCATION_H

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ssf/list/list.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

// One CRL distribution point of the process-wide timing list.
struct CDP_LIST_ENTRY {
  char *url;     // owned copy of the URL text
  int64_t time;  // whole seconds of the last successful download; -1 after a failure or never
};

// The download buffer of WriteMemoryCallback: bytes always followed by a NUL the length does not
// count. `overflow` is set when the answer passed the size cap or memory ran out.
struct crl_download_buffer {
  unsigned char *data;
  size_t length;
  bool overflow;
};

// Largest CRL answer a download keeps; a longer answer fails the transfer.
inline constexpr size_t kMaxCrlAnswerBytes = 64u * 1024u * 1024u;
// Most redirects one CRL download follows.
inline constexpr long kMaxCrlRedirects = 5;

extern "C" {

// Checks a certificate with the configured CA file and CRL settings: verify_certificate with the
// CRL flag, the chain flag and the configured protocol list. `chain` (optional) receives the built
// chain when a chain check ran; the caller frees it.
VORN_EXPORT int IsCertificateValid(X509 *cert, int chain_check, int crl_check,
                                   STACK_OF(X509) **chain);

// The certificate decision: validity period only when neither check is asked; otherwise the chain
// against the configured CA file and/or revocation through downloaded CRLs. 1, 0 or -1.
VORN_EXPORT int verify_certificate(X509 *cert, int crl_check, int chain_check, list_t *protocols,
                                   STACK_OF(X509) **chain);

// The same decision against a store the caller supplies and keeps.
VORN_EXPORT int verify_certificate_store(X509_STORE *store, X509 *cert, int crl_check,
                                         int chain_check, list_t *protocols);

// Downloads the CRL of the certificate's distribution points (or its issuer's) and looks the
// certificate up in it and in its delta CRL. `ctx` is an initialised verification context whose
// store holds the CA certificates. 1 not revoked, 0 revoked or the CRL is not valid, -1 error. On
// 1, and on 0 when verified CRLs list the certificate, the optional outputs receive copies of the
// CRLs used (caller frees; the delta output null when there was none); otherwise they stay null.
VORN_EXPORT int check_for_revocation(X509 *cert, X509_STORE_CTX *ctx, list_t *protocols,
                                     X509_CRL **base_crl, X509_CRL **delta_crl);

// 1 when every CRL of `crls` issued by the certificate's issuer verifies against `store` at
// `when` (0 means now) and none lists the certificate; 0 otherwise.
VORN_EXPORT int check_revoked_crl(X509 *cert, STACK_OF(X509_CRL) *crls, X509_STORE *store,
                                  time_t when);

// Verifies a CRL's signature with its issuer from the context's store and its update times at
// `when` (0 means now). 1 valid, 0 invalid, not yet valid or expired, -1 error.
VORN_EXPORT int verify_crl(X509_CRL *crl, X509_STORE_CTX *ctx, time_t when);

// Finds the CA certificate of the context's store that issued the CRL (subject name and authority
// key identifier). 1 with `out` holding a reference to it (X509_OBJECT_new'ed by the caller, who
// frees it), -1 when there is none.
VORN_EXPORT int X509_STORE_get_ca_cert_for_crl(X509_STORE_CTX *ctx, X509_CRL *crl,
                                               X509_OBJECT *out);

// Tries the candidates (a list of CDP_LIST_ENTRY pointers) protocol by protocol in the order of
// `protocols`; returns the first CRL downloaded and decoded (caller frees), or null.
VORN_EXPORT X509_CRL *download_crl_from_list(list_t *candidates, list_t *protocols);

// Downloads and decodes the CRL at one URL (its own scheme only), or null.
VORN_EXPORT X509_CRL *download_crl(const char *url);

// Fetches the answer at a URL: 0 with `answer` from malloc (caller frees with free) and its length,
// otherwise the libcurl code, or -1 for an unreadable LDAP answer.
VORN_EXPORT int InstallCRLFromServer(const char *url, unsigned char **answer, int *length);

// libcurl write function appending to a crl_download_buffer.
VORN_EXPORT size_t WriteMemoryCallback(void *bytes, size_t size, size_t count, void *buffer);

// Finds the process-wide entry of a URL or appends a new one (time -1); null on no memory.
VORN_EXPORT CDP_LIST_ENTRY *CDP_LIST_get_entry(const char *url);

// Candidate order: fastest first, failed and untried last, ties by URL.
VORN_EXPORT int CDP_LIST_ENTRY_cmp(const CDP_LIST_ENTRY *a, const CDP_LIST_ENTRY *b);

// Sorts a candidate list (elements CDP_LIST_ENTRY *) by CDP_LIST_ENTRY_cmp.
VORN_EXPORT void CDP_LIST_sort(list_t *candidates);

// Writes one debug line per candidate.
VORN_EXPORT void CDP_LIST_print(list_t *candidates);

// The URL a "cdp_forwarding" rule maps the URL to, or the URL itself.
VORN_EXPORT const char *getEffectiveCDPUrl(const char *url);

// Prints a name most specific component first, ", " between components, unescaped, into a
// 1024-byte buffer (cut at 1023 characters); returns the length.
VORN_EXPORT int print_X509_NAME(char *buffer, X509_NAME *name);

// 0 when `signature` is a valid SHA-1 signature of the data under the certificate's key, else -1.
VORN_EXPORT int verify_signature(X509 *cert, const unsigned char *data, int data_length,
                                 const unsigned char *signature, int signature_length);

// The calling thread's errno.
VORN_EXPORT int GetLastError(void);

}  // extern "C"

// True when start-up could not read the configuration file DIR_LIBRARY points at, or found it
// but could not parse it: every key then reads as absent, which would switch the certificate
// checks off. `path` and `line` tell which file and the line the parser stopped at (0 for a file
// not read). Certificate decisions (signing, enveloping and verification) refuse in that state
// for the life of the process.
bool configuration_unreadable(std::string *path, long *line);
// configuration_unreadable with the error entry "<function>() 0 : configuration file '...' cannot
// be read: certificate refused" (or "cannot be parsed (line N): ...") written when it holds.
bool refused_by_configuration(const char *function);

// Inside the provider: the process-wide timing list (entries in first-seen order). Tests read it.
const list_t *cdp_list_entries();

// The CRL bytes of an LDAP answer ("\t<attribute>: <raw value>" or "\t<attribute>:: <Base64>"),
// copied into a malloc'ed buffer with a NUL after them. False when there is none.
bool crl_from_ldap_answer(const unsigned char *data, size_t length, unsigned char **out,
                          size_t *out_length);

// The CRL of a download's answer: DER (first byte '0') or bare Base64 of DER (first byte 'M');
// null for anything else. The caller frees it.
X509_CRL *parse_crl_answer(const unsigned char *data, size_t length);

// Decodes Base64 text, skipping white space; false for anything else than Base64.
bool crl_base64_decode(const unsigned char *text, size_t length, unsigned char **out,
                       size_t *out_length);

#endif  // VORN_SSF_REVOCATION_H
