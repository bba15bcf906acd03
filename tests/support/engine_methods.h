// The key methods an engine serves, as the tests reach them.
#ifndef VORN_TESTS_SUPPORT_ENGINE_METHODS_H
#define VORN_TESTS_SUPPORT_ENGINE_METHODS_H

#include <openssl/engine.h>
#include <openssl/evp.h>

namespace vorn::test {

using SignFn = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);

// The sign operation of the key method the toolkit runs for every key of a type (null when no
// engine serves the type).
inline SignFn method_sign(int key_nid) {
  ENGINE *e = ENGINE_get_pkey_meth_engine(key_nid);
  const EVP_PKEY_METHOD *pmeth = e != nullptr ? ENGINE_get_pkey_meth(e, key_nid) : nullptr;
  if (e != nullptr) ENGINE_finish(e);
  int (*init)(EVP_PKEY_CTX *) = nullptr;
  SignFn sign = nullptr;
  if (pmeth != nullptr) EVP_PKEY_meth_get_sign(pmeth, &init, &sign);
  return sign;
}

}  // namespace vorn::test

#endif
