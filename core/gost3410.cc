// GOST R 34.10-2001 / 34.10-2012 signatures, key generation and the octet conversions.
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "base/secret.h"
#include "core/curve_traits.h"
#include "core/gost3410.h"
#include "core/internal.h"

namespace {

using vorn::core::CurveTraits;
using vorn::core::mcc_log;
using vorn::core::PointOf;

// A public key is accepted only when both coordinates are below p, it satisfies the curve
// equation and, on a curve whose group order m is not q (cofactor 4), q*Q is the point at
// infinity. Key generation leaves out the last step: d*G always lies in the subgroup.
template <class Par>
bool valid_public_key(const Par *par, const PointOf<Par> *Q, bool subgroup) {
  // Rejecting coordinates at or above p gives each point one accepted encoding: x and x + p name
  // the same residue.
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  if (mpCompare(Q->x, par->p, D) >= 0 || mpCompare(Q->y, par->p, D) >= 0) return false;
  // l ends as y^2 mod p and r as x^3 + a*x + b mod p.
  MpNumber l[D], r[D];
  // x^2 + a, times x, plus b, against y^2.
  mpModMult(r, Q->x, Q->x, par->p, D);
  // Horner form: ((x^2 + a) * x) + b equals x^3 + a*x + b, so no separate cube or a*x product is
  // needed.
  mpModAdd(r, r, par->a, par->p, D);
  mpModMult(r, r, Q->x, par->p, D);
  mpModAdd(r, r, par->b, par->p, D);
  mpModMult(l, Q->y, Q->y, par->p, D);
  // mpEqual reports equality as 1, so any other result rejects the point.
  if (mpEqual(l, r, D) != 1) return false;
  // When m equals q the cofactor is 1 and every curve point already lies in the order-q group; the
  // scalar multiplication is skipped, as it is when the caller passes subgroup = false.
  if (!subgroup || mpEqual(par->m, par->q, D) == 1) return true;
  PointOf<Par> R;
  // R = q*Q, which for a point of the order-q subgroup is the point at infinity.
  vorn::core::fast_mult(par, Q, par->q, &R);
  // The point at infinity is recognised here only as both coordinates zero.
  return mpIsZero(R.x, D) == 1 && mpIsZero(R.y, D) == 1;
}

// Wraps the validity test with a log line and maps false to -1; subgroup defaults to true, so the
// exported CheckPublicKey and Verify paths always include the q*Q test.
template <class Par>
int32_t check_public_key(const Par *par, const PointOf<Par> *Q, bool subgroup = true) {
  if (!valid_public_key(par, Q, subgroup)) {
    mcc_log("Invalid public key\n");
    return -1;
  }
  return 0;
}

// A random source that keeps giving zero (or multiples of q) fails the call after this many draws;
// a sound source reaches a second draw with probability about 2^-250.
constexpr int kMaxDraws = 32;

// Draws a number below q as the core always has: 4*D random bytes read little-endian, taken as
// the absolute value of a two's-complement number, then reduced modulo q.
template <class Par>
bool draw_below_q(const Par *par, RND_FUNC rnd, MpNumber *k) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  // 4*D bytes, four per digit: 36 bytes for a 9-digit number, 68 for 17 digits.
  uint8_t buf[4 * D];
  // On failure the buffer may already hold part of the random output, so it is wiped before
  // returning.
  if (rnd(buf, sizeof buf) != 0) {
    OPENSSL_cleanse(buf, sizeof buf);
    return false;
  }
  MpNumber raw[D];
  // Each digit takes four consecutive bytes, the first as its lowest byte: bytes 01 02 03 04 give
  // 0x04030201.
  for (uint32_t i = 0; i < D; i++)
    raw[i] = static_cast<MpNumber>(buf[4 * i]) | static_cast<MpNumber>(buf[4 * i + 1]) << 8 |
             static_cast<MpNumber>(buf[4 * i + 2]) << 16 |
             static_cast<MpNumber>(buf[4 * i + 3]) << 24;
  vorn::core::abs_ct(k, raw, D);
  // After reduction the value lies in [0, q-1]; zero is possible, and the callers draw again in
  // that case.
  vorn::core::fast_reduce_q(par, k);
  // Both copies determine a private key or nonce, so both are wiped even though k keeps the
  // result.
  OPENSSL_cleanse(buf, sizeof buf);
  OPENSSL_cleanse(raw, sizeof raw);
  return true;
}

template <class Par>
int32_t generate_public_key(const Par *par, const MpNumber *d, PointOf<Par> *Q, const char *who) {
  // Only null pointers are rejected here; d is passed to the base-point multiplication as given.
  if (!par || !d || !Q) {
    mcc_log((std::string(who) + ": bad params\n").c_str());
    return -2;
  }
  // Q = d*G; since G generates the order-q group, the following check leaves out the q*Q test
  // (subgroup = false) and tests only the coordinate range and curve equation.
  vorn::core::fast_mult_base(par, d, Q);
  return check_public_key(par, Q, false);
}

template <class Par>
int32_t generate_key_pair(const Par *par, RND_FUNC rnd, MpNumber *d, PointOf<Par> *Q, bool is512) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  // is512 selects both the name used in log lines and the extra messages logged when the random
  // source fails.
  const char *who = is512 ? "GOSTR3410_2012_512_GenerateKeyPair" : "ecGenerateKeyPair";
  if (!par || !rnd || !d || !Q) {
    mcc_log((std::string(who) + ": bad params\n").c_str());
    return -2;
  }
  // draws counts attempts; after 32 zero results the call gives up with -3, and d then holds the
  // last zero draw.
  for (int draws = 0;; draws++) {
    if (draws == kMaxDraws) {
      mcc_log((std::string(who) + ": random generator gives no usable private key\n").c_str());
      return -3;
    }
    // A failing random callback ends the call at once with -3; only a zero result is retried.
    if (!draw_below_q(par, rnd, d)) {
      if (is512) {
        mcc_log("RND_FUNC failed\n");
        mcc_log("GOSTR3410_2012_512_GenerateKeyPair: Getbig_RND failed\n");
      } else {
        mcc_log("Random generator failed\n");
      }
      return -3;
    }
    if (mpIsZero(d, D) != 1) break;
  }
  return generate_public_key(
      par, d, Q, is512 ? "GOSTR3410_2012_512_GeneratePublicKey" : "ecGeneratePublicKey");
}

template <class Par>
int32_t sign(const Par *par, const MpNumber *e, RND_FUNC rnd, const MpNumber *d, PointOf<Par> *sig,
             const char *who) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  if (!par || !e || !rnd || !d || !sig) {
    mcc_log((std::string(who) + ": bad params\n").c_str());
    return -2;
  }
  // k is the nonce; draw_below_q writes it in place on each attempt.
  vorn::Secret<MpNumber[D]> k{};
  // The signature is built in out and copied to sig only after a successful attempt, so sig is
  // untouched on every failure path.
  PointOf<Par> out;
  for (int draws = 0;; draws++) {
    if (draws == kMaxDraws) {
      mcc_log((std::string(who) + ": random generator gives no usable nonce\n").c_str());
      return -3;
    }
    if (!draw_below_q(par, rnd, k)) {
      mcc_log("RND_FUNC failed\n");
      mcc_log((std::string(who) + ": Getbig_RND failed\n").c_str());
      return -3;
    }
    // A zero nonce, or one giving r = 0 or s = 0, is replaced by a new draw.
    if (mpIsZero(k, D) != 1 && vorn::core::fast_sign(par, e, k, d, &out) == 0) break;
  }
  *sig = out;
  // The temporary copy is wiped once sig holds the result.
  OPENSSL_cleanse(&out, sizeof out);
  return 0;
}

template <class Par>
int32_t sign_given(const Par *par, const MpNumber *e, const MpNumber *k, const MpNumber *d,
                   PointOf<Par> *sig, const char *who) {
  if (!par || !e || !k || !d || !sig) {
    mcc_log((std::string(who) + ": bad params\n").c_str());
    return -2;
  }
  // The nonce is the caller's: when it gives r = 0 or s = 0 there is no signature, and sig is
  // left as it was.
  PointOf<Par> out;
  // Exactly one attempt with the caller's k; there is no zero test on k here and no retry.
  int rc = vorn::core::fast_sign(par, e, k, d, &out);
  if (rc == 0) {
    *sig = out;
  } else {
    mcc_log((std::string(who) + ": the given nonce gives r = 0 or s = 0\n").c_str());
  }
  OPENSSL_cleanse(&out, sizeof out);
  // Any non-zero code from fast_sign is reported as -1.
  return rc == 0 ? 0 : -1;
}

template <class Par>
int32_t verify(const Par *par, const MpNumber *e, const PointOf<Par> *Q, const PointOf<Par> *sig,
               const char *who) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  if (!par || !e || !Q || !sig) {
    mcc_log((std::string(who) + ": bad params\n").c_str());
    return -2;
  }
  // The conditions run left to right and stop at the first failure: r and s must lie in [1, q-1],
  // Q must pass the full public-key check including the subgroup test, and only then does
  // fast_verify run. Every failure gives the same -1 and log line.
  bool ok = mpIsZero(sig->x, D) != 1 && mpIsZero(sig->y, D) != 1 &&
            mpCompare(sig->x, par->q, D) < 0 && mpCompare(sig->y, par->q, D) < 0 &&
            valid_public_key(par, Q, true) && vorn::core::fast_verify(par, e, Q, sig) == 0;
  if (!ok) {
    mcc_log((std::string(who) + ": Signature verification failed\n").c_str());
    return -1;
  }
  return 0;
}

// Octet conversions of one number: big-endian or little-endian over exactly n bytes.
void num_out(const MpNumber *v, uint32_t digits, uint8_t *out, uint32_t n, bool le) {
  // mpConvToOctets writes big-endian; for little-endian the n bytes are reversed in place, so AA
  // BB CC DD becomes DD CC BB AA, and with odd n the middle byte stays.
  mpConvToOctets(v, digits, out, n);
  if (le)
    for (uint32_t i = 0; i < n / 2; i++) std::swap(out[i], out[n - 1 - i]);
}

// Little-endian input is reversed into a local buffer and parsed big-endian, so the caller's bytes
// are never modified.
void num_in(const uint8_t *in, MpNumber *v, uint32_t digits, uint32_t n, bool le) {
  if (!le) {
    mpConvFromOctets(v, digits, in, n);
    return;
  }
  uint8_t t[64];
  for (uint32_t i = 0; i < n; i++) t[i] = in[n - 1 - i];
  mpConvFromOctets(v, digits, t, n);
  // The reversed copy can hold private-key bytes, so it is wiped.
  OPENSSL_cleanse(t, sizeof t);
}

// Returns true, after logging who with "bad params", when either pointer is null; the export
// macros then return -2.
bool bad(const void *a, const void *b, const char *who) {
  if (a && b) return false;
  mcc_log((std::string(who) + ": bad params\n").c_str());
  return true;
}

}  // namespace

// The exported functions, generated per family.
#define NUM_IO(FAM, PAR, NAME, SUFFIX, LE)                                         \
  VORN_EXPORT int32_t FAM##Load##NAME##SUFFIX(const uint8_t *in, MpNumber *v) {    \
    using C = CurveTraits<PAR>;                                                    \
    if (bad(in, v, #FAM "Load" #NAME #SUFFIX)) return -2;                          \
    num_in(in, v, C::kDigits, C::kBytes, LE);                                      \
    return 0;                                                                      \
  }                                                                                \
  VORN_EXPORT int32_t FAM##Unload##NAME##SUFFIX(const MpNumber *v, uint8_t *out) { \
    using C = CurveTraits<PAR>;                                                    \
    if (bad(v, out, #FAM "Unload" #NAME #SUFFIX)) return -2;                       \
    num_out(v, C::kDigits, out, C::kBytes, LE);                                    \
    return 0;                                                                      \
  }

// A point as two numbers: FIRST is the coordinate written first.
#define PT_IO(FAM, PAR, NAME, SUFFIX, FIRST, SECOND, LE)                               \
  VORN_EXPORT int32_t FAM##Load##NAME##SUFFIX(const uint8_t *in, PointOf<PAR> *P) {    \
    using C = CurveTraits<PAR>;                                                        \
    if (bad(in, P, #FAM "Load" #NAME #SUFFIX)) return -2;                              \
    num_in(in, P->FIRST, C::kDigits, C::kBytes, LE);                                   \
    num_in(in + C::kBytes, P->SECOND, C::kDigits, C::kBytes, LE);                      \
    return 0;                                                                          \
  }                                                                                    \
  VORN_EXPORT int32_t FAM##Unload##NAME##SUFFIX(const PointOf<PAR> *P, uint8_t *out) { \
    using C = CurveTraits<PAR>;                                                        \
    if (bad(P, out, #FAM "Unload" #NAME #SUFFIX)) return -2;                           \
    num_out(P->FIRST, C::kDigits, out, C::kBytes, LE);                                 \
    num_out(P->SECOND, C::kDigits, out + C::kBytes, C::kBytes, LE);                    \
    return 0;                                                                          \
  }

// Unsuffixed names: private key and digest little-endian, public key x then y little-endian,
// signature y (s) then x (r) big-endian.
#define DEFAULT_IO(FAM, PAR)                    \
  NUM_IO(FAM, PAR, PrivateKeyValue, , true)     \
  NUM_IO(FAM, PAR, DigestValue, , true)         \
  PT_IO(FAM, PAR, PublicKeyValue, , x, y, true) \
  PT_IO(FAM, PAR, SignatureValue, , y, x, false)

// Explicit byte orders: XYLE and SRBE repeat the unsuffixed public-key and signature layouts, RSBE
// writes r (x) first, and each LE/BE pair differs only in byte order.
#define SUFFIX_IO(FAM, PAR)                          \
  NUM_IO(FAM, PAR, PrivateKeyValue, LE, true)        \
  NUM_IO(FAM, PAR, PrivateKeyValue, BE, false)       \
  NUM_IO(FAM, PAR, DigestValue, LE, true)            \
  NUM_IO(FAM, PAR, DigestValue, BE, false)           \
  PT_IO(FAM, PAR, PublicKeyValue, XYLE, x, y, true)  \
  PT_IO(FAM, PAR, PublicKeyValue, XYBE, x, y, false) \
  PT_IO(FAM, PAR, SignatureValue, SRBE, y, x, false) \
  PT_IO(FAM, PAR, SignatureValue, RSBE, x, y, false)

extern "C" {

// 2001 and 2012_256 share EccPar; only the 2012 families get the suffixed variants.
DEFAULT_IO(GOSTR3410_2001_, EccPar)
DEFAULT_IO(GOSTR3410_2012_256_, EccPar)
SUFFIX_IO(GOSTR3410_2012_256_, EccPar)
DEFAULT_IO(GOSTR3410_2012_512_, DeccPar)
SUFFIX_IO(GOSTR3410_2012_512_, DeccPar)

VORN_EXPORT int32_t GOSTR3410_2012_256_CheckPublicKey(const EccPar *par, const EpPoint *Q) {
  // check_public_key does no null test of its own, so it is done here.
  if (!par || !Q) {
    mcc_log("ecCheckPuKey: bad params\n");
    return -2;
  }
  return check_public_key(par, Q);
}
// The null test is done inside generate_public_key.
VORN_EXPORT int32_t GOSTR3410_2012_256_GeneratePublicKey(const EccPar *par, const MpNumber *d,
                                                         EpPoint *Q) {
  return generate_public_key(par, d, Q, "ecGeneratePublicKey");
}
VORN_EXPORT int32_t GOSTR3410_2012_256_GenerateKeyPair(const EccPar *par, RND_FUNC rnd, MpNumber *d,
                                                       EpPoint *Q) {
  return generate_key_pair(par, rnd, d, Q, false);
}
VORN_EXPORT int32_t GOSTR3410_2012_256_Sign(const EccPar *par, const MpNumber *e, RND_FUNC rnd,
                                            const MpNumber *d, EpPoint *sig) {
  return sign(par, e, rnd, d, sig, "GOSTR3410_2012_256_Sign");
}
VORN_EXPORT int32_t GOSTR3410_2012_256_SignWithGivenRandom(const EccPar *par, const MpNumber *e,
                                                           const MpNumber *k, const MpNumber *d,
                                                           EpPoint *sig) {
  // Log lines from this function carry the Sign name.
  return sign_given(par, e, k, d, sig, "GOSTR3410_2012_256_Sign");
}
VORN_EXPORT int32_t GOSTR3410_2012_256_Verify(const EccPar *par, const MpNumber *e,
                                              const EpPoint *Q, const EpPoint *sig) {
  return verify(par, e, Q, sig, "GOSTR3410_2012_256_Verify");
}

// The 2001 functions forward to the 2012_256 ones, so results and log names are those of that
// family.
VORN_EXPORT int32_t GOSTR3410_2001_CheckPublicKey(const EccPar *par, const EpPoint *Q) {
  return GOSTR3410_2012_256_CheckPublicKey(par, Q);
}
VORN_EXPORT int32_t GOSTR3410_2001_GeneratePublicKey(const EccPar *par, const MpNumber *d,
                                                     EpPoint *Q) {
  return GOSTR3410_2012_256_GeneratePublicKey(par, d, Q);
}
VORN_EXPORT int32_t GOSTR3410_2001_GenerateKeyPair(const EccPar *par, RND_FUNC rnd, MpNumber *d,
                                                   EpPoint *Q) {
  return GOSTR3410_2012_256_GenerateKeyPair(par, rnd, d, Q);
}
VORN_EXPORT int32_t GOSTR3410_2001_Sign(const EccPar *par, const MpNumber *e, RND_FUNC rnd,
                                        const MpNumber *d, EpPoint *sig) {
  return GOSTR3410_2012_256_Sign(par, e, rnd, d, sig);
}
VORN_EXPORT int32_t GOSTR3410_2001_Verify(const EccPar *par, const MpNumber *e, const EpPoint *Q,
                                          const EpPoint *sig) {
  return GOSTR3410_2012_256_Verify(par, e, Q, sig);
}

// Same as the 256-bit check, on DeccPar and DepPoint.
VORN_EXPORT int32_t GOSTR3410_2012_512_CheckPublicKey(const DeccPar *par, const DepPoint *Q) {
  if (!par || !Q) {
    mcc_log("GOSTR3410_2012_512_CheckPublicKey: bad params\n");
    return -2;
  }
  return check_public_key(par, Q);
}
VORN_EXPORT int32_t GOSTR3410_2012_512_GeneratePublicKey(const DeccPar *par, const MpNumber *d,
                                                         DepPoint *Q) {
  return generate_public_key(par, d, Q, "GOSTR3410_2012_512_GeneratePublicKey");
}
VORN_EXPORT int32_t GOSTR3410_2012_512_GenerateKeyPair(const DeccPar *par, RND_FUNC rnd,
                                                       MpNumber *d, DepPoint *Q) {
  return generate_key_pair(par, rnd, d, Q, true);
}
VORN_EXPORT int32_t GOSTR3410_2012_512_Sign(const DeccPar *par, const MpNumber *e, RND_FUNC rnd,
                                            const MpNumber *d, DepPoint *sig) {
  return sign(par, e, rnd, d, sig, "GOSTR3410_2012_512_Sign");
}
VORN_EXPORT int32_t GOSTR3410_2012_512_SignWithGivenRandom(const DeccPar *par, const MpNumber *e,
                                                           const MpNumber *k, const MpNumber *d,
                                                           DepPoint *sig) {
  // Log lines from this function carry the 512-bit Sign name.
  return sign_given(par, e, k, d, sig, "GOSTR3410_2012_512_Sign");
}
VORN_EXPORT int32_t GOSTR3410_2012_512_Verify(const DeccPar *par, const MpNumber *e,
                                              const DepPoint *Q, const DepPoint *sig) {
  return verify(par, e, Q, sig, "GOSTR3410_2012_512_Verify");
}

}  // extern "C"
