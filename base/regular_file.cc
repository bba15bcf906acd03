// Reading files by path without ever blocking on one.
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/errors.h"
#include "base/owner.h"

namespace {

// The open itself; *not_regular tells a file of another type from a failed open.
int open_regular(const char *path, bool *not_regular) {
  *not_regular = false;
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // A look first, so that a device never sees an open at all.
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    *not_regular = true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // O_NONBLOCK: should the name have become a FIFO since the look, the open returns at once.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The file actually opened is what counts.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    *not_regular = true;
    errno = dir ? EISDIR : EINVAL;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

int vey_open_regular_file(const char *path) {
  bool not_regular = false;
  return open_regular(path, &not_regular);
}

BIO *vey_BIO_new_regular_file(const char *path) {
  bool not_regular = false;
  const int fd = open_regular(path, &not_regular);
  if (fd < 0) {
    const int e = errno;
    if (not_regular) {
      VEYerr(VEY_F_OPEN_REGULAR_FILE, VEY_R_NOT_A_REGULAR_FILE);
      ERR_add_error_data(2, "file=", path);
    } else {
      // The errors BIO_new_file leaves for a file it cannot open.
      ERR_raise_data(ERR_LIB_SYS, e, "calling open(%s)", path != nullptr ? path : "");
      ERR_raise(ERR_LIB_BIO, e == ENOENT || e == ENXIO ? BIO_R_NO_SUCH_FILE : ERR_R_SYS_LIB);
    }
    errno = e;
    return nullptr;
  }
  FILE *f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int e = errno;
    ::close(fd);
    ERR_raise_data(ERR_LIB_SYS, e, "calling fdopen(%s)", path);
    ERR_raise(ERR_LIB_BIO, ERR_R_SYS_LIB);
    return nullptr;
  }
  BIO *bio = BIO_new_fp(f, BIO_CLOSE);
  if (bio == nullptr) std::fclose(f);
  return bio;
}

int vey_X509_LOOKUP_load_file(X509_LOOKUP *lookup, const char *path, int type) {
  X509_STORE *store = lookup != nullptr ? X509_LOOKUP_get_store(lookup) : nullptr;
  if (store == nullptr || path == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (type != X509_FILETYPE_PEM && type != X509_FILETYPE_ASN1) {
    ERR_raise(ERR_LIB_X509, X509_R_BAD_X509_FILETYPE);
    return 0;
  }
  vorn::UniquePtr<BIO> in(vey_BIO_new_regular_file(path));
  if (!in) return 0;
  if (type == X509_FILETYPE_ASN1) {
    vorn::UniquePtr<X509> cert(d2i_X509_bio(in.get(), nullptr));
    if (!cert) {
      ERR_raise(ERR_LIB_X509, ERR_R_ASN1_LIB);
      return 0;
    }
    return X509_STORE_add_cert(store, cert.get()) == 1 ? 1 : 0;
  }
  // PEM: every certificate and CRL of the file, as the toolkit's file lookup loads them.
  STACK_OF(X509_INFO) *infos =
      PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, const_cast<char *>(""));
  if (infos == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_PEM_LIB);
    return 0;
  }
  int count = 0;
  bool added = true;
  for (int i = 0; added && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO *info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      added = X509_STORE_add_cert(store, info->x509) == 1;
      if (added) ++count;
    }
    if (added && info->crl != nullptr) {
      added = X509_STORE_add_crl(store, info->crl) == 1;
      if (added) ++count;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (count == 0 && added) ERR_raise(ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
  return count > 0 ? 1 : 0;
}

int vey_no_pass_phrase(char *, int, int, void *) { return -1; }
