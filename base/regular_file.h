// Reading files by path without ever blocking on one: every file the system reads by name (its
// configuration, certificates, keys, containers, token modules, CA files, address-book entries)
// is opened here, so that a FIFO, a device or a directory in its place is refused at once.
#ifndef VORN_BASE_REGULAR_FILE_H
#define VORN_BASE_REGULAR_FILE_H

#include <openssl/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens |path| for reading when it names a regular file (symbolic links followed). A FIFO, a
// device, a socket or a directory is refused at once, without blocking and without a read from
// it; the type is judged on the file actually opened. Returns a close-on-exec descriptor in
// blocking mode, which the caller closes, or -1 with errno set (EISDIR for a directory, EINVAL for
// any other file that is not regular).
int vey_open_regular_file(const char *path);

// A read BIO over vey_open_regular_file(path): what BIO_new_file(path, "rb") gives for a regular
// file. Null otherwise, with the errors BIO_new_file leaves for a file it cannot open, or with
// "not a regular file" of our library.
BIO *vey_BIO_new_regular_file(const char *path);

// X509_LOOKUP_load_file over vey_BIO_new_regular_file: X509_FILETYPE_PEM adds every certificate
// and CRL of the file to the lookup's store, X509_FILETYPE_ASN1 its one DER certificate. 1, or 0
// with an error on the queue.
int vey_X509_LOOKUP_load_file(X509_LOOKUP *lookup, const char *path, int type);

// The pass-phrase callback for the toolkit's PEM readers of certificates, CRLs and other data that
// needs none: it gives no pass phrase (-1), so a block with an encryption header fails to read
// instead of making the toolkit prompt on the process's terminal and wait for an answer.
int vey_no_pass_phrase(char *buf, int size, int rwflag, void *u);

#ifdef __cplusplus
}
#endif

#endif  // VORN_BASE_REGULAR_FILE_H
