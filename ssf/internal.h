// Internals of the SSF provider shared between its files: process-wide settings, start-up and
// configuration, the trace file, the generic list, dynamic loading, time helpers, the PKCS#7 and
// Base64 workers and the workers behind the entry points.
#ifndef VORN_SSF_INTERNAL_H
#define VORN_SSF_INTERNAL_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "base/owner.h"
#include "ssf/der_walk.h"
#include "ssf/ssf.h"
#include "toolkit/ess.h"

// The result codes of the interface's table that ssf/ssf.h does not name (100 and up, from the
// CAdES steps and the verification of enhanced signatures): kCades followed by the row's name.
#define VORN_CADES_ENUMERATOR(name, value, text) kCades##name = value,
enum : int { SSF_RES_CODES(SSF_CODE_OMITTED, VORN_CADES_ENUMERATOR) };
#undef VORN_CADES_ENUMERATOR

// ---------------------------------------------------------------------------------------------
// Generic list: a doubly linked list of opaque element pointers (libc allocator).
struct list_node {
  list_node *next;
  list_node *prec;
  void *element;
};
struct list_t {
  list_node *first;
  list_node *last;
  uint32_t count;
};
using list_predicate = int (*)(void *element);
using list_function = void (*)(void *element);
using list_copier = void *(*)(void *element);
using list_comparator = int (*)(void *a, void *b);

list_t *list_create();
list_node *list_node_create(void *element);
bool list_is_empty(const list_t *list);
int list_push(list_t *list, list_node *node);
int list_add_before(list_t *list, list_node *position, list_node *node);
int list_add_after(list_t *list, list_node *position, list_node *node);
void *list_get_element(const list_node *node);
void *list_remove_element(list_t *list, list_node *node);
list_node *list_first_it(const list_t *list);
list_node *list_last_it(const list_t *list);
list_node *list_next_it(const list_node *node);
list_node *list_prec_it(const list_node *node);
list_node *list_find_first(const list_t *list, list_predicate predicate);
list_node *list_find_next(const list_node *node, list_predicate predicate);
list_node *list_find_last(const list_t *list, list_predicate predicate);
list_node *list_find_prec(const list_node *node, list_predicate predicate);
int list_map(const list_t *list, list_function function);
int list_rmap(const list_t *list, list_function function);
int list_destroy(list_t *list, list_function destructor);
// Owner of a list whose elements were allocated with malloc and go with it.
struct MallocListFree {
  static void free_element(void *element) { std::free(element); }
  void operator()(list_t *list) const { list_destroy(list, free_element); }
};
using MallocListPtr = std::unique_ptr<list_t, MallocListFree>;
uint32_t list_size(const list_t *list);
// A new list with one node per element, in order, holding copier(element) or, without a copier,
// the element itself. Null for a null list and when the copy fails partway (a node cannot be
// made, or the copier gives null for a non-null element): then the nodes made so far are freed
// and the copies made so far are passed to |destructor| when one is given.
list_t *list_deep_copy(const list_t *list, list_copier copier, list_function destructor = nullptr);
int list_cmp(const list_t *a, const list_t *b, list_comparator comparator);

// Dynamic loading: null arguments give null (or -1 for mdlclose).
void *mdlopen(const char *path, int flags);
void *mdlsym(void *handle, const char *name);
int mdlclose(void *handle);
const char *mdlerror();

// ---------------------------------------------------------------------------------------------
// Process-wide settings, written only by init_lib (and the two server setters).
struct cdp_rule {
  char *name;
  char *value;
};

extern bool library_is_inited;
extern const char *local_encoding;
extern bool check_chain;
extern bool check_crl;
extern char *CA_FILE;
extern list_t *proto_list;
extern char *tsp_server;
extern char *tsp_server_2012;
extern char *ocsp_server;
extern bool use_profile_timestamp;
extern char *default_password;
extern char *server_encoding;
extern bool use_heapdump;
extern bool debug_mode;
extern char *default_verify_name;
extern int32_t max_tsp_ocsp_diff;
extern bool password_caching;
extern char *proxy_url;
extern char *proxy_login_pwd;
extern bool disable_ocsp_issuer_check;
extern bool verify_use_signing_time;
extern bool disable_cades_crl_using;
extern char *hok_urls;
extern char *hok_login;
extern char *hok_password;
extern char *hok_ca_file;
extern bool verify_use_sha1_id;
extern int32_t max_ocsp_age;
extern bool use_profile_password_encryption;
extern int32_t timeout;
// The bound of one exchange with a server when "common:timeout" is 0 or negative.
inline constexpr long kTransferFallbackTimeout = 30;
// The bound in seconds of one exchange with a server (CRL download, time-stamp, OCSP or repository
// request): "common:timeout" when positive, otherwise kTransferFallbackTimeout, so that a server
// that never answers cannot hold a call for ever.
long transfer_timeout();
// Set by init_lib when the configuration file exists but cannot be parsed (at the line given):
// every key then reads as absent, so every certificate decision refuses for the whole process
// rather than run with the checks switched off. `configuration_path` names the file read.
extern bool configuration_unparsable;
extern long configuration_error_line;
extern const char *configuration_path;
// The entries of section "cdp_forwarding" in file order (owned by the kept configuration object).
extern cdp_rule *cdp_rules;
extern size_t cdp_rules_count;
extern int g_nNID_id_smime_aa_ets_SigCertV2;
extern int g_nNID_id_smime_aa_ets_ArchTsV2;

// ---------------------------------------------------------------------------------------------
// Start-up and configuration.
int init_lib();
const char *mor_get_parameter(const char *file, const char *key);
const char *mor_get_config_dir();
const char *mor_get_default_log_dir();
const char *get_default_log_file();
const char *gost_get_rus_symbols_charset();
// Appends the blank-separated names of |text| to |list| as new malloc strings, in order, and
// returns how many; empty names are skipped. -1 when list or text is null.
int ParseProtocols(list_t *list, const char *text);
int SSF_register_additional_OIDS();
const char *get_curl_svn_info();
const char *get_libiconv_svn_info();

// ---------------------------------------------------------------------------------------------
// Trace file.
#define SSF_PRINTF(f, a) __attribute__((format(printf, f, a)))
inline constexpr size_t kLogLineSize = 102400;

int set_log(const char *path, const char *app_name, int pid_suffix);
const char *get_log_file();  // the chosen trace path, null when none
void log_write(const char *format, ...) SSF_PRINTF(1, 2);
void log_write_nomutex(const char *format, ...) SSF_PRINTF(1, 2);
void delim();
void delim_1();
void log_message(const char *tag, const char *text);
void log_err(const char *format, ...) SSF_PRINTF(1, 2);
void info(const char *format, ...) SSF_PRINTF(1, 2);
void detail_log(const char *tag, const char *file, long line, const char *text);
void dbg(const char *format, ...) SSF_PRINTF(1, 2);
void dbg_print(const char *text, int length, const char *name);
void dbg_hex_dump(const unsigned char *data, int length, const char *label);
int log_write_char_array(const unsigned char *data, int length, const char *label);
void print_veyssl_errors();
void print_veyssl_leaks();
const char *get_time_string();
const char *get_pid_string();
const char *strip_file_name(const char *path);
// A copy of a URL (or of a list of URLs) fit for the trace file: the user-information part of
// every "scheme://user:password@host" is replaced by "***". Empty for null.
std::string url_for_trace(const char *text);

// ---------------------------------------------------------------------------------------------
// Interface helpers.
inline constexpr const char kProductLine[] =
    "Vorn-SSF Server Linux Version 1.15.0.685"
    "; Used Russian cryptography standards: GOST R 34.11-2012, GOST R 34.10-2012, "
    "GOST R 34.11-94, GOST R 34.10-2001, GOST 28147-89";
const char *get_ssf_svn_info();
int check_format(const char *name, int32_t length);
// What a format name asks of a signature.
enum SignatureType : int {
  kSignatureNone = 0,       // BASE64, or a name that is no format
  kSignatureAny = 1,        // PKCS7_ANY: each signature verified as it comes
  kSignaturePkcs7 = 2,      // PKCS7
  kSignatureCadesBes = 3,   // CADES_BES: with the ESS signing-certificate-v2 attribute
  kSignatureCadesXlt1 = 4,  // CADES_XLT1 and PKCS7_CADES: enhanced
};
SignatureType get_signature_type(const char *name, int32_t length);
int check_hash_alg(const char *name, int32_t length);
int check_encr_alg(const char *name, int32_t length);
char *get_sz_string_from_sap_string(const char *pointer, int32_t length);
bool cmp_cstr_sapstr(const char *text, const char *pointer, int32_t length);
int ssf_query_properties(const char *name, int32_t length, unsigned char **out, int32_t *outL);
void lock_mutex();
void release_mutex();

// ---------------------------------------------------------------------------------------------
// Time functions and small utilities.
time_t SSF_UTC_to_local();
time_t ASN1_GENERALIZEDTIME_to_time_t(const ASN1_GENERALIZEDTIME *time);
time_t SSF_ASN1_UTCTIME_get(const ASN1_UTCTIME *time);
time_t ASN1_TIME_to_time_t(const ASN1_TIME *time);
time_t get_gost2001_exp_time();
bool gost2001_expired();
const char *get_timestamp_time(PKCS7_SIGNER_INFO *si);
const char *ASN1_GENERALIZEDTIME_to_string(const ASN1_GENERALIZEDTIME *time);
int is_timestamp_valid(const char *text);
// The moment of a local time written as the 14 digits YYYYMMDDhhmmss at the start of `text`.
enum class LocalTimeText { kOk, kNotDigits, kNoSuchTime };
LocalTimeText local_time_of_digits(const char *text, time_t *moment);
bool is_enhanced_signature(const char *name, int32_t length);
void set_tsp_server(const char *text);
void set_ocsp_server(const char *text);
void set_sig_rcp_res_code(SigRcpSsfInformationList list, uint32_t code);

// ---------------------------------------------------------------------------------------------
// Digest, encode, decode and Base64 (outputs from OPENSSL_malloc).
const EVP_MD *get_EVP_MD_by_alg(int identifier);
const EVP_MD *SSF_EVP_gosthash();
const EVP_MD *SSF_EVP_gosthash_2012_256();
const EVP_MD *SSF_EVP_gosthash_2012_512();
int digest_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                int identifier, int detached);
int encode_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL);
int decode_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL);
// What decode_data hands out, without the copy: the content of a parsed message `p7` read from
// `in` (a view into the message, or `in` itself for signedData and envelopedData), with
// decode_data's codes and trace lines.
int decoded_content(PKCS7 *p7, const unsigned char *in, int32_t inL,
                    const unsigned char **content, int32_t *contentL);
// A parsed PKCS#7 message whose content octets may borrow the bytes of the buffer it was parsed
// from (that buffer must outlive it); the borrowed bytes are given back before the message is
// freed.
struct ParsedPkcs7 {
  vorn::UniquePtr<PKCS7> p7;
  ASN1_OCTET_STRING *borrowed = nullptr;
  ParsedPkcs7() = default;
  ParsedPkcs7(const ParsedPkcs7 &) = delete;
  ParsedPkcs7 &operator=(const ParsedPkcs7 &) = delete;
  ~ParsedPkcs7() { reset(); }
  // Gives the borrowed bytes back and frees the message.
  void reset() {
    if (borrowed != nullptr) {
      borrowed->data = nullptr;
      borrowed->length = 0;
      borrowed = nullptr;
    }
    p7.reset();
  }
};
// d2i_PKCS7 of `in` into *out (null on failure, with the toolkit's errors). DER data, and DER
// signedData whose content is a primitive octet string, are parsed without copying the content.
void parse_pkcs7_in_place(const unsigned char *in, int32_t inL, ParsedPkcs7 *out);
// decode_data as a view: parses `in` where it lies into *holder; the content is valid while both
// *holder and `in` are.
int decode_data_view(const unsigned char *in, int32_t inL, ParsedPkcs7 *holder,
                     const unsigned char **content, int32_t *contentL);
// True when encode_data hands `in` on unchanged: DER signedData or envelopedData.
bool encoded_as_is(const unsigned char *in, int32_t inL);
// DER PKCS#7 data, or envelopedData, whose content (the encrypted content of envelopedData) is
// written by the caller: the frame of `der`, which has an empty content, regrown for a content
// of `length` bytes. `der` must outlive the frame.
struct Pkcs7Frame {
  ssf::der::Element path[5];
  size_t depth = 0;
  ssf::der::Regrown layout;  // layout.total bytes in all, the content at layout.head
};
// False for any other layout of `der`, or a content that is not empty.
bool pkcs7_frame(const unsigned char *der, long derL, size_t length, Pkcs7Frame *frame);
// Writes the frame into `out` (frame.layout.total bytes), all but the content.
void write_pkcs7_frame(const Pkcs7Frame &frame, unsigned char *out);
int base64_enc_dec(int direction, unsigned char **out, int32_t *outL, const unsigned char *in,
                   int32_t inL, int flag);
int base64_encode(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  int flag);
int base64_decode(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  int flag);

// ---------------------------------------------------------------------------------------------
// CAdES revocation references and values. Each record owns what it points to; an absent OPTIONAL
// field is null. OCSP_IDENTIFIER and CRL_OCSP_REF occur only inside other types.
struct CRL_IDENTIFIER {
  X509_NAME *crlIssuer;
  ASN1_TIME *crlIssuedTime;  // UTCTime, or GeneralizedTime as the CRL carries it past 2049
  ASN1_INTEGER *crlNumber;  // OPTIONAL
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

// ---------------------------------------------------------------------------------------------
// Private address book: a directory of certificate files (DER, PEM or bare Base64).

// The certificates of every readable certificate file of the directory, in directory order; the
// caller frees the stack and its certificates. Empty when none is usable, null when the directory
// cannot be opened.
STACK_OF(X509) *load_certs_from_pab(const char *dir);
STACK_OF(X509) *load_certs_from_pab_veyssl(const char *dir);
// d2i_X509 of the DER at `der` (at most `length` bytes): the certificate with a reference for the
// caller, null when it does not decode. The certificates of the last few distinct DER elements
// are kept, so that the same bytes give the same object again; it must not be changed.
X509 *decode_certificate(const unsigned char *der, long length);

// A new store (written to *store also on failure, caller frees) with a file lookup that has loaded
// the PEM file name (nameL bytes, at most 4096). 1 on success, -1 on failure.
int LoadCertificatesFromPAB(X509_STORE **store, const char *name, int nameL);

// ---------------------------------------------------------------------------------------------
// Signature verification and its result records.

// Builds one result record (released with SsfDELSigRcpSsfInfo): the certificate's id (or the
// placeholder without one), the signing-time and serial texts separated by a NUL as profile, the
// certificate's DER as password, `result` as uResult. Every counted field carries a NUL after its
// length. *record is set right after allocation. 0, or 6 when memory or the encoding fails.
int set_profile_data(int enhanced, SigRcpSsfInformation **record, PKCS7_SIGNER_INFO *si,
                     X509 *cert, uint32_t result);
// 0 when the certificate chains to the address-book certificates at `when` (-1: now) and, with CRL
// checking configured, is not revoked; 100 expired; 22 otherwise.
int GetCertificateTrustedStatus(X509 *cert, STACK_OF(X509) *pab_certs, time_t when);
// One entry per SignerInfo: its certificate from `certs`, then (unless flags holds
// PKCS7_NOINTERN) from the message; null entries where neither has it. Entries are borrowed: free
// the stack with sk_X509_free. Null when p7 is not signedData or has no SignerInfo.
STACK_OF(X509) *SSF_PKCS7_get0_signers(PKCS7 *p7, STACK_OF(X509) *certs, int flags);
// The signer's certificate from its certValues attribute (a new reference), or null.
X509 *ssf_GetSubjectCertificateFromAttrs(PKCS7_SIGNER_INFO *si);
// The toolkit's signature check over the digest chain: 1 valid, 0 or less invalid.
int SSF_PKCS7_signatureVerify(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert);
// Verification of an enhanced signer: 0, or the record result to report.
int VerifyEnhancedSignature(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si, STACK_OF(X509) *pab_certs);
// 1 when a certificate repository is configured.
int hok_is_specified();

// Signing-certificate attributes and enhancement attributes of a SignerInfo.
// 1 when si carries a signing-certificate attribute and the revocation and certificate values and
// references (and, unless values_only, both time stamps).
int ssf_signature_is_enhanced(PKCS7_SIGNER_INFO *si, int values_only);
// 1 when si has a SigningCertificateV2 signed attribute.
int ess_signing_cert_present(PKCS7_SIGNER_INFO *si);
// 1 when the signing-certificate attributes of si name the certificate (first entry of each).
int check_ess_signing_cert(PKCS7_SIGNER_INFO *si, X509 *cert);
// 1 when the certificate matches the OTHERCERTID (hash, and issuer and serial when present).
int certid_and_cert_match(const OTHERCERTID *id, X509 *cert);
// 0 when the first directory name and the serial of ias equal issuer and serial, else -1.
int ssf_ISSUER_SERIAL_cmp(const ISSUER_SERIAL *ias, X509_NAME *issuer, const ASN1_INTEGER *serial);

// The archive time-stamp tokens of si (PKCS7 objects) in ascending order of their generation
// time; free with free_arch_timestamps. Empty without any; null when one cannot be read.
list_t *get_arch_timestamps(PKCS7_SIGNER_INFO *si);
void free_arch_timestamps(list_t *list);
// The content bytes of an integer as blank-separated lower-case pairs (empty for a missing or
// empty integer).
std::string ASN1_INTEGER_to_string(const ASN1_INTEGER *value);

// ---------------------------------------------------------------------------------------------
// Workers behind the signing, verification, enveloping and enhancement entry points.
int ssf_sign_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  unsigned char inc_certs, unsigned char detached, SigRcpSsfInformationList signers,
                  SignatureType signature_type);
int add_sign_data(unsigned char **out, int32_t *outL, const unsigned char *signed_data,
                  int32_t signed_dataL, const unsigned char *content, int32_t contentL,
                  unsigned char inc_certs, SigRcpSsfInformation *signer,
                  SignatureType signature_type);
int ssf_verify_data(unsigned char **out, int32_t *outL, const unsigned char *content,
                    int32_t contentL, const unsigned char *signed_data, int32_t signed_dataL,
                    unsigned char use_certs, const char *pab, int32_t pabL,
                    const char *pab_password, int32_t pab_passwordL,
                    SigRcpSsfInformationList *results, SignatureType signature_type);
int envelope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  const char *pab, int32_t pabL, const char *pab_password, int32_t pab_passwordL,
                  SigRcpSsfInformationList recipients, SignatureType signature_type);
int develope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  SigRcpSsfInformation *recipient, SignatureType signature_type);
int ssf_enhance_signatures(const char *pab, int32_t pabL, const unsigned char *signed_data,
                           int32_t signed_dataL, const unsigned char *content, int32_t contentL,
                           SigRcpSsfInformationList *results, unsigned char **out, int32_t *outL);

#endif  // VORN_SSF_INTERNAL_H
