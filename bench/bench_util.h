// Shared helpers of the benchmarks: each benchmark times the engine's way and
// a baseline in the same run and prints both with their ratio. Timing is the
// best of several rounds, which is steadier than a mean on a busy machine.
// BX_BENCH_QUICK=1 (set by CI) shrinks sizes and rounds to prove the
// benchmark still runs.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bx::bench {

inline bool quick() {
  const char* q = std::getenv("BX_BENCH_QUICK");
  return q && *q && *q != '0';
}

// Size n normally, q in quick mode.
inline size_t size(size_t n, size_t q) { return quick() ? q : n; }

// Nanoseconds per call of fn(), best of `rounds` rounds of `iters` calls.
template <class F>
double ns_per_op(F&& fn, size_t iters, int rounds = 0) {
  if (rounds <= 0) rounds = quick() ? 1 : 5;
  if (quick()) iters = iters < 10 ? iters : 10;
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < iters; ++i) fn();
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(iters);
    if (ns < best) best = ns;
  }
  return best;
}

inline void header(const char* title) { std::printf("\n== %s\n", title); }

// One row: what was timed, the engine's time, the baseline's time and the
// ratio engine/baseline (below 1 means the engine is faster).
inline void row(const std::string& what, double ours_ns, const std::string& baseline,
                double base_ns) {
  std::printf("%-34s %12.1f ns   %-22s %12.1f ns   ratio %.2f\n", what.c_str(), ours_ns,
              baseline.c_str(), base_ns, base_ns > 0 ? ours_ns / base_ns : 0.0);
}

template <class T>
inline void keep(T&& v) {
  benchmark::DoNotOptimize(v);
}

}  // namespace bx::bench
