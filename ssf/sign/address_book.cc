// The private address book: every regular file of one directory holds one certificate, as DER,
// PEM or bare Base64 of the DER. Also the CA store that co-signing loads from one PEM file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "ssf/internal.h"

namespace {

// Longest path accepted: directory entries whose joined path is longer are skipped, and
// LoadCertificatesFromPAB refuses a longer name length.
constexpr size_t kMaxPath = 4096;

// Deleters so the unique_ptr aliases below close or free their handle on every early return.
struct FileClose {
  void operator()(FILE *f) const { std::fclose(f); }
};
struct DirClose {
  void operator()(DIR *d) const { closedir(d); }
};
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;
using DirPtr = std::unique_ptr<DIR, DirClose>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Bare Base64 of a DER certificate, read as PEM between the certificate header and footer.
X509 *read_bare_base64(FILE *f) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) pem.append(chunk, n);
  if (std::ferror(f)) return nullptr;
  // The string always holds the header, so back() is defined; a file ending without a newline,
  // such as "MIIB...==", gets one so the footer starts its own line.
  if (pem.back() != '\n') pem += '\n';
  pem += "-----END CERTIFICATE-----\n";
  ssf::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
}

// One certificate file, recognised by its first byte; null (with an error entry) when unusable.
X509 *load_cert_from_file(const char *path) {
  static const char fn[] = "load_cert_from_file";
  FilePtr f(std::fopen(path, "rb"));
  if (!f) {
    log_err("%s() 1 : failed to open file '%s'", fn, path);
    return nullptr;
  }
  // EOF here means an empty file or a read error; either way there is no certificate.
  int first = std::fgetc(f.get());
  if (first == EOF) {
    log_err("%s() 2 : failed to read first byte from '%s'", fn, path);
    return nullptr;
  }
  // Rewinding gives the chosen reader the whole file, first byte included.
  std::rewind(f.get());

  X509 *cert = nullptr;
  switch (first) {
    // A DER certificate starts with the SEQUENCE tag 0x30; its Base64 therefore starts with 'M',
    // and PEM starts with "-----".
    case 0x30:
      cert = d2i_X509_fp(f.get(), nullptr);
      break;
    case '-':
      cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr);
      break;
    case 'M':
      cert = read_bare_base64(f.get());
      break;
    default:
      log_err("%s() 3 : unknown file format '%s', first byte = 0x%x", fn, path, first);
      return nullptr;
  }
  // Every failure after the format choice ends here, so the file gets a single error entry plus
  // the toolkit's queued errors.
  if (cert == nullptr) {
    log_err("%s() 4 : failed to load certificate from file '%s'", fn, path);
    print_veyssl_errors();
  }
  return cert;
}

}  // namespace

STACK_OF(X509) *load_certs_from_pab_veyssl(const char *dir) {
  static const char fn[] = "load_certs_from_pab_veyssl";
  if (dir == nullptr) {
    log_err("%s() : no directory given", fn);
    return nullptr;
  }
  // The stack is returned even when empty; only a missing directory, a failed allocation or a
  // failed opendir give null.
  STACK_OF(X509) *certs = sk_X509_new_null();
  if (certs == nullptr) {
    log_err("%s() : sk_X509_new_null() failed", fn);
    return nullptr;
  }
  DirPtr d(opendir(dir));
  if (!d) {
    log_err("%s() : opendir( '%s' ) failed, errno = %d", fn, dir, errno);
    sk_X509_free(certs);
    return nullptr;
  }

  std::string path;
  while (const dirent *entry = readdir(d.get())) {
    path.assign(dir).append("/").append(entry->d_name);
    if (path.size() > kMaxPath) {
      log_write("%s() : path of '%s' is longer than %zu characters, skipped", fn, entry->d_name,
                kMaxPath);
      continue;
    }
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is loaded, while "." and ".." fail
    // the S_ISREG test.
    if (stat(path.c_str(), &st) != 0) {
      log_write("%s() :  stat( '%s' ) failed", fn, path.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    log_write("%s() : '%s'", fn, entry->d_name);
    X509Ptr cert(load_cert_from_file(path.c_str()));
    if (!cert) continue;
    // On a failed push the X509Ptr still owns the certificate and frees it; ownership passes to
    // the stack only by the release below.
    if (!sk_X509_push(certs, cert.get())) {
      log_err("%s() : sk_X509_push() failed", fn);
      continue;
    }
    cert.release();
  }
  return certs;
}

STACK_OF(X509) *load_certs_from_pab(const char *dir) { return load_certs_from_pab_veyssl(dir); }

// Returns 1 with *store filled from one PEM file, or -1; *store is cleared first so the caller
// sees null when no store was made.
int LoadCertificatesFromPAB(X509_STORE **store, const char *name, int nameL) {
  static const char fn[] = "LoadCertificatesFromPAB";
  if (store == nullptr) {
    log_err("%s() 1 : no store address", fn);
    return -1;
  }
  *store = nullptr;
  // A longer name would be cut and could name another file: refuse it.
  if (name == nullptr || nameL <= 0 || static_cast<size_t>(nameL) > kMaxPath) {
    log_err("%s() 1 : invalid file name, length = %d", fn, nameL);
    return -1;
  }
  // strnlen stops at the first NUL inside nameL bytes: a name "ab\0cd" with nameL 5 opens "ab".
  std::string file(name, strnlen(name, static_cast<size_t>(nameL)));

  *store = X509_STORE_new();
  if (*store == nullptr) {
    log_err("%s() 2 : X509_STORE_new() failed", fn);
    print_veyssl_errors();
    return -1;
  }
  X509_LOOKUP *lookup = X509_STORE_add_lookup(*store, X509_LOOKUP_file());
  if (lookup == nullptr) {
    log_err("%s() 3 : X509_STORE_add_lookup() failed", fn);
    print_veyssl_errors();
    return -1;
  }
  if (X509_LOOKUP_load_file(lookup, file.c_str(), X509_FILETYPE_PEM) <= 0) {
    log_err("%s() 4 : X509_LOOKUP_load_file() failed", fn);
    print_veyssl_errors();
    return -1;
  }
  return 1;
}
