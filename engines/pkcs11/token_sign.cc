// The token sign path: every signature made with a key on a token, for the "pkcs11" engine's keys
// and the provider's "token=" keys alike. GOST R 34.10 keys sign through p11_gost_sign, which the
// "gost" engine's sign operation reaches through the key's own sign hook and the engine's key
// method calls directly; RSA keys sign (and decrypt) through the token RSA method. The token gets
// the digest or the DigestInfo as the toolkit hands it over, with CKM_GOSTR3410,
// CKM_GOSTR3410_512 or CKM_RSA_PKCS, and its answer is the result.
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/internal.h"

namespace {

void report(const P11Key *key, P11Operation operation, P11Step step, CK_RV rv, size_t have = 0,
            size_t want = 0, int padding = 0) {
  key->owner->report(P11Failure{operation, step, rv, have, want, padding});
}

// One private-key operation on the token: C_SignInit and C_Sign, or C_DecryptInit and C_Decrypt,
// with `mechanism` (no parameter) over `in` into `out`, which has room for *out_len bytes. CKR_OK
// with *out_len, or the failure told to the key's owner (a length above the room included).
bool run_on_token(const P11Key *key, P11Operation operation, CK_MECHANISM_TYPE mechanism,
                  const unsigned char *in, size_t in_len, unsigned char *out, CK_ULONG *out_len) {
  CK_FUNCTION_LIST *f = key->module->funcs;
  const bool sign = operation != P11Operation::kRsaDecrypt;
  CK_MECHANISM mech{mechanism, nullptr, 0};
  CK_RV rv = sign ? f->C_SignInit(key->session, &mech, key->private_key)
                  : f->C_DecryptInit(key->session, &mech, key->private_key);
  if (rv != CKR_OK) {
    report(key, operation, P11Step::kInit, rv);
    return false;
  }
  const CK_ULONG room = *out_len;
  auto *data = const_cast<unsigned char *>(in);
  rv = sign ? f->C_Sign(key->session, data, static_cast<CK_ULONG>(in_len), out, out_len)
            : f->C_Decrypt(key->session, data, static_cast<CK_ULONG>(in_len), out, out_len);
  if (rv != CKR_OK) {
    report(key, operation, P11Step::kCall, rv);
    return false;
  }
  if (*out_len > room) {
    report(key, operation, P11Step::kLength, rv, *out_len, room);
    return false;
  }
  return true;
}

// ---- RSA ----

// One CKM_RSA_PKCS private-key operation of an RSA token key: signing (the toolkit's private
// encryption of a DigestInfo) or decryption, into the toolkit's buffer of the modulus size.
int rsa_on_token(P11Operation operation, int flen, const unsigned char *from, unsigned char *to,
                 RSA *rsa, int padding) {
  auto *key = static_cast<const P11Key *>(RSA_get_ex_data(rsa, p11_rsa_index()));
  if (key == nullptr || flen < 0) return -1;
  // CKM_RSA_PKCS pads as PKCS #1 v1.5 and nothing else.
  if (padding != RSA_PKCS1_PADDING) {
    report(key, operation, P11Step::kArguments, CKR_OK, 0, 0, padding);
    return -1;
  }
  CK_ULONG len = static_cast<CK_ULONG>(RSA_size(rsa));
  if (!run_on_token(key, operation, CKM_RSA_PKCS, from, static_cast<size_t>(flen), to, &len))
    return -1;
  return static_cast<int>(len);
}

int rsa_sign(int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding) {
  return rsa_on_token(P11Operation::kRsaSign, flen, from, to, rsa, padding);
}

int rsa_decrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding) {
  return rsa_on_token(P11Operation::kRsaDecrypt, flen, from, to, rsa, padding);
}

int rsa_finish(RSA *rsa) {
  p11_key_release(static_cast<P11Key *>(RSA_get_ex_data(rsa, p11_rsa_index())));
  RSA_set_ex_data(rsa, p11_rsa_index(), nullptr);
  auto finish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL());
  return finish != nullptr ? finish(rsa) : 1;
}

RSA_METHOD *make_rsa_method() {
  if (p11_rsa_index() < 0) return nullptr;
  RSA_METHOD *m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
  if (m == nullptr) return nullptr;
  RSA_meth_set1_name(m, "PKCS#11 RSA method");
  RSA_meth_set_priv_enc(m, rsa_sign);
  RSA_meth_set_priv_dec(m, rsa_decrypt);
  RSA_meth_set_finish(m, rsa_finish);
  return m;
}

}  // namespace

int p11_gost_sign(const P11Key *key, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                  size_t tbslen) {
  if (key == nullptr || siglen == nullptr) return -1;
  const bool is512 = static_cast<int>(key->key_algorithm) == gost_key_nid(GOST_OBJ_KEY_2012_512);
  const size_t size = is512 ? 128 : 64;
  // The toolkit's size query never reaches the token.
  if (sig == nullptr) {
    *siglen = size;
    return 1;
  }
  if (*siglen < size || tbs == nullptr || tbslen != size / 2) {
    report(key, P11Operation::kGostSign, P11Step::kArguments, CKR_OK, *siglen, tbslen);
    return -1;
  }
  CK_ULONG len = static_cast<CK_ULONG>(size);
  if (!run_on_token(key, P11Operation::kGostSign, is512 ? CKM_GOSTR3410_512 : CKM_GOSTR3410, tbs,
                    tbslen, sig, &len))
    return -1;
  // A GOST signature has exactly the key's size: anything else is no signature of this key.
  if (len != size) {
    report(key, P11Operation::kGostSign, P11Step::kLength, CKR_OK, len, size);
    return -1;
  }
  *siglen = size;
  return 1;
}

int p11_gost_sign_hook(void *context, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                       size_t tbslen) {
  return p11_gost_sign(static_cast<const P11Key *>(context), sig, siglen, tbs, tbslen);
}

const char *p11_failure_call(const P11Failure &failure) {
  const bool init = failure.step == P11Step::kInit;
  if (failure.operation == P11Operation::kRsaDecrypt) return init ? "C_DecryptInit" : "C_Decrypt";
  return init ? "C_SignInit" : "C_Sign";
}

RSA_METHOD *p11_rsa_method() {
  static RSA_METHOD *const method = make_rsa_method();
  return method;
}
