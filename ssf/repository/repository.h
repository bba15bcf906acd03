// Client of the certificate repository web service ("hok:hok_urls"): certificate fingerprints by
// the owner's SNILS (getCertsByOwner) and certificates by fingerprint (getCertsByIds), over SOAP
// 1.1 on plain HTTP or verified TLS. Every failure is traced and answers 26 or null.
//
// Configuration: "hok:hok_urls" (comma-separated URLs, tried in order), "hok:hok_login",
// "hok:hok_password", and for https URLs "hok:hok_ca_file", the PEM file of the CAs the server's
// chain must end in (default: "common:ca_file"; with neither, TLS is refused). The server's
// certificate must name the URL's host. "common:timeout" bounds each exchange (30 s when 0).
#ifndef VORN_SSF_REPOSITORY_REPOSITORY_H
#define VORN_SSF_REPOSITORY_REPOSITORY_H

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ssf/list/list.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

// 1 when a certificate repository is configured ("hok:hok_urls"), else 0.
int hok_is_specified();

// 1 when text (of `length` bytes, or its own length when length is -1) has the SNILS shape
// "ddd-ddd-ddd dd", else 0.
int is_snils(const char *text, int length);

// The fingerprints the first answering repository URL gives for a SNILS, as a value list (each
// value NUL-terminated, one more NUL after the last; OPENSSL_free). 0, or 26 on any failure.
int hok_get_fingerprint_by_snils(const char *snils, char **fingerprints);

// The certificate with the given SHA-1 fingerprint (hex digits, any case, blanks or colons between
// pairs allowed), stored through `cert` (a certificate already there is freed first). The
// repository's answer must have that fingerprint. 0, or 26 on any failure.
int hok_get_cert_by_fingerprint(const char *fingerprint, X509 **cert);

// The cached fingerprint of a SNILS, else the first one the repository gives, as a new string
// (OPENSSL_free); null on failure.
extern "C" VORN_EXPORT char *hok_get_single_fingerprint_by_snils(const char *snils);

// The fingerprint cached for a SNILS (a new copy, OPENSSL_free), or null.
char *snils_cache_get_fingerprint(const char *snils);
// Sets the fingerprint of a SNILS in the cache, or appends an entry. 0, or -1 when a text does not
// fit its slot or the cache is full.
int snils_cache_add_fingerprint(const char *snils, const char *fingerprint);

// One exchange with one URL: the values between begin_tag and end_tag in the answer to the request
// body, as a value list (OPENSSL_free), or null.
char *get_hok_resp(const char *url, const char *request, const char *begin_tag,
                   const char *end_tag);

// Sends the POST over a connected chain and returns the body of a 200 answer as a new
// NUL-terminated string (OPENSSL_free), or null. Reading stops by the deadline (time(nullptr)
// scale); `body_length` gets the body's length when not null.
char *send_and_recv_hok_resp(BIO *chain, const char *host, const char *port, const char *path,
                             const char *request, time_t deadline = 0,
                             size_t *body_length = nullptr);

// The values between begin_tag and end_tag in an answer body (up to its first NUL), XML-unescaped,
// as a value list (OPENSSL_free); null when begin_tag is not in it.
char *hok_values(const char *answer, const char *begin_tag, const char *end_tag);

// The certificate of one <pkcs> value (bare Base64, or PEM text beginning with '-'), or null.
X509 *hok_read_cert(const char *value);

// A new list of the comma-separated pieces of `urls` (malloc'ed strings), or null.
list_t *create_url_list(const char *urls);

// The SOAP bodies, as sent. Values are XML-escaped.
std::string hok_owner_request(const char *login, const char *password, const char *snils_digits);
std::string hok_ids_request(const char *login, const char *password, const char *fingerprint);

// Forgets the URL list (for tests that change the settings).
void hok_reset_url_list();

#endif  // VORN_SSF_REPOSITORY_REPOSITORY_H
