#pragma once
// The latency samples of a benchmark's run, reported as counters in milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench_support {

// Every sample of a run, reported as its median and worst in milliseconds; the first one (cold:
// connections made, caches filled) beside them.
class Samples {
 public:
  void add(std::chrono::steady_clock::duration took) {
    taken_.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  void report(benchmark::State& state) {
    if (taken_.empty()) return;
    const double first = taken_.front();
    const double worst_warm =
        taken_.size() > 1 ? *std::max_element(taken_.begin() + 1, taken_.end()) : first;
    std::sort(taken_.begin(), taken_.end());
    state.counters["median_ms"] = taken_[taken_.size() / 2];
    state.counters["worst_ms"] = taken_.back();
    state.counters["worst_warm_ms"] = worst_warm;
    state.counters["first_ms"] = first;
  }

 private:
  std::vector<double> taken_;
};

}  // namespace bench_support
