// X.509v3 extensions of Russian qualified certificates: the identification kind of the holder,
// the holder's and the issuer's signature tools, and S/MIME capabilities placed in a certificate.
#ifndef VORN_TOOLKIT_RUSSIAN_EXTENSIONS_H
#define VORN_TOOLKIT_RUSSIAN_EXTENSIONS_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

// issuerSignTool's value: a SEQUENCE OF UTF8String holding exactly four strings, in the order
// "signTool", "cATool", "signToolCert", "cAToolCert".
typedef STACK_OF(ASN1_UTF8STRING) SIGN_TOOL_DESCR;
DECLARE_ASN1_FUNCTIONS(SIGN_TOOL_DESCR)

// Registers the extension methods that the toolkit does not have yet (S/MIME capabilities and
// identificationKind on stock OpenSSL 3.0, whose own subjectSignTool and issuerSignTool methods
// are always found first). Once per process; returns 1, or 0 when a method could not be added.
int vey_add_russian_extensions(void);

// A new NUL-terminated copy of |length| bytes (OPENSSL_free); null when |bytes| is null, the
// length is below 1 or memory runs out.
char *copy_str(const unsigned char *bytes, int length);

// issuerSignTool from name=value pairs: each of the four names exactly once, in any order, each
// with a non-empty value; every string lands in its name's slot. Null with an error otherwise.
SIGN_TOOL_DESCR *v2i_SIGN_TOOL_DESCR(const X509V3_EXT_METHOD *method, X509V3_CTX *ctx,
                                     STACK_OF(CONF_VALUE) *values);
// One unnamed value per string, in sequence order.
STACK_OF(CONF_VALUE) *i2v_SIGN_TOOL_DESCR(const X509V3_EXT_METHOD *method, SIGN_TOOL_DESCR *descr,
                                          STACK_OF(CONF_VALUE) *values);

// S/MIME capabilities from value names (short name, long name or dotted identifier), each an
// algorithm identifier without parameters; null with an error for an unknown name.
X509_ALGORS *v2i_SMIME_CAPS(const X509V3_EXT_METHOD *method, X509V3_CTX *ctx,
                            STACK_OF(CONF_VALUE) *values);
// One unnamed value per capability: "<long name or dotted form> (<dotted form>)".
STACK_OF(CONF_VALUE) *i2v_SMIME_CAPS(const X509V3_EXT_METHOD *method, X509_ALGORS *caps,
                                     STACK_OF(CONF_VALUE) *values);

// identificationKind from one of "personal", "remote_cert", "remote_passport", "remote_system"
// (values 0 to 3); null without an error for any other text.
ASN1_INTEGER *r2i_idkind(const X509V3_EXT_METHOD *method, X509V3_CTX *ctx, const char *text);
// Prints the kind's name (or "<Unknown:N>") right-aligned in a field twice |indent| wide; 1.
int i2r_idkind(const X509V3_EXT_METHOD *method, ASN1_INTEGER *kind, BIO *out, int indent);

#ifdef __cplusplus
}
#endif

#endif  // VORN_TOOLKIT_RUSSIAN_EXTENSIONS_H
