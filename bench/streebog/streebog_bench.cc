// Throughput of GOST R 34.11-2012 (256 and 512) on 16 KiB and 1 MiB messages along every path a
// host takes: the toolkit with the "gost" engine's digests (EVP_gosthash_2012_*), the toolkit with
// the digests fetched from our built-in provider, and the core directly; each against nettle's
// streebog in the same run. The ratios to nettle are printed after the run (above 1 means we are
// faster). The core's compression variants are timed one block at a time as well.
#include "bench/bench_data.h"
#include "core/streebog.h"
#include "core/streebog_internal.h"
#include "engines/gost/gost_engine.h"
#include "toolkit/toolkit.h"

#include <benchmark/benchmark.h>
#include <nettle/streebog.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD *m) const { EVP_MD_free(m); }
};

using vorn_bench::Message;
using vorn_bench::Record;

void BM_Core(benchmark::State &state, uint32_t size) {
  const auto msg = Message(static_cast<size_t>(state.range(0)));
  uint8_t out[64];
  for (auto _ : state) {
    GOSTR3411_2012_CTX ctx;
    GOSTR3411_2012_Init(&ctx, size);
    GOSTR3411_2012_Update(&ctx, msg.data(), static_cast<uint32_t>(msg.size()));
    GOSTR3411_2012_Final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  Record(state, msg.size());
}

// One EVP_MD_CTX for the whole run, started again for every message as a host hashing many
// documents would.
void RunEvp(benchmark::State &state, const EVP_MD *md) {
  const auto msg = Message(static_cast<size_t>(state.range(0)));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (md == nullptr || ctx == nullptr) {
    state.SkipWithError("digest not available");
    return;
  }
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (auto _ : state) {
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), msg.data(), msg.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
      state.SkipWithError("digest failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  Record(state, msg.size());
}

void BM_Engine(benchmark::State &state, uint32_t size) {
  RunEvp(state, size == 32 ? EVP_gosthash_2012_256() : EVP_gosthash_2012_512());
}

void BM_Provider(benchmark::State &state, uint32_t size) {
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(
      nullptr, size == 32 ? "md_gost12_256" : "md_gost12_512", "provider=" MCC_PROVIDER_NAME));
  RunEvp(state, md.get());
}

void BM_Nettle(benchmark::State &state, uint32_t size) {
  const auto msg = Message(static_cast<size_t>(state.range(0)));
  uint8_t out[64];
  for (auto _ : state) {
    streebog512_ctx ctx;
    if (size == 32) {
      streebog256_init(&ctx);
      streebog256_update(&ctx, msg.size(), msg.data());
      streebog256_digest(&ctx, 32, out);
    } else {
      streebog512_init(&ctx);
      streebog512_update(&ctx, msg.size(), msg.data());
      streebog512_digest(&ctx, 64, out);
    }
    benchmark::DoNotOptimize(out);
  }
  Record(state, msg.size());
}

// One compression per iteration, 64 bytes of message.
void BM_Compress(benchmark::State &state, vorn::streebog::CompressFn compress, bool usable) {
  if (!usable) {
    state.SkipWithError("not supported on this CPU");
    return;
  }
  uint64_t h[8] = {1, 2, 3, 4, 5, 6, 7, 8}, n[8] = {512}, m[8] = {9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    compress(h, n, m);
    benchmark::DoNotOptimize(h);
  }
  Record(state, 64);
}

constexpr int64_t kSmall = 16 << 10;
constexpr int64_t kLarge = 1 << 20;

#define STREEBOG_BENCH(fn)                                   \
  BENCHMARK_CAPTURE(fn, 256, 32u)->Arg(kSmall)->Arg(kLarge); \
  BENCHMARK_CAPTURE(fn, 512, 64u)->Arg(kSmall)->Arg(kLarge)

STREEBOG_BENCH(BM_Nettle);
STREEBOG_BENCH(BM_Core);
STREEBOG_BENCH(BM_Engine);
STREEBOG_BENCH(BM_Provider);
BENCHMARK_CAPTURE(BM_Compress, portable, vorn::streebog::CompressPortable, true);
BENCHMARK_CAPTURE(BM_Compress, gfni, vorn::streebog::CompressGfni, vorn::streebog::GfniUsable());

// The ratios at the end, from the bytes per second of every run (the median when repeated).
class RatioReporter : public vorn_bench::KeepingReporter {
 public:
  void PrintRatios() const {
    std::printf(
        "\nthroughput ratio to nettle (above 1.00 = faster than nettle; median when "
        "repeated):\n");
    for (const char *path : {"Core", "Engine", "Provider"}) {
      for (const char *size : {"256", "512"}) {
        for (int64_t len : {kSmall, kLarge}) {
          const std::string tail = std::string("/") + size + "/" + std::to_string(len);
          const double a = rate(std::string("BM_") + path + tail), b = rate("BM_Nettle" + tail);
          if (a == 0 || b == 0) continue;
          std::printf("  %-8s streebog%s %8lld bytes: %7.1f MB/s vs %7.1f MB/s  ratio %.2f\n", path,
                      size, static_cast<long long>(len), a / 1e6, b / 1e6, a / b);
        }
      }
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vey_add_all_algorithms_noconf();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
