// PKCS#12 containers with GOST keys: the TC 26 MAC (PBKDF2-HMAC with a GOST R 34.11 digest) beside
// the standard PKCS#12 MAC, and opening containers whose MAC is either. Passwords and friendly
// names are UTF-8 text (libcrypto's own PKCS12_key_gen_utf8, OPENSSL_uni2utf8,
// PKCS12_add_friendlyname_utf8 and PKCS12_get_friendlyname already work that way).
#ifndef VORN_TOOLKIT_PKCS12_GOST_H
#define VORN_TOOLKIT_PKCS12_GOST_H

#include <openssl/pkcs12.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The most key-derivation work that opening one container or one encrypted key may cost: the
// iteration counts of every MAC check and every password-based decryption the open runs, summed
// (scrypt counts N * r * p), paid before each runs. certtool and openssl write a few million at
// most; a count far beyond would keep the caller busy for minutes or hours.
#define VEY_PBE_MAX_WORK 16777216ULL

// The key-derivation work of one algorithm identifier: the iteration count of PBES1, of the
// PKCS#12 PBE schemes and of PBES2 with PBKDF2, N * r * p of PBES2 with scrypt, 0 for an
// identifier that derives no key from a password. An unreadable count gives UINT64_MAX.
unsigned long long vey_pbe_work(const X509_ALGOR *alg);

// 1 when *budget covers |work|, which is then taken from it; otherwise 0 with the error
// "iteration count too large" of the toolkit additions' library on the queue.
int vey_pbe_spend(unsigned long long work, unsigned long long *budget);

// 1 when the newest error on the thread's queue is that "iteration count too large".
int vey_pbe_work_refused(void);

// 1 when the newest error on the thread's queue is the MAC mismatch that vey_PKCS12_verify_mac and
// vey_PKCS12_parse leave: the password does not open the container. Every other failure of theirs
// (a MAC or a bag that cannot be computed, decrypted or decoded, too much work) leaves another.
int vey_pkcs12_password_refused(void);

// The salt length of a MAC set up without one.
#define VEY_PKCS12_DEFAULT_MAC_SALT_LEN 32

// The TC 26 MAC of a container: 96 bytes of PBKDF2-HMAC over the password bytes as given, the
// MAC salt and iteration count with the MAC digest; HMAC keyed with the last 32 of them over the
// authenticated safe. Writes the digest's size (32 or 64) into |mac| (room for EVP_MAX_MD_SIZE).
// 1, or 0 with a PKCS#12 error.
VORN_EXPORT int PKCS12_gen_mac_tc26_v1(PKCS12 *p12, const char *pass, int passlen,
                                       unsigned char *mac, unsigned int *maclen);

// Checks a container's MAC: when the MAC digest is a GOST digest (GOST R 34.11-94, 2012-256,
// 2012-512) the TC 26 MAC first, as certtool and OpenSSL write it, then the standard PKCS#12 MAC.
// A |passlen| of -1 means strlen. 1 when either matches, 0 otherwise (also when the checks would
// together cost more than VEY_PBE_MAX_WORK iterations); a mismatch leaves
// PKCS12_R_MAC_VERIFY_FAILURE as the newest error.
int vey_PKCS12_verify_mac(PKCS12 *p12, const char *pass, int passlen);

// Sets a container's MAC: SHA-1 when |md| is null, 32 random salt bytes when |saltlen| is 0; a
// GOST digest gets the TC 26 MAC, any other the standard one. 1, or 0.
int vey_PKCS12_set_mac(PKCS12 *p12, const char *pass, int passlen, unsigned char *salt, int saltlen,
                       int iter, const EVP_MD *md);

// PKCS12_parse with the MAC checked as vey_PKCS12_verify_mac does: the private key, the
// certificate that matches it, and the other certificates (appended to *ca, created when null).
// A null or empty password stands for both forms writers give it, "" (the BMPString 00 00) checked
// before none at all. Every MAC check and bag decryption is paid from one budget of
// VEY_PBE_MAX_WORK iterations before it runs. The caller owns what it gets. 1, or 0 (MAC mismatch,
// wrong password, undecodable bags, or a check or decryption the budget no longer covers, which
// leaves "iteration count too large" on the queue).
// Bags under ciphers of OpenSSL 3.0's legacy provider (RC2-40) are read when it is installed.
int vey_PKCS12_parse(PKCS12 *p12, const char *pass, EVP_PKEY **pkey, X509 **cert,
                     STACK_OF(X509) **ca);

#ifdef __cplusplus
}
#endif

#endif  // VORN_TOOLKIT_PKCS12_GOST_H
