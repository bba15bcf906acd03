// Key generation, signing and verification of GOST R 34.10-2012 (256 and 512 bits) in the core,
// next to the same operations of nettle's gostdsa on the same curves (CryptoPro-A / tc26 paramSetB
// and tc26 512 paramSetA). The summary at the end gives our rate as a multiple of nettle's; run
// with --benchmark_repetitions=N on a busy machine to compare medians.
#include <benchmark/benchmark.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gostdsa.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "bench/bench_data.h"
#include "core/core.h"
#include "core/curve_traits.h"

namespace {

// The fixed seed 42 repeats keys, digests and nonces from run to run. Both the core and nettle
// draw from this one generator, so the set and order of benchmarks run changes the values each one
// sees.
std::mt19937_64 g_rng(42);

// Random callback for the core: takes the low byte of one 64-bit draw per output byte and always
// reports success with 0.
int core_random(unsigned char *buf, uint32_t len) {
  for (uint32_t i = 0; i < len; i++) buf[i] = static_cast<unsigned char>(g_rng());
  return 0;
}

// Random callback in nettle's signature; the context pointer is ignored.
void nettle_random(void *, size_t len, uint8_t *dst) {
  for (size_t i = 0; i < len; i++) dst[i] = static_cast<uint8_t>(g_rng());
}

// One curve size of the core with nettle's curve of that size (CryptoPro-A / TC 26 512 A).
template <int Bits>
struct Core : vorn::core::CurveOfBits<Bits> {
  using Base = vorn::core::CurveOfBits<Bits>;
  // Parameter set at index 1 of this curve size, shared by every core benchmark.
  static const typename Base::Par *par() { return Base::get_par(1); }
  static const ecc_curve *nettle_curve();
};
template <>
const ecc_curve *Core<256>::nettle_curve() {
  return nettle_get_gost_gc256b();
}
template <>
const ecc_curve *Core<512>::nettle_curve() {
  return nettle_get_gost_gc512a();
}

template <int Bits>
void BM_core_keygen(benchmark::State &state) {
  using C = Core<Bits>;
  MpNumber d[C::kDigits];
  typename C::Point q;
  for (auto _ : state) {
    // A non-zero result marks the run as failed through SkipWithError rather than aborting the
    // whole program.
    if (C::generate_key_pair(C::par(), core_random, d, &q) != 0) state.SkipWithError("keygen");
  }
}

template <int Bits>
void BM_core_sign(benchmark::State &state) {
  using C = Core<Bits>;
  MpNumber d[C::kDigits], e[C::kDigits] = {};
  typename C::Point q, sig;
  C::generate_key_pair(C::par(), core_random, d, &q);
  // Fills only the first 4*(kDigits-1) bytes of e; the rest keeps the zeros from its initializer.
  core_random(reinterpret_cast<unsigned char *>(e), 4 * (C::kDigits - 1));
  for (auto _ : state) {
    if (C::sign(C::par(), e, core_random, d, &sig) != 0) state.SkipWithError("sign");
  }
}

template <int Bits>
void BM_core_verify(benchmark::State &state) {
  using C = Core<Bits>;
  MpNumber d[C::kDigits], e[C::kDigits] = {};
  typename C::Point q, sig;
  C::generate_key_pair(C::par(), core_random, d, &q);
  core_random(reinterpret_cast<unsigned char *>(e), 4 * (C::kDigits - 1));
  // One signature is made before the loop. Each iteration verifies the same e, q and sig, and a
  // non-zero result counts as rejection.
  C::sign(C::par(), e, core_random, d, &sig);
  for (auto _ : state) {
    if (C::verify(C::par(), e, &q, &sig) != 0) state.SkipWithError("verify");
  }
}

template <int Bits>
struct NettleKey {
  ecc_point pub;
  ecc_scalar key;
  // Generates a key pair on this size's nettle curve at construction; the destructor clears both.
  NettleKey() {
    ecc_point_init(&pub, Core<Bits>::nettle_curve());
    ecc_scalar_init(&key, Core<Bits>::nettle_curve());
    ecdsa_generate_keypair(&pub, &key, nullptr, nettle_random);
  }
  ~NettleKey() {
    ecc_point_clear(&pub);
    ecc_scalar_clear(&key);
  }
};

template <int Bits>
void BM_nettle_keygen(benchmark::State &state) {
  NettleKey<Bits> k;
  // Regenerates into the same point and scalar each iteration, so only generation is timed, not
  // initialization or clearing.
  for (auto _ : state) ecdsa_generate_keypair(&k.pub, &k.key, nullptr, nettle_random);
}

template <int Bits>
void BM_nettle_sign(benchmark::State &state) {
  NettleKey<Bits> k;
  // Digest of Bits/8 bytes: 32 for the 256-bit curve and 64 for the 512-bit one.
  uint8_t digest[Bits / 8];
  nettle_random(nullptr, sizeof digest, digest);
  dsa_signature sig;
  dsa_signature_init(&sig);
  for (auto _ : state) gostdsa_sign(&k.key, nullptr, nettle_random, sizeof digest, digest, &sig);
  dsa_signature_clear(&sig);
}

template <int Bits>
void BM_nettle_verify(benchmark::State &state) {
  NettleKey<Bits> k;
  uint8_t digest[Bits / 8];
  nettle_random(nullptr, sizeof digest, digest);
  dsa_signature sig;
  dsa_signature_init(&sig);
  gostdsa_sign(&k.key, nullptr, nettle_random, sizeof digest, digest, &sig);
  for (auto _ : state) {
    if (!gostdsa_verify(&k.pub, sizeof digest, digest, &sig)) state.SkipWithError("verify");
  }
  dsa_signature_clear(&sig);
}

BENCHMARK(BM_core_keygen<256>);
BENCHMARK(BM_nettle_keygen<256>);
BENCHMARK(BM_core_sign<256>);
BENCHMARK(BM_nettle_sign<256>);
BENCHMARK(BM_core_verify<256>);
BENCHMARK(BM_nettle_verify<256>);
BENCHMARK(BM_core_keygen<512>);
BENCHMARK(BM_nettle_keygen<512>);
BENCHMARK(BM_core_sign<512>);
BENCHMARK(BM_nettle_sign<512>);
BENCHMARK(BM_core_verify<512>);
BENCHMARK(BM_nettle_verify<512>);

// Console output plus the time per operation of every run, for the summary.
class Summary : public vorn_bench::KeepingReporter {
 public:
  // For each size and operation, looks up both runs by their registered names, for example
  // "BM_core_sign<256>" and "BM_nettle_sign<256>". It prints both times in microseconds and the
  // ratio b/a: a 40 us core sign against a 60 us nettle sign prints 1.50x. A pair missing either
  // run, such as one excluded by a filter, is skipped.
  void print() const {
    printf("\nRate of the core as a multiple of nettle's gostdsa (CPU time per operation):\n");
    for (const char *bits : {"256", "512"}) {
      for (const char *op : {"keygen", "sign", "verify"}) {
        std::string ours = std::string("BM_core_") + op + "<" + bits + ">";
        std::string theirs = std::string("BM_nettle_") + op + "<" + bits + ">";
        const double a = seconds(ours), b = seconds(theirs);
        if (a == 0 || b == 0) continue;
        printf("  %s-bit %-7s core %9.1f us   nettle %9.1f us   ratio %.2fx\n", bits, op, a * 1e6,
               b * 1e6, b / a);
      }
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Reads the times kept during the run, so it has to follow RunSpecifiedBenchmarks.
  reporter.print();
  benchmark::Shutdown();
  return 0;
}
