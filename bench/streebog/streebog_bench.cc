// Throughput of GOST R 34.11-2012 (256 and 512) on 8 KiB and 1 MiB messages, ours against
// nettle's, with the ratio of the two printed after the run (above 1 means we are faster).
#include "core/streebog.h"

#include <benchmark/benchmark.h>
#include <nettle/streebog.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Message(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 131 + 17);
  return m;
}

void Record(benchmark::State &state, size_t len) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

void BM_Ours(benchmark::State &state, uint32_t size) {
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

BENCHMARK_CAPTURE(BM_Ours, 256, 32u)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Nettle, 256, 32u)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Ours, 512, 64u)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Nettle, 512, 64u)->Arg(8 << 10)->Arg(1 << 20);

// Collects bytes per second of every run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nthroughput ratio ours / nettle (above 1.00 = faster than nettle):\n");
    for (const char *size : {"256", "512"}) {
      for (const char *len : {"8192", "1048576"}) {
        const std::string ours = std::string("BM_Ours/") + size + "/" + len;
        const std::string peer = std::string("BM_Nettle/") + size + "/" + len;
        auto a = rates_.find(ours), b = rates_.find(peer);
        if (a == rates_.end() || b == rates_.end() || b->second == 0) continue;
        std::printf("  streebog%s %8s bytes: %6.1f MB/s vs %6.1f MB/s  ratio %.2f\n", size, len,
                    a->second / 1e6, b->second / 1e6, a->second / b->second);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
