// What the throughput benchmarks share: a message of a given length with a fixed byte pattern,
// and the bytes-per-second counter of a run.
#ifndef VORN_BENCH_BENCH_DATA_H
#define VORN_BENCH_BENCH_DATA_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn_bench {

inline std::vector<uint8_t> Message(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 131 + 17);
  return m;
}

inline void Record(benchmark::State &state, size_t len) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

// The console output, keeping for every run name its CPU seconds per iteration and its bytes per
// second (0 without that counter): the median with --benchmark_repetitions, otherwise the single
// run. Runs that failed are left out.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
      } else if (r.repetitions > 1) {
        continue;
      }
      Kept &k = kept_[r.run_name.str()];
      k.seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      auto it = r.counters.find("bytes_per_second");
      k.rate = it != r.counters.end() ? it->second.value : 0;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when there is no such run.
  double seconds(const std::string &name) const {
    auto it = kept_.find(name);
    return it != kept_.end() ? it->second.seconds : 0;
  }
  double rate(const std::string &name) const {
    auto it = kept_.find(name);
    return it != kept_.end() ? it->second.rate : 0;
  }

 private:
  struct Kept {
    double seconds = 0, rate = 0;
  };
  std::map<std::string, Kept> kept_;
};

}  // namespace vorn_bench

#endif  // VORN_BENCH_BENCH_DATA_H
