// Throughput of Kuznyechik and Magma on 16 KiB and 1 MiB messages, one core: counter mode and
// the MAC through the core and through the toolkit with the "gost" engine's records, against
// GnuTLS's CTR-ACPKM and OMAC (gnutls_cipher / gnutls_hmac) in the same run. The ratios to GnuTLS
// are printed after the run (above 1 means we are faster); the counter modes are timed on the
// processor-specific code (where the processor has it) and on the portable code.
#include "bench/bench_data.h"
#include "core/gost3412_internal.h"
#include "core/gost3413.h"
#include "engines/gost/gost3412_methods.h"
#include "toolkit/toolkit.h"

#include <benchmark/benchmark.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// 16384 bytes. This value and kLarge are the Arg values, and the ratio report rebuilds run names
// from them as "/16384" and "/1048576".
constexpr int64_t kSmall = 16 * 1024;
constexpr int64_t kLarge = 1024 * 1024;
constexpr uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Only the first eight bytes are set and the rest are zero. GnuTLS reads as many bytes as
// gnutls_cipher_get_iv_size reports for the chosen cipher.
constexpr uint8_t kIv[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

using vorn_bench::Message;
using vorn_bench::Record;

// |vector| chooses the processor-specific code when the processor has it.
void BM_CoreCtr(benchmark::State &state, bool kuznyechik, bool vector) {
  const size_t len = static_cast<size_t>(state.range(0));
  auto in = Message(len), out = Message(len);
  // Returns the previous setting, which is restored after the loop so later benchmarks run on
  // whatever code path was selected before.
  const bool was = vorn::gost3412::use_vector_ciphers(vector);
  MccKuznyechikCtrCtx k;
  MccMagmaCtrCtx m;
  // Both contexts are initialized, but only one is used. The initialization happens once outside
  // the loop, so each iteration continues the counter where the previous one stopped instead of
  // restarting it.
  mcc_kuznyechik_ctr_init(&k, 1, kKey, 16, kIv);
  mcc_magma_ctr_init(&m, 1, kKey, 8, kIv);
  for (auto _ : state) {
    if (kuznyechik)
      mcc_kuznyechik_ctr_update(&k, in.data(), out.data(), static_cast<uint32_t>(len));
    else
      mcc_magma_ctr_update(&m, in.data(), out.data(), static_cast<uint32_t>(len));
    benchmark::DoNotOptimize(out.data());
  }
  vorn::gost3412::use_vector_ciphers(was);
  Record(state, len);
}

void BM_EngineCtr(benchmark::State &state, bool kuznyechik) {
  const size_t len = static_cast<size_t>(state.range(0));
  auto in = Message(len), out = Message(len);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Key and IV are set once, so, as with the core, iterations continue one keystream through the
  // toolkit's EVP interface.
  EVP_EncryptInit_ex(ctx, kuznyechik ? mcc_kuznechik_ctr() : mcc_magma_ctr(), nullptr, kKey, kIv);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  Record(state, len);
}

void BM_GnutlsCtr(benchmark::State &state, bool kuznyechik) {
  const size_t len = static_cast<size_t>(state.range(0));
  auto in = Message(len), out = Message(len);
  // The ACPKM counter variants are the peer for both the core and the engine counter benchmarks.
  const auto algo = kuznyechik ? GNUTLS_CIPHER_KUZNYECHIK_CTR_ACPKM : GNUTLS_CIPHER_MAGMA_CTR_ACPKM;
  gnutls_datum_t key = {const_cast<uint8_t *>(kKey), 32};
  gnutls_datum_t iv = {const_cast<uint8_t *>(kIv),
                       static_cast<unsigned>(gnutls_cipher_get_iv_size(algo))};
  gnutls_cipher_hd_t h;
  gnutls_cipher_init(&h, algo, &key, &iv);
  for (auto _ : state) {
    gnutls_cipher_encrypt2(h, in.data(), len, out.data(), len);
    benchmark::DoNotOptimize(out.data());
  }
  gnutls_cipher_deinit(h);
  Record(state, len);
}

// One MAC per iteration from a keyed context.
void BM_CoreMac(benchmark::State &state, bool kuznyechik) {
  const size_t len = static_cast<size_t>(state.range(0));
  auto in = Message(len);
  uint8_t tag[16];
  MccKuznyechikMacCtx k0, k;
  MccMagmaMacCtx m0, m;
  mcc_kuznyechik_mac_init(&k0, kKey, 8);
  mcc_magma_mac_init(&m0, kKey, 4);
  for (auto _ : state) {
    if (kuznyechik) {
      // Copying the keyed k0 gives each iteration a fresh MAC state without repeating key setup,
      // so only update and final are timed.
      k = k0;
      mcc_kuznyechik_mac_update(&k, in.data(), static_cast<uint32_t>(len));
      mcc_kuznyechik_mac_final(&k, tag);
    } else {
      m = m0;
      mcc_magma_mac_update(&m, in.data(), static_cast<uint32_t>(len));
      mcc_magma_mac_final(&m, tag);
    }
    benchmark::DoNotOptimize(tag);
  }
  Record(state, len);
}

void BM_GnutlsMac(benchmark::State &state, bool kuznyechik) {
  const size_t len = static_cast<size_t>(state.range(0));
  auto in = Message(len);
  // Sixty-four bytes of room for whatever gnutls_hmac_output writes for either MAC.
  uint8_t tag[64];
  gnutls_hmac_hd_t h;
  gnutls_hmac_init(&h, kuznyechik ? GNUTLS_MAC_KUZNYECHIK_OMAC : GNUTLS_MAC_MAGMA_OMAC, kKey, 32);
  for (auto _ : state) {
    gnutls_hmac(h, in.data(), len);
    gnutls_hmac_output(h, tag);  // also resets the context for the next message
    benchmark::DoNotOptimize(tag);
  }
  gnutls_hmac_deinit(h, nullptr);
  Record(state, len);
}

// Each benchmark runs at 16 KiB and 1 MiB; the value becomes the "/16384" or "/1048576" suffix of
// its name.
#define SIZES ->Arg(kSmall)->Arg(kLarge)
BENCHMARK_CAPTURE(BM_CoreCtr, kuznyechik, true, true) SIZES;
BENCHMARK_CAPTURE(BM_CoreCtr, kuznyechik_portable, true, false) SIZES;
BENCHMARK_CAPTURE(BM_EngineCtr, kuznyechik, true) SIZES;
BENCHMARK_CAPTURE(BM_GnutlsCtr, kuznyechik, true) SIZES;
BENCHMARK_CAPTURE(BM_CoreCtr, magma, false, true) SIZES;
BENCHMARK_CAPTURE(BM_CoreCtr, magma_portable, false, false) SIZES;
BENCHMARK_CAPTURE(BM_EngineCtr, magma, false) SIZES;
BENCHMARK_CAPTURE(BM_GnutlsCtr, magma, false) SIZES;
BENCHMARK_CAPTURE(BM_CoreMac, kuznyechik, true) SIZES;
BENCHMARK_CAPTURE(BM_GnutlsMac, kuznyechik, true) SIZES;
BENCHMARK_CAPTURE(BM_CoreMac, magma, false) SIZES;
BENCHMARK_CAPTURE(BM_GnutlsMac, magma, false) SIZES;

// The ratios at the end, from the bytes per second of every run (the median when repeated).
class RatioReporter : public vorn_bench::KeepingReporter {
 public:
  // Uses bytes per second, so a/b above 1 means ours is faster: 300 MB/s against 200 MB/s prints
  // 1.50. Names combine the capture label and size, for example "BM_CoreCtr/kuznyechik/16384". A
  // pair missing a run is skipped.
  void PrintRatios() const {
    std::printf("\nthroughput ratio to GnuTLS (above 1.00 = faster; median when repeated):\n");
    const struct {
      const char *ours, *peer;
    } pairs[] = {
        {"BM_CoreCtr/kuznyechik", "BM_GnutlsCtr/kuznyechik"},
        {"BM_CoreCtr/kuznyechik_portable", "BM_GnutlsCtr/kuznyechik"},
        {"BM_EngineCtr/kuznyechik", "BM_GnutlsCtr/kuznyechik"},
        {"BM_CoreCtr/magma", "BM_GnutlsCtr/magma"},
        {"BM_CoreCtr/magma_portable", "BM_GnutlsCtr/magma"},
        {"BM_EngineCtr/magma", "BM_GnutlsCtr/magma"},
        {"BM_CoreMac/kuznyechik", "BM_GnutlsMac/kuznyechik"},
        {"BM_CoreMac/magma", "BM_GnutlsMac/magma"},
    };
    for (const auto &p : pairs)
      for (int64_t len : {kSmall, kLarge}) {
        const std::string tail = "/" + std::to_string(len);
        const double a = rate(p.ours + tail), b = rate(p.peer + tail);
        if (a == 0 || b == 0) continue;
        std::printf("  %-32s %8lld bytes: %7.1f MB/s vs %7.1f MB/s  ratio %.2f\n", p.ours,
                    static_cast<long long>(len), a / 1e6, b / 1e6, a / b);
      }
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both library initializations happen before any benchmark runs, and GnuTLS is deinitialized
  // only after the ratios are printed.
  vey_add_all_algorithms_noconf();
  gnutls_global_init();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  gnutls_global_deinit();
  benchmark::Shutdown();
  return 0;
}
