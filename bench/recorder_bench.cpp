// The conversion of the longest hotkey recording (300 s of 48 kHz stereo float, 28.8 million
// samples) to the 16 kHz mono WAV, against one plain read pass over the same buffer (the memory
// bandwidth floor), and the extra memory the conversion needs at its peak. Then the same recording
// captured as the audio thread hands it over, 10 ms at a time (at a hundred times a device's
// pace), and the longest of those calls.
//
// Goals: conversion time at most 2 times the read pass; extra peak memory at most 35 % of the
// captured buffer; no audio callback longer than 1 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

#include "dictation/recorder.hpp"
#include "platform/fake/fake_audio_input.hpp"

// ---- counting allocator: current and peak bytes held through operator new ------------------

namespace {
std::atomic<std::size_t> bytes_now{0};
std::atomic<std::size_t> bytes_peak{0};
constexpr std::size_t header = alignof(std::max_align_t);

void* counted_alloc(std::size_t size) {
  void* raw = std::malloc(size + header);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = size;
  const std::size_t now = bytes_now.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = bytes_peak.load(std::memory_order_relaxed);
  while (now > peak && !bytes_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(raw) + header;
}

void counted_free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* raw = static_cast<char*>(pointer) - header;
  bytes_now.fetch_sub(*static_cast<std::size_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}
}  // namespace

void* operator new(std::size_t size) {
  return counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc(size);
}
void operator delete(void* pointer) noexcept {
  counted_free(pointer);
}
void operator delete[](void* pointer) noexcept {
  counted_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  counted_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  counted_free(pointer);
}

namespace {

using kestrova::dictation::Recorder;
using kestrova::dictation::SampleBuffer;
using kestrova::dictation::WaitClock;
using kestrova::platform::SampleFormat;
using kestrova::platform::fake::FakeAudioHost;

constexpr std::size_t rate = 48000;
constexpr std::size_t seconds = 300;
constexpr std::size_t sample_count = rate * seconds * 2;

// Syllables of voiced sound (a fundamental with harmonics and a little noise) under an envelope,
// short gaps between them and a pause every few seconds; the two channels differ slightly. It
// ends in speech, so the trim keeps nearly all of it.
const std::vector<float>& speech_like_capture() {
  static const std::vector<float> capture = [] {
    std::vector<float> out(sample_count);
    std::uint32_t noise = 12345;
    double phase = 0.0;
    for (std::size_t i = 0; i < rate * seconds; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double in_phrase = std::fmod(t, 3.2);
      const double in_syllable = std::fmod(t, 0.25);
      double envelope = 0.0;
      if (in_phrase < 2.7 && in_syllable < 0.17)
        envelope = std::sin(std::numbers::pi * in_syllable / 0.17);
      const double pitch = 140.0 + 40.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
      phase += 2.0 * std::numbers::pi * pitch / rate;
      const double voiced = 0.5 * std::sin(phase) + 0.25 * std::sin(2 * phase) +
                            0.12 * std::sin(3 * phase + 0.4) + 0.06 * std::sin(5 * phase);
      noise = noise * 1664525U + 1013904223U;
      const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
      const double value = 0.3 * envelope * voiced + hiss;
      out[2 * i] = static_cast<float>(value);
      out[2 * i + 1] = static_cast<float>(0.9 * value + hiss);
    }
    return out;
  }();
  return capture;
}

// One plain pass over the samples: the least time any conversion of them can take.
void add_to(std::array<float, 16>& lanes, std::span<const float> samples) {
  const std::size_t n = samples.size() - samples.size() % lanes.size();
  for (std::size_t i = 0; i < n; i += lanes.size())
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) lanes[lane] += samples[i + lane];
}

float sum_of(const std::array<float, 16>& lanes) {
  float sum = 0.0F;
  for (const float lane : lanes) sum += lane;
  return sum;
}

// Over one contiguous list, or over the captured blocks in order.
template <class List>
float read_pass(const List& samples) {
  std::array<float, 16> lanes{};
  if constexpr (requires { samples.block(0); }) {
    for (std::size_t b = 0; b < samples.block_count(); ++b) add_to(lanes, samples.block(b));
  } else {
    add_to(lanes, samples);
  }
  return sum_of(lanes);
}

// Resident set figures of the process, in bytes: now and the peak since the last reset.
struct Resident {
  double now = 0;
  double peak = 0;
};

Resident resident() {
  Resident r;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return r;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    double kb = 0;
    if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) r.now = kb * 1024;
    if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) r.peak = kb * 1024;
  }
  std::fclose(status);
  return r;
}

// Resets the peak of the resident set to its current size (Linux 4.0 and later).
bool reset_resident_peak() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool done = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && done;
}

struct Run {
  double convert_seconds = 0;
  double read_seconds = 0;
};

struct Totals {
  std::vector<Run> runs;
  double extra_allocated = 0;  // through operator new
  double extra_resident = 0;   // resident set, whatever allocated it
} totals;

double median_ratio() {
  std::vector<double> ratios;
  for (const Run& run : totals.runs) ratios.push_back(run.convert_seconds / run.read_seconds);
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  return n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

double mean_of(double Run::*field) {
  double sum = 0;
  for (const Run& run : totals.runs) sum += run.*field;
  return sum / static_cast<double>(totals.runs.size());
}

void BM_StopToWav300SecondsStereo48k(benchmark::State& state) {
  const std::vector<float>& capture = speech_like_capture();
  auto host = std::make_shared<FakeAudioHost>();
  host->set_config({2, 48000, SampleFormat::f32});
  auto buffer = std::make_shared<SampleBuffer>();
  // The fake delivers nothing, so let the first-audio wait end at its first look at the time.
  auto tick = std::make_shared<std::chrono::steady_clock::time_point>();
  WaitClock no_wait{[tick] { return *tick += std::chrono::seconds(1); },
                    [](std::chrono::milliseconds) {}};
  Recorder recorder(host, buffer, no_wait);
  double wav_bytes = 0;

  for (auto _ : state) {
    if (!recorder.start()) {
      state.SkipWithError("start failed");
      return;
    }
    buffer->lock().samples().assign(capture.begin(), capture.end());

    // The floor, on the very buffer about to be converted.
    Run run;
    {
      auto guard = buffer->lock();
      const auto began = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(read_pass(guard.samples()));
      run.read_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }

    const bool resident_reset = reset_resident_peak();
    const Resident before = resident();
    const std::size_t baseline = bytes_now.load();
    bytes_peak.store(baseline);
    const auto began = std::chrono::steady_clock::now();
    auto wav = recorder.stop_to_wav();
    run.convert_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::size_t extra = bytes_peak.load() - baseline;
    const Resident after = resident();
    if (!wav) {
      state.SkipWithError(wav.error().c_str());
      return;
    }
    wav_bytes = static_cast<double>(wav->size());
    benchmark::DoNotOptimize(wav->data());
    state.SetIterationTime(run.convert_seconds);

    totals.runs.push_back(run);
    totals.extra_allocated = std::max(totals.extra_allocated, static_cast<double>(extra));
    if (resident_reset)
      totals.extra_resident = std::max(totals.extra_resident, after.peak - before.now);
  }
  const double captured_bytes = static_cast<double>(capture.size() * sizeof(float));
  state.counters["read_pass_ms"] = mean_of(&Run::read_seconds) * 1e3;
  state.counters["time_ratio_mean"] = mean_of(&Run::convert_seconds) / mean_of(&Run::read_seconds);
  state.counters["time_ratio_median"] = median_ratio();
  state.counters["extra_peak_MB"] = std::max(totals.extra_allocated, totals.extra_resident) / 1e6;
  state.counters["memory_ratio"] =
      std::max(totals.extra_allocated, totals.extra_resident) / captured_bytes;
  state.counters["wav_MB"] = wav_bytes / 1e6;
}
BENCHMARK(BM_StopToWav300SecondsStereo48k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(16);

void BM_ReadPass300SecondsStereo48k(benchmark::State& state) {
  const std::vector<float> capture = speech_like_capture();
  for (auto _ : state) benchmark::DoNotOptimize(read_pass(capture));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(capture.size() * sizeof(float)));
}
BENCHMARK(BM_ReadPass300SecondsStereo48k)->Unit(benchmark::kMillisecond);

// The longest single hand-over of a 10 ms stereo buffer to the recorder, over whole recordings: on
// the wall clock, and in the thread's own processor time (page faults included), which leaves out
// the time a loaded machine gives to other threads meanwhile. The buffers come at a hundred times
// the pace of a real device, one every 100 us: the recorder makes its next block ready in the
// background within some tens of milliseconds, where a device takes 10.9 s to fill one; handed
// over as fast as possible, a recording would pass in a few tens of milliseconds, faster than any
// block could be made ready.
double longest_callback_seconds = 0;
double longest_callback_cpu_seconds = 0;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_Capture300SecondsStereo48kIn10msBuffers(benchmark::State& state) {
  const std::vector<float>& capture = speech_like_capture();
  constexpr std::size_t buffer_samples = rate / 100 * 2;
  auto host = std::make_shared<FakeAudioHost>();
  host->set_config({2, 48000, SampleFormat::f32});
  auto tick = std::make_shared<std::chrono::steady_clock::time_point>();
  WaitClock no_wait{[tick] { return *tick += std::chrono::seconds(1); },
                    [](std::chrono::milliseconds) {}};
  Recorder recorder(host, no_wait);
  std::vector<kestrova::platform::fake::ScriptedBuffer> buffers;
  for (std::size_t start = 0; start + buffer_samples <= capture.size(); start += buffer_samples) {
    const auto first = capture.begin() + static_cast<std::ptrdiff_t>(start);
    buffers.emplace_back(
        std::vector<float>(first, first + static_cast<std::ptrdiff_t>(buffer_samples)));
  }
  constexpr std::chrono::microseconds pace{100};
  for (auto _ : state) {
    if (!recorder.start()) {
      state.SkipWithError("start failed");
      return;
    }
    auto next = std::chrono::steady_clock::now();
    for (const auto& buffer : buffers) {
      next += pace;
      std::this_thread::sleep_until(next);
      const double cpu_began = thread_cpu_seconds();
      const auto began = std::chrono::steady_clock::now();
      const bool delivered = host->deliver(buffer);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      const double cpu_took = thread_cpu_seconds() - cpu_began;
      if (!delivered) {
        state.SkipWithError("no live stream");
        return;
      }
      longest_callback_seconds = std::max(longest_callback_seconds, took);
      longest_callback_cpu_seconds = std::max(longest_callback_cpu_seconds, cpu_took);
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(recorder.stop_to_wav());
    state.ResumeTiming();
  }
  state.counters["longest_callback_us"] = longest_callback_seconds * 1e6;
  state.counters["longest_callback_cpu_us"] = longest_callback_cpu_seconds * 1e6;
}
BENCHMARK(BM_Capture300SecondsStereo48kIn10msBuffers)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!totals.runs.empty()) {
    const double captured_mb = static_cast<double>(sample_count * sizeof(float)) / 1e6;
    const double extra_mb = std::max(totals.extra_allocated, totals.extra_resident) / 1e6;
    std::printf(
        "stop_to_wav over %zu runs: mean %.1f ms, read pass over the same buffer %.1f ms; time "
        "ratio mean %.2f, median %.2f (goal <= 2). Extra peak memory %.1f MB (allocated %.1f, "
        "resident %.1f) of %.1f MB captured = %.1f %% (goal <= 35 %%)\n",
        totals.runs.size(), mean_of(&Run::convert_seconds) * 1e3, mean_of(&Run::read_seconds) * 1e3,
        mean_of(&Run::convert_seconds) / mean_of(&Run::read_seconds), median_ratio(), extra_mb,
        totals.extra_allocated / 1e6, totals.extra_resident / 1e6, captured_mb,
        100.0 * extra_mb / captured_mb);
  }
  if (longest_callback_seconds > 0) {
    std::printf(
        "longest audio callback of a 300 s capture in 10 ms buffers: %.1f us on the wall clock, "
        "%.1f us of the thread's processor time (goal <= 1000)\n",
        longest_callback_seconds * 1e6, longest_callback_cpu_seconds * 1e6);
  }
  return 0;
}
