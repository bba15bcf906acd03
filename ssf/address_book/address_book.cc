// The private address book: every regular file of one directory holds one certificate, as DER,
// PEM or bare Base64 of the DER. Also the CA store that co-signing loads from one PEM file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/owner.h"
#include "base/regular_file.h"
#include "ssf/address_book/address_book.h"
#include "ssf/config/trace.h"
#include "ssf/pkcs7/pkcs7.h"

namespace {

constexpr size_t kMaxPath = 4096;

// Bare Base64 of a DER certificate, read as PEM between the certificate header and footer.
X509 *read_bare_base64(FILE *f) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) pem.append(chunk, n);
  if (std::ferror(f)) return nullptr;
  if (pem.back() != '\n') pem += '\n';
  pem += "-----END CERTIFICATE-----\n";
  vorn::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return PEM_read_bio_X509(bio.get(), nullptr, vey_no_pass_phrase, nullptr);
}

// One certificate file, recognised by its first byte; null (with an error entry) when unusable.
X509 *load_cert_from_file(const char *path) {
  static const char fn[] = "load_cert_from_file";
  // Opened as a regular file only: an entry replaced by a FIFO since the scan looked at it is
  // refused, not waited on.
  const int fd = vey_open_regular_file(path);
  vorn::UniquePtr<FILE> f(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
  if (!f && fd >= 0) ::close(fd);
  if (!f) {
    log_err("%s() 1 : failed to open file '%s'", fn, path);
    return nullptr;
  }
  int first = std::fgetc(f.get());
  if (first == EOF) {
    log_err("%s() 2 : failed to read first byte from '%s'", fn, path);
    return nullptr;
  }
  std::rewind(f.get());

  X509 *cert = nullptr;
  switch (first) {
    case 0x30:
      cert = d2i_X509_fp(f.get(), nullptr);
      break;
    case '-':
      cert = PEM_read_X509(f.get(), nullptr, vey_no_pass_phrase, nullptr);
      break;
    case 'M':
      cert = read_bare_base64(f.get());
      break;
    default:
      log_err("%s() 3 : unknown file format '%s', first byte = 0x%x", fn, path, first);
      return nullptr;
  }
  if (cert == nullptr) {
    log_err("%s() 4 : failed to load certificate from file '%s'", fn, path);
    print_veyssl_errors();
  }
  return cert;
}

// The whole of a small file in one buffer; false when it cannot be read or is larger.
bool read_small_file(const char *path, std::vector<unsigned char> *out) {
  constexpr size_t kLargest = 64 * 1024;
  int fd = vey_open_regular_file(path);
  if (fd < 0) return false;
  out->clear();
  unsigned char chunk[4096];
  bool ok = false;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      ok = true;
      break;
    }
    out->insert(out->end(), chunk, chunk + n);
    if (out->size() > kLargest) break;
  }
  ::close(fd);
  return ok;
}

bool is_base64_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '+' || ch == '/' || ch == '=';
}

// Takes one line off the front of `text`: its characters without the line end ("\n" or "\r\n").
// False when no line end follows.
bool take_line(std::string_view *text, std::string_view *line) {
  size_t end = text->find('\n');
  if (end == std::string_view::npos) return false;
  *line = text->substr(0, end);
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  text->remove_prefix(end + 1);
  return true;
}

// The DER of a certificate file in the plain PEM layout: the certificate header line first, lines
// of 64 Base64 characters (the last one shorter or as long), the footer line. Anything else
// (blank lines, headers, other line lengths, other text before the header) gives false and is
// left to the toolkit's PEM reader.
bool plain_pem_der(std::string_view text, std::vector<unsigned char> *der) {
  std::string_view line;
  if (!take_line(&text, &line) || line != "-----BEGIN CERTIFICATE-----") return false;
  std::string base64;
  bool last = false;
  for (;;) {
    if (!take_line(&text, &line)) return false;
    if (line == "-----END CERTIFICATE-----") break;
    if (last || line.empty() || line.size() > 64) return false;
    if (line.size() < 64) last = true;
    for (char ch : line) {
      if (!is_base64_char(ch)) return false;
    }
    base64.append(line);
  }
  size_t padding = 0;
  while (padding < base64.size() && base64[base64.size() - 1 - padding] == '=') ++padding;
  if (base64.empty() || base64.size() % 4 != 0 || padding > 2 ||
      base64.find('=') != base64.size() - padding)
    return false;
  der->resize(base64.size() / 4 * 3);
  int n = EVP_DecodeBlock(der->data(), reinterpret_cast<const unsigned char *>(base64.data()),
                          static_cast<int>(base64.size()));
  if (n < 0 || static_cast<size_t>(n) < padding) return false;
  der->resize(static_cast<size_t>(n) - padding);
  return true;
}

// The certificate of a DER or plain PEM file read in one go, or null (without an error entry or a
// trace line) whenever load_cert_from_file has to read it the general way.
X509 *load_plain_cert(const char *path) {
  std::vector<unsigned char> bytes;
  if (!read_small_file(path, &bytes) || bytes.empty()) return nullptr;
  X509 *cert = nullptr;
  ERR_set_mark();
  if (bytes[0] == 0x30) {
    cert = decode_certificate(bytes.data(), static_cast<long>(bytes.size()));
  } else if (bytes[0] == '-') {
    std::vector<unsigned char> der;
    if (plain_pem_der(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                      &der))
      cert = decode_certificate(der.data(), static_cast<long>(der.size()));
  }
  ERR_pop_to_mark();
  return cert;
}

}  // namespace

STACK_OF(X509) *load_certs_from_pab_veyssl(const char *dir) {
  static const char fn[] = "load_certs_from_pab_veyssl";
  if (dir == nullptr) {
    log_err("%s() : no directory given", fn);
    return nullptr;
  }
  STACK_OF(X509) *certs = sk_X509_new_null();
  if (certs == nullptr) {
    log_err("%s() : sk_X509_new_null() failed", fn);
    return nullptr;
  }
  vorn::UniquePtr<DIR> d(opendir(dir));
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
    if (stat(path.c_str(), &st) != 0) {
      log_write("%s() :  stat( '%s' ) failed", fn, path.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    log_write("%s() : '%s'", fn, entry->d_name);
    vorn::UniquePtr<X509> cert(load_plain_cert(path.c_str()));
    if (!cert) cert.reset(load_cert_from_file(path.c_str()));
    if (!cert) continue;
    if (!sk_X509_push(certs, cert.get())) {
      log_err("%s() : sk_X509_push() failed", fn);
      continue;
    }
    cert.release();
  }
  return certs;
}

STACK_OF(X509) *load_certs_from_pab(const char *dir) { return load_certs_from_pab_veyssl(dir); }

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
  if (vey_X509_LOOKUP_load_file(lookup, file.c_str(), X509_FILETYPE_PEM) <= 0) {
    log_err("%s() 4 : X509_LOOKUP_load_file() failed", fn);
    print_veyssl_errors();
    return -1;
  }
  return 1;
}
