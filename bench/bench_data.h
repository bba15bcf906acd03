// What the throughput benchmarks share: a message of a given length with a fixed byte pattern,
// and the bytes-per-second counter of a run.
#ifndef VORN_BENCH_BENCH_DATA_H
#define VORN_BENCH_BENCH_DATA_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace vorn_bench

#endif  // VORN_BENCH_BENCH_DATA_H
