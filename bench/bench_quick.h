// The benchmarks' quick mode. With KORVEN_BENCH_QUICK set (to anything but "0") every benchmark
// runs its loops for a fraction of a second, with the same code paths and the same BENCH lines:
// the test command runs them all that way (built with the sanitizers) so that a benchmark, or the
// path it measures, that breaks fails there. The figures of a quick run mean nothing.
#ifndef KORVEN_BENCH_BENCH_QUICK_H
#define KORVEN_BENCH_BENCH_QUICK_H

#include <cstdlib>
#include <cstring>

namespace korven_bench {

inline bool quickMode() {
  static const bool quick = [] {
    const char* v = std::getenv("KORVEN_BENCH_QUICK");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return quick;
}

// The full run's amount, or the quick run's.
template <typename T>
T pick(T full, T quick) {
  return quickMode() ? quick : full;
}

}  // namespace korven_bench

#endif
