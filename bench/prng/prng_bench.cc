// The GOST generator against OpenSSL 3.0's default random generator in the same run:
// MPRNG_get_random_bytes on its own context and RAND_bytes through the "rand" engine, both
// against RAND_bytes of the default DRBG, for 32-byte and 4 KiB requests; and SsfSign (one
// GOST R 34.10-2012 256-bit signer) with the engine and with the default DRBG as the random
// source. The summary at the end gives the ratios (CPU time per operation); on a busy machine run
// with --benchmark_repetitions=N to compare medians.
#include <benchmark/benchmark.h>
#include <openssl/engine.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "prng/mprng.h"
#include "signing_env.h"
#include "ssf/config/config.h"
#include "toolkit/toolkit.h"

namespace {

void UseEngine() {
  vey_add_all_algorithms_noconf();
  ENGINE *e = ENGINE_by_id("rand");
  RAND_set_rand_engine(e);
  ENGINE_free(e);
}
void UseDefaultDrbg() {
  vey_add_all_algorithms_noconf();
  RAND_set_rand_method(RAND_OpenSSL());
}

void BM_mprng_get_random_bytes(benchmark::State &state) {
  MPRNG_CTX ctx{};
  MPRNG_SEED seed;
  RAND_bytes(seed, sizeof seed);
  if (MPRNG_init(&ctx, seed, nullptr) != 0) state.SkipWithError("MPRNG_init failed");
  std::vector<uint8_t> buf(state.range(0));
  for (auto _ : state) {
    MPRNG_get_random_bytes(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <void (*Source)()>
void BM_RAND_bytes(benchmark::State &state) {
  Source();
  std::vector<uint8_t> buf(state.range(0));
  for (auto _ : state) {
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
      state.SkipWithError("RAND_bytes");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <void (*Source)()>
void BM_SsfSign(benchmark::State &state) {
  using namespace signing;
  configure();
  init_lib();
  Source();
  const Api &api = linked_api();
  Signers signers(api);
  signers.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  for (auto _ : state) {
    Output out = sign(api, "PKCS7", "GOST-R-34.11-12-256", "benchmark document", signers.list());
    if (out.rc != 0) state.SkipWithError("SsfSign failed");
  }
}

BENCHMARK(BM_mprng_get_random_bytes)->Arg(32)->Arg(4096);
BENCHMARK_TEMPLATE(BM_RAND_bytes, UseEngine)->Arg(32)->Arg(4096);
BENCHMARK_TEMPLATE(BM_RAND_bytes, UseDefaultDrbg)->Arg(32)->Arg(4096);
BENCHMARK_TEMPLATE(BM_SsfSign, UseEngine);
BENCHMARK_TEMPLATE(BM_SsfSign, UseDefaultDrbg);

class Summary : public vorn_bench::KeepingReporter {
 public:
  void print() const {
    printf(
        "\nCPU time of OpenSSL 3.0's default RAND_bytes divided by ours (above 1: ours faster):\n");
    for (const char *n : {"32", "4096"}) {
      std::string drbg = std::string("BM_RAND_bytes<UseDefaultDrbg>/") + n;
      for (const char *ours : {"BM_mprng_get_random_bytes/", "BM_RAND_bytes<UseEngine>/"}) {
        const double a = seconds(ours + std::string(n)), b = seconds(drbg);
        if (a == 0 || b == 0) continue;
        printf("  %5s bytes  %-28s %9.3f us  default %9.3f us  ratio %.2f\n", n, ours, a * 1e6,
               b * 1e6, b / a);
      }
    }
    const double a = seconds("BM_SsfSign<UseEngine>"), b = seconds("BM_SsfSign<UseDefaultDrbg>");
    if (a != 0 && b != 0)
      printf("SsfSign per second: with the engine %.0f, with the default DRBG %.0f, ratio %.3f\n",
             1 / a, 1 / b, b / a);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print();
  benchmark::Shutdown();
  return 0;
}
