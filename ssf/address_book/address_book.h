// The private address book: a directory whose regular files each hold one certificate, as DER,
// PEM or bare Base64 of the DER; and the CA store co-signing loads from one PEM file.
#ifndef VORN_SSF_ADDRESS_BOOK_ADDRESS_BOOK_H
#define VORN_SSF_ADDRESS_BOOK_ADDRESS_BOOK_H

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// The certificates of every readable certificate file of the directory, in directory order; the
// caller frees the stack and its certificates. Empty when none is usable, null when the directory
// cannot be opened. load_certs_from_pab is the same reader under its other name.
STACK_OF(X509) *load_certs_from_pab(const char *dir);
STACK_OF(X509) *load_certs_from_pab_veyssl(const char *dir);

// A new store (written to *store also on failure, caller frees) with a file lookup that has loaded
// the PEM file name (nameL bytes, at most 4096). 1 on success, -1 on failure.
int LoadCertificatesFromPAB(X509_STORE **store, const char *name, int nameL);

#endif  // VORN_SSF_ADDRESS_BOOK_ADDRESS_BOOK_H
