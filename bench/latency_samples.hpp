#pragma once
// The latency samples of a benchmark's run, reported as counters in milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace bench_support {

// The middle one of the values (the upper of the two middle ones of an even count); 0 for none.
inline double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double worst_of(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

inline double milliseconds(std::chrono::steady_clock::duration took) {
  return std::chrono::duration<double, std::milli>(took).count();
}

// Every sample of a run, reported as its median and worst in milliseconds; the first one (cold:
// connections made, caches filled) beside them, and the worst of the rest.
class Samples {
 public:
  void add(std::chrono::steady_clock::duration took) { taken_.push_back(milliseconds(took)); }
  // A cold cost measured apart from the run's samples (a connection made before the first), told
  // as the first in place of the first sample.
  void note_cold(std::chrono::steady_clock::duration took) { cold_ = milliseconds(took); }
  void report(benchmark::State& state) const {
    if (taken_.empty()) return;
    const double first = cold_.value_or(taken_.front());
    const double worst_warm =
        taken_.size() > 1 ? *std::max_element(taken_.begin() + 1, taken_.end()) : taken_.front();
    state.counters["median_ms"] = median_of(taken_);
    state.counters["worst_ms"] = worst_of(taken_);
    state.counters["worst_warm_ms"] = worst_warm;
    state.counters["first_ms"] = first;
  }

 private:
  std::vector<double> taken_;
  std::optional<double> cold_;
};

}  // namespace bench_support
