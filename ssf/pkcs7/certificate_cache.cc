// Decoded certificates by their DER bytes. The address book and the messages bring the same few
// certificates on every call; decoding one (its public key and names) costs more than reading it.
// Files and messages are still read on every call: only the step from the exact DER bytes to the
// certificate object is remembered, and the same bytes always decode to the same certificate.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "ssf/pkcs7/der_walk.h"
#include "ssf/pkcs7/pkcs7.h"

namespace {

constexpr size_t kSlots = 32;
constexpr long kLargestKept = 16 * 1024;

struct Slot {
  std::vector<unsigned char> der;
  X509 *cert = nullptr;
  uint64_t last_use = 0;
};

struct Cache {
  std::mutex lock;
  Slot slots[kSlots];
  uint64_t clock = 0;
};

// Made on first use and never destroyed: the certificates it holds must not be freed by exit
// handlers that run after the toolkit's own clean-up.
Cache &cache() {
  static Cache *kept = new Cache;
  return *kept;
}

// The size (header and body) of the definite-length DER element at `der`, 0 when there is none
// within `length` bytes.
long element_size(const unsigned char *der, long length) {
  const unsigned char *p = der;
  ssf::der::Element e;
  return ssf::der::next_element(&p, der + length, &e, false) ? static_cast<long>(e.end() - der) : 0;
}

}  // namespace

X509 *decode_certificate(const unsigned char *der, long length) {
  if (der == nullptr || length <= 0) return nullptr;
  ERR_set_mark();
  const long size = element_size(der, length);
  ERR_pop_to_mark();
  const bool keep = size > 0 && size <= kLargestKept;
  Cache &c = cache();
  if (keep) {
    std::lock_guard<std::mutex> hold(c.lock);
    for (Slot &s : c.slots) {
      if (s.cert != nullptr && s.der.size() == static_cast<size_t>(size) &&
          std::memcmp(s.der.data(), der, static_cast<size_t>(size)) == 0) {
        s.last_use = ++c.clock;
        X509_up_ref(s.cert);
        return s.cert;
      }
    }
  }
  const unsigned char *p = der;
  X509 *cert = d2i_X509(nullptr, &p, length);
  // Only a certificate that took exactly the element and whose key the engines could read is
  // kept: a key read before they were registered would stay unreadable.
  if (cert == nullptr || !keep || p != der + size) return cert;
  ERR_set_mark();
  const bool key_read = X509_get0_pubkey(cert) != nullptr;
  ERR_pop_to_mark();
  if (!key_read) return cert;
  std::lock_guard<std::mutex> hold(c.lock);
  Slot *victim = &c.slots[0];
  for (Slot &s : c.slots) {
    if (s.cert != nullptr && s.der.size() == static_cast<size_t>(size) &&
        std::memcmp(s.der.data(), der, static_cast<size_t>(size)) == 0)
      return cert;  // another thread kept the same bytes meanwhile
    if (s.cert == nullptr || s.last_use < victim->last_use) victim = &s;
  }
  X509_free(victim->cert);
  victim->der.assign(der, der + size);
  victim->cert = cert;
  victim->last_use = ++c.clock;
  X509_up_ref(cert);
  return cert;
}
