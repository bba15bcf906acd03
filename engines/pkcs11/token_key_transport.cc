// Opening a GOST key transport with a token key: the key-encryption key is derived on the token
// from the sender's ephemeral key and the UKM, and the content key is unwrapped and checked with
// the crypto core's GOST 28147-89. Shared by the provider's token recipients and the engine.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/secret.h"
#include "core/gost28147.h"
#include "core/gost_params.h"
#include "engines/gost/gost_key_transport.h"
#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/internal.h"

namespace {

int fail(P11TransportFailure *failure, P11TransportStep step, CK_RV rv = CKR_OK, long value = 0) {
  *failure = P11TransportFailure{step, rv, value};
  return 0;
}

void put_le32(std::vector<unsigned char> *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Derives the key-encryption key on the token: VKO of the token key with the sender's raw public
// key (64 or 128 bytes) and the UKM. 1 with kek, or 0 with *failure set.
int derive_kek(const P11Key *key, const unsigned char *pub, size_t pub_len,
               const unsigned char *ukm, size_t ukm_len, const unsigned char *cipher_der,
               size_t cipher_der_len, unsigned char kek[32], P11TransportFailure *failure) {
  CK_FUNCTION_LIST *f = key->module->funcs;
  const CK_SESSION_HANDLE session = key->session;
  const bool is2001 = static_cast<int>(key->key_algorithm) == gost_key_nid(GOST_OBJ_KEY_2001);
  CK_GOSTR3410_DERIVE_PARAMS params{CKD_NULL, const_cast<unsigned char *>(pub), pub_len,
                                    const_cast<unsigned char *>(ukm), ukm_len};
  static_assert(sizeof params == 40);
  std::vector<unsigned char> block;
  CK_MECHANISM mech{};
  if (is2001) {
    mech = CK_MECHANISM{CKM_GOSTR3410_DERIVE, &params, sizeof params};
  } else {
    // kdf, public length, public data, UKM length, UKM; numbers 4 bytes little-endian.
    put_le32(&block, 1);
    put_le32(&block, static_cast<uint32_t>(pub_len));
    block.insert(block.end(), pub, pub + pub_len);
    put_le32(&block, static_cast<uint32_t>(ukm_len));
    block.insert(block.end(), ukm, ukm + ukm_len);
    mech = CK_MECHANISM{CKM_GOSTR3410_12_DERIVE, block.data(), block.size()};
  }
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_GOST28147;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &cls, sizeof cls},
      {CKA_KEY_TYPE, &type, sizeof type},
      {CKA_TOKEN, &no, 1},
      {CKA_ENCRYPT, &yes, 1},
      {CKA_DECRYPT, &yes, 1},
      {CKA_GOST28147_PARAMS, const_cast<unsigned char *>(cipher_der), cipher_der_len}};
  CK_OBJECT_HANDLE derived = CK_INVALID_HANDLE;
  CK_RV rv = f->C_DeriveKey(session, &mech, key->private_key, tmpl, 6, &derived);
  if (rv != CKR_OK) return fail(failure, P11TransportStep::kDerive, rv);
  unsigned char *value = nullptr;
  CK_ULONG value_len = 0;
  rv = p11_get_attribute(f, session, derived, CKA_VALUE, &value, &value_len, 32);
  // The derived secret does not outlive this call on the token.
  f->C_DestroyObject(session, derived);
  int ok = rv == CKR_OK && value_len == 32;
  if (rv != CKR_OK)
    fail(failure, P11TransportStep::kReadKek, rv);
  else if (!ok)
    fail(failure, P11TransportStep::kKekLength, CKR_OK, static_cast<long>(value_len));
  if (ok) std::memcpy(kek, value, 32);
  if (value != nullptr) OPENSSL_clear_free(value, value_len);
  return ok;
}

}  // namespace

int p11_open_key_transport(const P11Key *key, int param_nid, const unsigned char *in, size_t in_len,
                           unsigned char out[32], P11TransportFailure *failure) {
  fail(failure, P11TransportStep::kArguments);
  if (key == nullptr || key->module == nullptr || in == nullptr) return 0;
  const unsigned char *p = in;
  vorn::UniquePtr<MCC_KEY_TRANSPORT> kt(
      d2i_MCC_KEY_TRANSPORT(nullptr, &p, static_cast<long>(in_len)));
  if (!kt) return fail(failure, P11TransportStep::kDecode);
  const MCC_KEY_INFO *info = kt->key_info;
  const MCC_KEY_AGREEMENT_INFO *agree = kt->key_agreement_info;
  // Exact sizes: a 32-byte key, a 4-byte MAC, a UKM of 8 or 16 bytes.
  if (info == nullptr || agree == nullptr || info->encrypted_key == nullptr ||
      info->imit == nullptr || agree->eph_iv == nullptr || agree->cipher == nullptr ||
      agree->ephem_key == nullptr || ASN1_STRING_length(info->encrypted_key) != 32 ||
      ASN1_STRING_length(info->imit) != 4 ||
      (ASN1_STRING_length(agree->eph_iv) != 8 && ASN1_STRING_length(agree->eph_iv) != 16))
    return fail(failure, P11TransportStep::kForm);
  // The token agrees on the curve of its own key: the ephemeral key must be named for that curve,
  // by whichever of its identifiers.
  if (!gost_ephemeral_key_on_curve(param_nid, in, in_len))
    return fail(failure, P11TransportStep::kCurve);
  unsigned char cipher_der[16];
  int cipher_len = i2d_ASN1_OBJECT(agree->cipher, nullptr);
  if (cipher_len < 3 || cipher_len > 11) return fail(failure, P11TransportStep::kCipherId);
  unsigned char *w = cipher_der;
  i2d_ASN1_OBJECT(agree->cipher, &w);
  // The ephemeral key: the BIT STRING holds a DER OCTET STRING with the raw key.
  const unsigned char *bits = nullptr;
  int bits_len = 0;
  X509_PUBKEY_get0_param(nullptr, &bits, &bits_len, nullptr, agree->ephem_key);
  vorn::UniquePtr<ASN1_OCTET_STRING> raw(bits ? d2i_ASN1_OCTET_STRING(nullptr, &bits, bits_len)
                                              : nullptr);
  const bool is512 = static_cast<int>(key->key_algorithm) == gost_key_nid(GOST_OBJ_KEY_2012_512);
  const int want = is512 ? 128 : 64;
  if (!raw || ASN1_STRING_length(raw.get()) != want)
    return fail(failure, P11TransportStep::kEphemeralSize, CKR_OK, want);
  // The token need not check the sender's point: a point off the curve or outside its subgroup
  // never reaches it.
  if (!gost_public_key_valid(param_nid, ASN1_STRING_get0_data(raw.get()),
                             static_cast<size_t>(want)))
    return fail(failure, P11TransportStep::kEphemeralPoint);
  GOST28147_89_PAR *set = nullptr;
  int32_t rc = GOST28147_89_FindParByDerOid(cipher_der, static_cast<uint32_t>(cipher_len), &set);
  if (rc != 0 || set == nullptr) return fail(failure, P11TransportStep::kParameterSet, CKR_OK, rc);
  const unsigned char *ukm = ASN1_STRING_get0_data(agree->eph_iv);
  vorn::Secret<unsigned char[32]> kek{}, plain{};
  if (!derive_kek(key, ASN1_STRING_get0_data(raw.get()), static_cast<size_t>(want), ukm,
                  static_cast<size_t>(ASN1_STRING_length(agree->eph_iv)), cipher_der,
                  static_cast<size_t>(cipher_len), kek.v, failure))
    return 0;
  if ((rc = GOST28147_89_KDF(set->sbox, kek.v, ukm, kek.v)) != 0)
    return fail(failure, P11TransportStep::kKdf, CKR_OK, rc);
  vorn::Secret<Gost28147Ctx> ctx{};
  rc = GOST28147_89_Init(&ctx.v, 0, set->sbox, GOST28147_MODE_ECB, 0, set->key_meshing, 0, nullptr,
                         kek.v);
  MccBlob ci{32, const_cast<unsigned char *>(ASN1_STRING_get0_data(info->encrypted_key))};
  MccBlob po{32, plain.v};
  if (rc == 0) rc = GOST28147_89_Update(&ctx.v, &ci, &po);
  if (rc == 0) rc = GOST28147_89_Final(&ctx.v);
  if (rc != 0 || po.length != 32) return fail(failure, P11TransportStep::kDecrypt, CKR_OK, rc);
  std::memset(&ctx.v, 0, sizeof ctx.v);
  rc = GOST28147_89_Init(&ctx.v, 1, set->sbox, GOST28147_MODE_MAC, 0, set->key_meshing, 0, ukm,
                         kek.v);
  MccBlob mi{32, plain.v}, mo{0, nullptr};
  if (rc == 0) rc = GOST28147_89_Update(&ctx.v, &mi, &mo);
  if (rc == 0) rc = GOST28147_89_Final(&ctx.v);
  if (rc != 0) return fail(failure, P11TransportStep::kMac, CKR_OK, rc);
  // The content key leaves only after its MAC matched.
  if (CRYPTO_memcmp(ctx.v.mac, ASN1_STRING_get0_data(info->imit), 4) != 0)
    return fail(failure, P11TransportStep::kWrongMac);
  std::memcpy(out, plain.v, 32);
  return 1;
}

std::string p11_transport_failure_text(const P11TransportFailure &failure) {
  using S = P11TransportStep;
  static const char kDerive[] = "TokenGenKek";
  static const char kOpen[] = "TOKEN_PKEY_decrypt";
  // Each step's line: the function it names (the token's part is TokenGenKek's) and its format,
  // which takes that name and then either the call's result and its name (`rv`) or the step's
  // value, which a line without a number leaves unused.
  struct Line {
    S step;
    const char *fn;
    const char *format;
    bool rv;
  };
  static constexpr Line kLines[] = {
      {S::kDecode, kOpen, "%s() : d2i_MCC_KEY_TRANSPORT failed", false},
      {S::kForm, kOpen, "%s() : key transport of unexpected form or sizes", false},
      {S::kCurve, kOpen, "%s() : the ephemeral key is not on the recipient's curve", false},
      {S::kCipherId, kOpen, "%s() : cipher parameter set identifier too long", false},
      {S::kEphemeralSize, kOpen, "%s() : ephemeral key is not a %ld-byte key", false},
      {S::kEphemeralPoint, kOpen,
       "%s() : ephemeral key is not a valid point of the recipient's curve", false},
      {S::kParameterSet, kOpen, "%s() : GOST28147_89_FindParByDerOid() failed: %ld", false},
      {S::kDerive, kDerive, "%s() 2 : C_DeriveKey() failed, ret code = 0x%lx (%s)", true},
      {S::kReadKek, kDerive, "%s() 3 : C_GetAttributeValue() failed, ret code = 0x%lx (%s)", true},
      {S::kKekLength, kDerive, "%s() 5 : the derived key has %ld bytes, not 32", false},
      {S::kKdf, kOpen, "%s() : GOST28147_89_KDF() failed: %ld", false},
      {S::kDecrypt, kOpen, "%s() : GOST28147_89 decryption failed: %ld", false},
      {S::kMac, kOpen, "%s() : GOST28147_89 MAC failed: %ld", false},
      {S::kWrongMac, kOpen, "%s() : wrong MAC", false},
  };
  for (const Line &line : kLines) {
    if (line.step != failure.step) continue;
    if (line.rv) return p11_format(line.format, line.fn, failure.rv, pk11errorString(failure.rv));
    return p11_format(line.format, line.fn, failure.value);
  }
  return {};  // kArguments
}
