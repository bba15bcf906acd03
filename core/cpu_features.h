// Processor features that select the core's fast paths. Read with cpuid on each call (callers
// cache the answer): __builtin_cpu_supports would bring libgcc's load-time constructor into the
// library, which runs nothing when it is loaded. The environment variable VORN_PORTABLE, set to a
// non-empty value other than "0" when the process starts, turns every vector path off (AVX-512/GFNI
// Streebog, BMI2/ADX field multiplication, AVX2 table reads), so that the benchmarks measure the
// portable code a processor without them runs.
#ifndef VORN_CORE_CPU_FEATURES_H
#define VORN_CORE_CPU_FEATURES_H

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdlib>

namespace vorn::cpu {

inline bool portable_forced() {
  const char *v = std::getenv("VORN_PORTABLE");
  return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

#if defined(__x86_64__)
// The register states the system saves (XCR0), or 0 when it does not say.
inline unsigned saved_states() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return 0;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}

inline bool leaf7(unsigned *b, unsigned *c) {
  unsigned a, d;
  return __get_cpuid_count(7, 0, &a, b, c, &d) != 0;
}

// mulx (BMI2) and adcx/adox (ADX).
inline bool has_bmi2_adx() {
  unsigned b, c;
  return !portable_forced() && leaf7(&b, &c) && (b & (1u << 8)) && (b & (1u << 19));
}

// AVX2 with the YMM state saved by the system.
inline bool has_avx2() {
  unsigned b, c;
  return !portable_forced() && (saved_states() & 0x6) == 0x6 && leaf7(&b, &c) && (b & (1u << 5));
}

// AVX-512 F, BW and VBMI with GFNI, with the SSE, AVX, opmask and upper ZMM states saved.
inline bool has_avx512_vbmi_gfni() {
  unsigned b, c;
  if (portable_forced() || (saved_states() & 0xE6) != 0xE6 || !leaf7(&b, &c)) return false;
  return (b & (1u << 16)) && (b & (1u << 30)) && (c & (1u << 1)) && (c & (1u << 8));
}
#else
inline bool has_bmi2_adx() { return false; }
inline bool has_avx2() { return false; }
inline bool has_avx512_vbmi_gfni() { return false; }
#endif

}  // namespace vorn::cpu

#endif  // VORN_CORE_CPU_FEATURES_H
