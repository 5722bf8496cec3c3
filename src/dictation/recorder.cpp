#include "dictation/recorder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dictation/wav.hpp"

namespace kestrova::dictation {
namespace {

constexpr std::uint32_t target_rate = 16000;
constexpr std::size_t window_length = 320;  // 20 ms at 16 kHz
constexpr std::size_t trim_tail = 8000;     // 0.5 s kept after the last voiced window
constexpr std::size_t min_voiced = 1920;    // 0.12 s
constexpr float silent_rms = 0.003F;
constexpr float silent_peak = 0.012F;
constexpr float target_peak = 0.9F;
constexpr float max_gain = 15.0F;
constexpr float full_scale = 32767.0F;

constexpr std::string_view no_speech = "Didn't catch any speech — try speaking a little louder.";

// ---- capture ---------------------------------------------------------------------------------

float to_float(float x) {
  return x;
}
float to_float(std::int16_t x) {
  return static_cast<float>(x) / 32768.0F;
}
float to_float(std::uint16_t x) {
  return (static_cast<float>(x) - 32768.0F) / 32768.0F;
}

// The audio thread's part: flag first (the device delivers, whatever the values), then one lock
// per buffer. A new block is the helper's ready one; only when none is ready does extend()
// allocate it here, so that nothing is lost. A failure while appending poisons the buffer as the
// guard unwinds, and this buffer is lost.
template <class Sample>
platform::SampleCallback<Sample> data_callback(std::shared_ptr<SampleBuffer> samples,
                                               std::shared_ptr<std::atomic<bool>> audio_seen,
                                               std::shared_ptr<BlockHelper> blocks) {
  return [samples = std::move(samples), audio_seen = std::move(audio_seen),
          blocks = std::move(blocks)](std::span<const Sample> data) {
    if (!data.empty()) audio_seen->store(true, std::memory_order_release);
    try {
      auto guard = samples->lock();
      if (guard.poisoned()) return;
      SampleList& list = guard.samples();
      for (std::size_t done = 0; done < data.size();) {
        if (list.full()) {
          if (SampleList::Block block = blocks->take()) list.add_block(std::move(block));
        }
        const std::span<float> room = list.extend(data.size() - done);
        for (std::size_t i = 0; i < room.size(); ++i) room[i] = to_float(data[done + i]);
        done += room.size();
      }
    } catch (...) {
      // Nothing may leave the audio thread's callback.
    }
  };
}

template <class Sample>
Result<std::unique_ptr<platform::InputStream>> build_input(
    platform::InputDevice& device, const platform::StreamConfig& config,
    const std::shared_ptr<SampleBuffer>& samples,
    const std::shared_ptr<std::atomic<bool>>& audio_seen,
    const std::shared_ptr<BlockHelper>& blocks, std::string layer_name) {
  auto on_error = [layer_name = std::move(layer_name)](std::string_view error) {
    try {
      const std::string line = fmt::format("{} input stream error: {}\n", layer_name, error);
      std::fputs(line.c_str(), stderr);
    } catch (...) {
      // A failed report must not take the audio thread down.
    }
  };
  auto stream = device.build_input_stream(
      config, platform::InputCallback(data_callback<Sample>(samples, audio_seen, blocks)),
      std::move(on_error));
  if (!stream) return fail("Could not build the microphone stream: {}", stream.error());
  return std::move(*stream);
}

// ---- conversion ------------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> wav_in_place(SampleList& samples, std::uint32_t sample_rate,
                                               std::uint16_t channels, BlockHelper* helper);

struct Level {
  float sum_squares = 0.0F;
  float peak = 0.0F;
};

// The steps that run on every sample are built for wider vector units as well and chosen at run
// time; IEEE arithmetic gives the same results on each. (Not under the thread sanitizer, whose
// runtime is not ready yet when the choice is made, nor with clang, whose clones of a function in
// an anonymous namespace lose their helpers at link time.)
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTROVA_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(KESTROVA_THREAD_SANITIZER)
#define KESTROVA_VECTOR_CLONES [[gnu::target_clones("avx512f", "avx2", "default")]]
#else
#define KESTROVA_VECTOR_CLONES
#endif

// Eight lanes of samples at a time: the sum of squares and the peak below.
constexpr std::size_t level_lanes = 8;
using LevelFloats = float __attribute__((vector_size(level_lanes * sizeof(float))));
using LevelInts = std::int32_t __attribute__((vector_size(level_lanes * sizeof(std::int32_t))));

// Adds eight samples to the partial sums of squares and peaks.
void accumulate_level(const LevelFloats& v, LevelFloats& sums, LevelInts& peaks) {
  constexpr std::int32_t magnitude_bits = 0x7FFFFFFF;
  constexpr std::int32_t infinity_bits = 0x7F800000;
  sums += v * v;
  LevelInts bits = __builtin_bit_cast(LevelInts, v) & magnitude_bits;
  bits = bits > infinity_bits ? LevelInts{} : bits;
  peaks = peaks < bits ? bits : peaks;
}

// Sum of squares in single precision, kept in eight partial sums (sample i in sum i mod 8) that
// are added pairwise at the end: the loop vectorises, and the result is a little more accurate
// than one running float sum (the two can differ in the last bit). Also the peak |x| (values that
// are not numbers ignored), taken on the bit patterns: with the sign cleared they order like the
// magnitudes, and integer maxima vectorise where float ones (with their rules for not-a-number)
// do not. The last few samples go in filled up with zeros, which change neither. The sums and
// peaks stay vectors to the end, so that they stay in registers.
KESTROVA_VECTOR_CLONES Level measure(std::span<const float> x) {
  LevelFloats sums{};
  LevelInts peaks{};
  std::size_t i = 0;
  for (; i + level_lanes <= x.size(); i += level_lanes) {
    LevelFloats v;
    std::memcpy(&v, x.data() + i, sizeof v);
    accumulate_level(v, sums, peaks);
  }
  if (i < x.size()) {
    LevelFloats v{};
    std::memcpy(&v, x.data() + i, (x.size() - i) * sizeof(float));
    accumulate_level(v, sums, peaks);
  }

  Level level;
  level.sum_squares =
      ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  std::int32_t peak = 0;
  for (std::size_t lane = 0; lane < level_lanes; ++lane)
    peak = peak < peaks[lane] ? peaks[lane] : peak;
  level.peak = std::bit_cast<float>(peak);
  return level;
}

float rms_of(const Level& level, std::size_t count) {
  return std::sqrt(level.sum_squares / static_cast<float>(count));
}

bool is_voiced(const Level& level, std::size_t count) {
  return !(level.peak < silent_peak && rms_of(level, count) < silent_rms);
}

// The k-th mono sample of interleaved frames: the channels' single-precision mean.
template <std::size_t Fixed>
struct Mono {
  const float* frames;
  std::size_t channels;
  float operator()(std::size_t k) const {
    if constexpr (Fixed == 1) {
      return frames[k];
    } else if constexpr (Fixed == 2) {
      return (frames[2 * k] + frames[2 * k + 1]) / 2.0F;
    } else {
      const float* frame = frames + k * channels;
      float sum = frame[0];
      for (std::size_t c = 1; c < channels; ++c) sum += frame[c];
      return sum / static_cast<float>(channels);
    }
  }
};

// Interpolation points of count consecutive outputs from first_output on: for output i the
// position p = min(i / ratio, last) in double precision, the index of its whole part relative to
// origin (a whole number not above any of the positions) and its fraction in single precision.
// p - origin is exact, so its whole part and fraction are those of p.
KESTROVA_VECTOR_CLONES void interpolation_points(double first_output, double ratio, double last,
                                                 double origin, int count,
                                                 std::int32_t* __restrict index,
                                                 float* __restrict fraction) {
  for (int j = 0; j < count; ++j) {
    double p = (first_output + static_cast<double>(j)) / ratio;
    p = last < p ? last : p;
    const double q = p - origin;
    const auto whole = static_cast<std::int32_t>(q);
    index[j] = whole;
    fraction[j] = static_cast<float>(q - static_cast<double>(whole));
  }
}

// out[j] = (1 - f) * s[k] + s[k2] * f for each point, k2 being the next sample but never past
// highest.
KESTROVA_VECTOR_CLONES void interpolate(const float* __restrict values,
                                        const std::int32_t* __restrict index,
                                        const float* __restrict fraction, std::int32_t highest,
                                        int count, float* __restrict out) {
  for (int j = 0; j < count; ++j) {
    const std::int32_t k = index[j];
    const std::int32_t k2 = k + 1 < highest ? k + 1 : highest;
    const float f = fraction[j];
    out[j] = (1.0F - f) * values[k] + values[k2] * f;
  }
}

// The interpolation of a window whose points lie on whole positions Step apart, f being 0 at every
// point and k2 never clamped; at a fixed stride it vectorises without gathering.
template <std::size_t Step>
void interpolate_on_stride(const float* __restrict values, std::size_t count,
                           float* __restrict out) {
  constexpr float f = 0.0F;
  for (std::size_t j = 0; j < count; ++j)
    out[j] = (1.0F - f) * values[Step * j] + values[Step * j + 1] * f;
}

KESTROVA_VECTOR_CLONES void interpolate_every_second(const float* __restrict values,
                                                     std::size_t count, float* __restrict out) {
  interpolate_on_stride<2>(values, count, out);
}

KESTROVA_VECTOR_CLONES void interpolate_every_third(const float* __restrict values,
                                                    std::size_t count, float* __restrict out) {
  interpolate_on_stride<3>(values, count, out);
}

// The same straight from interleaved stereo frames, each mono value computed as Mono<2> does and
// only for the points that use it.
template <std::size_t Step>
void interpolate_stereo_on_stride(const float* __restrict frames, std::size_t count,
                                  float* __restrict out) {
  constexpr float f = 0.0F;
  for (std::size_t j = 0; j < count; ++j) {
    const float* frame = frames + 2 * Step * j;
    const float value = (frame[0] + frame[1]) / 2.0F;
    const float next = (frame[2] + frame[3]) / 2.0F;
    out[j] = (1.0F - f) * value + next * f;
  }
}

KESTROVA_VECTOR_CLONES void interpolate_stereo_every_second(const float* __restrict frames,
                                                            std::size_t count,
                                                            float* __restrict out) {
  interpolate_stereo_on_stride<2>(frames, count, out);
}

// The same at 48 kHz, eight points at a time (the stride of six samples defeats the compiler's
// vectoriser): the even and odd samples of 24 frames give their sums, and of those the points take
// every third one and the one after it.
KESTROVA_VECTOR_CLONES void interpolate_stereo_every_third(const float* __restrict frames,
                                                           std::size_t count,
                                                           float* __restrict out) {
  constexpr std::size_t lanes = 8;
  constexpr std::size_t prefetch_distance = 4096;
  using Floats = float __attribute__((vector_size(lanes * sizeof(float))));
  constexpr float f = 0.0F;
  std::size_t j = 0;
  // The last group would read a frame past the window's last point.
  for (; j + lanes < count; j += lanes) {
    // Asking for the frames 4 KiB ahead keeps the memory streaming while the points are worked
    // out, which the hardware's prefetcher alone does not (a prefetch never faults, even past the
    // block's end).
    const char* ahead = reinterpret_cast<const char*>(frames + 6 * j) + prefetch_distance;
    for (std::size_t line = 0; line < 6 * lanes * sizeof(float); line += 64)
      __builtin_prefetch(ahead + line);
    // Left + right of frames 0-7, 8-15 and 16-23.
    std::array<Floats, 3> sums{};
    for (std::size_t h = 0; h < sums.size(); ++h) {
      Floats a;
      Floats b;
      std::memcpy(&a, frames + 6 * j + 16 * h, sizeof a);
      std::memcpy(&b, frames + 6 * j + 16 * h + 8, sizeof b);
      sums[h] = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14) +
                __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
    const auto [s0, s1, s2] = sums;
    // Frames 3k and 3k + 1 of the 24.
    const Floats first_two = __builtin_shufflevector(s0, s1, 0, 3, 6, 9, 12, 15, 1, 4);
    const Floats last_two = __builtin_shufflevector(s0, s1, 7, 10, 13, 0, 0, 0, 0, 0);
    const Floats sum = __builtin_shufflevector(first_two, s2, 0, 1, 2, 3, 4, 5, 10, 13);
    const Floats next_sum = __builtin_shufflevector(
        __builtin_shufflevector(first_two, last_two, 6, 7, 8, 9, 10, 0, 0, 0), s2, 0, 1, 2, 3, 4, 8,
        11, 14);
    const Floats value = sum / 2.0F;
    const Floats next = next_sum / 2.0F;
    const Floats result = (1.0F - f) * value + next * f;
    std::memcpy(out + j, &result, sizeof result);
  }
  interpolate_stereo_on_stride<3>(frames + 6 * j, count - j, out + j);
}

// Samples [first, first + count) of the list, count > 0: straight from their block, or from a copy
// where they run into the next block.
const float* contiguous(const SampleList& samples, std::size_t first, std::size_t count,
                        std::vector<float>& copy) {
  const std::size_t block = first / SampleList::block_size;
  if ((first + count - 1) / SampleList::block_size == block)
    return samples.block(block).data() + first % SampleList::block_size;
  copy.resize(count);
  for (std::size_t i = 0; i < count; ++i) copy[i] = samples[first + i];
  return copy.data();
}

// Writes values into the list from position first on, across blocks where it must.
void write_at(SampleList& samples, std::size_t first, std::span<const float> values) {
  while (!values.empty()) {
    const std::size_t offset = first % SampleList::block_size;
    const std::size_t n = std::min(values.size(), SampleList::block_size - offset);
    std::copy_n(values.data(), n, &samples[first]);
    values = values.subspan(n);
    first += n;
  }
}

// Interleaved frames of the capture, a window's worth at a time.
class FrameReader {
 public:
  FrameReader(const SampleList& samples, std::size_t channels)
      : samples_(samples), channels_(channels) {}

  // Frames [first, first + count), count > 0, all captured.
  const float* frames(std::size_t first, std::size_t count) {
    return contiguous(samples_, first * channels_, count * channels_, copy_);
  }

 private:
  const SampleList& samples_;
  std::size_t channels_;
  std::vector<float> copy_;
};

// Mono 16 kHz signal and the levels of its 320-sample windows counted from the start (the last
// window may be shorter).
// The signal is the first `length` samples of the list.
struct Signal {
  const SampleList& samples;
  std::size_t length = 0;
  std::vector<Level> windows;
};

// Linear interpolation to 16 kHz from m mono frames into out[0, length), one window at a time,
// measuring each window while it is still in the cache. out may be the list the frames are read
// from when downsampling: a window reads only positions at or after its first output's index,
// and reads all of them before it writes.
template <std::size_t Fixed>
void resample_into(FrameReader& reader, std::size_t channels, std::size_t m,
                   std::uint32_t sample_rate, SampleList& out, std::size_t length,
                   std::vector<Level>& windows) {
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(sample_rate);
  // At 32 and 48 kHz the positions i / ratio are exactly 2i and 3i: 16000 / 32000 is 0.5, and
  // 16000 / 48000 rounds to (1 - 2^-54) / 3, so i / ratio exceeds 3i by less than half a unit in
  // the last place of 3i (for 3i < 2^53) and rounds to it. Windows whose points stay clear of
  // the end then need no division at all.
  const std::size_t step = sample_rate == 32000 ? 2 : sample_rate == 48000 ? 3 : 0;
  const double last = static_cast<double>(m - 1);
  std::array<std::int32_t, window_length> index{};
  std::array<float, window_length> fraction{};
  std::array<float, window_length> window{};
  std::vector<float> mono_window;
  if constexpr (Fixed != 1) {
    mono_window.resize(
        static_cast<std::size_t>(std::ceil(static_cast<double>(window_length) / ratio)) + 2);
  }
  // The mono values of `span` frames from `frames` on.
  auto mono_values = [&](const float* frames, std::size_t span) -> const float* {
    if constexpr (Fixed == 1) {
      return frames;
    } else {
      const Mono<Fixed> mono{frames, channels};
      for (std::size_t t = 0; t < span; ++t) mono_window[t] = mono(t);
      return mono_window.data();
    }
  };

  for (std::size_t start = 0; start < length; start += window_length) {
    const std::size_t count = std::min(window_length, length - start);
    if (step != 0 && step * (start + count - 1) + 1 <= m - 1) {
      const std::size_t span = step * (count - 1) + 2;
      const float* frames = reader.frames(step * start, span);
      if constexpr (Fixed == 2) {
        if (step == 2) {
          interpolate_stereo_every_second(frames, count, window.data());
        } else {
          interpolate_stereo_every_third(frames, count, window.data());
        }
      } else {
        const float* values = mono_values(frames, span);
        if (step == 2) {
          interpolate_every_second(values, count, window.data());
        } else {
          interpolate_every_third(values, count, window.data());
        }
      }
    } else {
      const double first_output = static_cast<double>(start);
      const double origin = std::floor(std::min(first_output / ratio, last));
      interpolation_points(first_output, ratio, last, origin, static_cast<int>(count), index.data(),
                           fraction.data());
      const auto base = static_cast<std::size_t>(origin);
      // Only the end of the signal clamps k2; far from it any bound above the window's reach will
      // do.
      const auto highest = static_cast<std::int32_t>(std::min<std::size_t>(
          m - 1 - base, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
      const auto span = static_cast<std::size_t>(std::min(index[count - 1] + 1, highest)) + 1;
      const float* values = mono_values(reader.frames(base, span), span);
      interpolate(values, index.data(), fraction.data(), highest, static_cast<int>(count),
                  window.data());
    }
    const std::span<const float> done(window.data(), count);
    windows.push_back(measure(done));
    write_at(out, start, done);
  }
}

// The mixdown alone, for a capture already at 16 kHz.
// In the list the frames are read from, as resample_into.
template <std::size_t Fixed>
void mix_into(FrameReader& reader, std::size_t channels, SampleList& out, std::size_t length,
              std::vector<Level>& windows) {
  std::array<float, window_length> window{};
  for (std::size_t start = 0; start < length; start += window_length) {
    const std::size_t count = std::min(window_length, length - start);
    const Mono<Fixed> mono{reader.frames(start, count), channels};
    for (std::size_t k = 0; k < count; ++k) window[k] = mono(k);
    const std::span<const float> done(window.data(), count);
    windows.push_back(measure(done));
    write_at(out, start, done);
  }
}

// Whole frames of `samples` interleaved samples; 0 and 1 channel take the samples as they are.
std::size_t frame_count(std::size_t samples, std::uint16_t channels) {
  return channels >= 2 ? samples / channels : samples;
}

bool resamples(std::uint32_t sample_rate) {
  return sample_rate != target_rate && sample_rate != 0;
}

// The length of the 16 kHz signal made of `frames` frames.
std::size_t signal_length(std::size_t frames, std::uint32_t sample_rate) {
  if (frames == 0 || !resamples(sample_rate)) return frames;
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(sample_rate);
  const double scaled = std::round(static_cast<double>(frames) * ratio);
  return std::max<std::size_t>(1, static_cast<std::size_t>(scaled));
}

// Mixes down and resamples, reading the capture's blocks in order, in the capture's own memory
// where the signal is not longer than the capture. The signal is in `samples` afterwards.
Signal to_mono_16k(SampleList& samples, std::uint32_t sample_rate, std::uint16_t channels) {
  const std::size_t c = channels;
  const std::size_t frames = frame_count(samples.size(), channels);
  const bool resample = resamples(sample_rate);
  FrameReader reader(samples, std::max<std::size_t>(c, 1));

  auto run = [&]<std::size_t Fixed>() {
    Signal signal{.samples = samples, .length = signal_length(frames, sample_rate), .windows = {}};
    if (frames == 0) return signal;
    signal.windows.reserve(signal.length / window_length + 1);
    const bool in_place = signal.length <= frames;
    SampleList longer;
    if (!in_place) longer.assign(signal.length, 0.0F);
    SampleList& out = in_place ? samples : longer;
    if (resample) {
      resample_into<Fixed>(reader, c, frames, sample_rate, out, signal.length, signal.windows);
    } else {
      mix_into<Fixed>(reader, c, out, signal.length, signal.windows);
    }
    if (!in_place) samples.swap(longer);
    return signal;
  };
  if (c <= 1) return run.operator()<1>();
  if (c == 2) return run.operator()<2>();
  return run.operator()<0>();
}

// Where the kept signal ends: 8000 samples after the last voiced window, the windows being
// counted back from the end.
std::size_t trimmed_length(const Signal& signal, std::vector<float>& copy) {
  const std::size_t count = signal.length;
  std::size_t end = count;
  while (end > 0) {
    const std::size_t start = end > window_length ? end - window_length : 0;
    const std::span<const float> window(contiguous(signal.samples, start, end - start, copy),
                                        end - start);
    if (is_voiced(measure(window), window.size())) return std::min(end + trim_tail, count);
    end = start;
  }
  return count;
}

float clamp_unit(float x) {
  return x < -1.0F ? -1.0F : (x > 1.0F ? 1.0F : x);
}

// Clamping to [-1, 1], scaling by 32767 and truncating toward zero; a value that is not a number
// becomes 0. Every result is in range, so nothing needs saturating.
std::int16_t to_pcm16(float x) {
  float scaled = clamp_unit(x) * full_scale;
  scaled = scaled == scaled ? scaled : 0.0F;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

// The gain, when it raises, then the conversion to 16-bit samples.
KESTROVA_VECTOR_CLONES void encode(std::span<const float> x, float gain, std::int16_t* out) {
  if (gain > 1.0F) {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = to_pcm16(clamp_unit(x[i] * gain));
  } else {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = to_pcm16(x[i]);
  }
}

}  // namespace

SampleList::SampleList(const SampleList& other) {
  for (std::size_t b = 0; b < other.block_count(); ++b) {
    const std::span<const float> from = other.block(b);
    const std::span<float> to = extend(from.size());
    std::copy(from.begin(), from.end(), to.begin());
  }
}

SampleList& SampleList::operator=(const SampleList& other) {
  if (this != &other) {
    SampleList copy(other);
    swap(copy);
  }
  return *this;
}

bool SampleList::reserve_blocks(std::size_t count) noexcept {
  try {
    blocks_.reserve(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void SampleList::clear() noexcept {
  blocks_.clear();
  size_ = 0;
}

void SampleList::swap(SampleList& other) noexcept {
  blocks_.swap(other.blocks_);
  std::swap(size_, other.size_);
}

std::span<float> SampleList::extend(std::size_t wanted) {
  if (size_ == blocks_.size() * block_size) {
    // Left unwritten: the system gives the pages zeroed as they are first touched, a few with
    // each buffer.
    blocks_.push_back(std::make_unique_for_overwrite<float[]>(block_size));
  }
  const std::size_t offset = size_ % block_size;
  const std::size_t count = std::clamp<std::size_t>(wanted, 1, block_size - offset);
  size_ += count;
  return {blocks_.back().get() + offset, count};
}

void SampleList::assign(std::size_t count, float value) {
  clear();
  while (size_ < count) std::ranges::fill(extend(count - size_), value);
}

void SampleList::trim_last_block_to(const float* end) {
  size_ = (blocks_.size() - 1) * block_size + static_cast<std::size_t>(end - blocks_.back().get());
}

std::span<const float> SampleList::block(std::size_t index) const {
  const std::size_t count =
      index + 1 < blocks_.size() ? block_size : size_ - (blocks_.size() - 1) * block_size;
  return {blocks_[index].get(), count};
}

bool operator==(const SampleList& a, const SampleList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.block_count(); ++i) {
    if (!std::ranges::equal(a.block(i), b.block(i))) return false;
  }
  return true;
}

namespace {

// Writing every page now is what spares the audio thread the page faults; zeros do as well as any.
// None when memory is short: the callback then allocates its blocks itself.
SampleList::Block ready_block() noexcept {
  SampleList::Block block(new (std::nothrow) float[SampleList::block_size]);
  if (block) std::fill_n(block.get(), SampleList::block_size, 0.0F);
  return block;
}

}  // namespace

BlockHelper::BlockHelper() : thread_([this] { run(); }) {}

BlockHelper::~BlockHelper() {
  ask([this] { stopping_ = true; });
  thread_.join();
  const SampleList::Block last(ready_.exchange(nullptr, std::memory_order_acquire));  // freed
}

template <class Change>
void BlockHelper::ask(Change change) {
  {
    const std::lock_guard lock(mutex_);
    change();
    asked_ = true;
  }
  wake_.notify_one();
}

void BlockHelper::prepare() {
  ask([this] { preparing_ = true; });
  if (ready_.load(std::memory_order_acquire) == nullptr) offer(ready_block());
}

void BlockHelper::stop_preparing() {
  ask([this] { preparing_ = false; });
}

void BlockHelper::prepare_wav_memory(std::size_t samples) {
  ask([this, samples] {
    wav_wanted_ = samples;
    wav_pending_ = true;
  });
}

std::vector<std::uint8_t> BlockHelper::wav_memory() {
  std::unique_lock lock(mutex_);
  wav_made_.wait(lock, [this] { return !wav_pending_; });
  return std::exchange(wav_ready_, {});
}

SampleList::Block BlockHelper::take() noexcept {
  return SampleList::Block(ready_.exchange(nullptr, std::memory_order_acquire));
}

void BlockHelper::discard(SampleList list) noexcept {
  if (list.block_count() == 0) return;
  try {
    ask([this, &list] { discarded_.push_back(std::move(list)); });
  } catch (const std::bad_alloc&) {
    list.clear();  // freed here instead
  }
}

void BlockHelper::offer(SampleList::Block block) {
  if (!block) return;
  float* none = nullptr;
  if (ready_.compare_exchange_strong(none, block.get(), std::memory_order_release,
                                     std::memory_order_relaxed))
    (void)block.release();
}

// Each round makes the WAV memory asked for, frees what was discarded, and makes the next ready
// block while a recording runs or frees the ready one once it ended. The memory work happens
// outside the lock.
void BlockHelper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto asked = [this] { return asked_; };
    if (preparing_) {
      wake_.wait_for(lock, replace_interval, asked);
    } else {
      wake_.wait(lock, asked);
    }
    asked_ = false;
    if (const std::size_t wav_samples = std::exchange(wav_wanted_, 0); wav_pending_) {
      lock.unlock();
      std::vector<std::uint8_t> made = dictation::wav_memory(wav_samples);
      lock.lock();
      wav_ready_ = std::move(made);
      wav_pending_ = wav_wanted_ != 0;  // asked again meanwhile: made in the next round
      wav_made_.notify_all();
    }
    std::vector<SampleList> spent;
    spent.swap(discarded_);
    const bool stopping = stopping_;
    const bool preparing = preparing_;
    SampleList::Block unused;
    if (!preparing) unused.reset(ready_.exchange(nullptr, std::memory_order_acquire));
    lock.unlock();

    spent.clear();
    unused.reset();
    if (stopping) return;
    // Short of memory, it is tried again in the next round.
    if (preparing && ready_.load(std::memory_order_acquire) == nullptr) offer(ready_block());
    lock.lock();
  }
}

WaitClock WaitClock::system() {
  return WaitClock{[] { return std::chrono::steady_clock::now(); },
                   [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

Recorder::Recorder(std::shared_ptr<platform::AudioHost> host, WaitClock clock)
    : Recorder(std::move(host), std::make_shared<SampleBuffer>(), std::move(clock)) {}

Recorder::Recorder(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<SampleBuffer> samples,
                   WaitClock clock, std::shared_ptr<BlockHelper> blocks)
    : host_(std::move(host)),
      clock_(std::move(clock)),
      samples_(std::move(samples)),
      audio_seen_(std::make_shared<std::atomic<bool>>(false)),
      blocks_(std::move(blocks)) {}

Status Recorder::start() {
  if (stream_) return {};

  const std::unique_ptr<platform::InputDevice> device = host_->default_input_device();
  if (!device) return fail(std::string(no_microphone));

  const auto config = device->default_input_config();
  if (!config) return fail("Could not read the microphone configuration: {}", config.error());
  const platform::StreamConfig stream_config{config->channels, config->sample_rate};

  {
    auto guard = samples_->lock();
    if (guard.poisoned())
      return fail("Could not reset the recording buffer: {}", SampleBuffer::poisoned_text);
    guard.samples().clear();
    // Room in the list of blocks for ten minutes of this stream (some hundred pointers), so that
    // the callback does not allocate to grow it; a longer recording grows it as it goes.
    const std::size_t ten_minutes = std::size_t{config->channels} * config->sample_rate * 600;
    (void)guard.samples().reserve_blocks(ten_minutes / SampleList::block_size + 1);
  }
  audio_seen_->store(false, std::memory_order_release);

  const std::string layer_name(host_->name());
  auto build = [&]() -> Result<std::unique_ptr<platform::InputStream>> {
    switch (config->sample_format) {
      case platform::SampleFormat::i16:
        return build_input<std::int16_t>(*device, stream_config, samples_, audio_seen_, blocks_,
                                         layer_name);
      case platform::SampleFormat::u16:
        return build_input<std::uint16_t>(*device, stream_config, samples_, audio_seen_, blocks_,
                                          layer_name);
      case platform::SampleFormat::f32:
        return build_input<float>(*device, stream_config, samples_, audio_seen_, blocks_,
                                  layer_name);
      default:
        return fail("Unsupported microphone sample format: {}",
                    platform::short_name(config->sample_format));
    }
  };
  auto built = build();
  // An audio system that stopped answering is as good as no microphone.
  if (!built && device->stopped_answering()) return fail(std::string(no_microphone));
  if (!built) return fail(std::move(built).error());
  std::unique_ptr<platform::InputStream> stream = std::move(*built);

  blocks_->prepare();
  if (auto played = stream->play(); !played) {
    stream.reset();
    blocks_->stop_preparing();
    if (device->stopped_answering()) return fail(std::string(no_microphone));
    return fail("Could not start the microphone: {}", played.error());
  }

  // Not hearing from the device in time is no failure: it may still deliver later.
  const auto deadline = clock_.now() + first_audio_wait;
  while (!audio_seen_->load(std::memory_order_acquire) && clock_.now() < deadline)
    clock_.sleep(first_audio_poll);

  sample_rate_ = config->sample_rate;
  channels_ = config->channels;
  stream_.reset();
  stream_ = std::move(stream);
  return {};
}

Result<std::vector<std::uint8_t>> Recorder::stop_to_wav() {
  const bool stopped_early = microphone_stopped();
  stream_.reset();
  blocks_->stop_preparing();

  SampleList samples;
  {
    auto guard = samples_->lock();
    if (guard.poisoned())
      return fail("Could not read the recording buffer: {}", SampleBuffer::poisoned_text);
    samples.swap(guard.samples());
  }
  // What was captured before the microphone went away is still used when it holds speech.
  auto wav = wav_in_place(samples, sample_rate_, channels_, blocks_.get());
  blocks_->discard(std::move(samples));
  if (!wav && stopped_early) return fail(std::string(microphone_stopped_text));
  return wav;
}

Result<std::vector<std::uint8_t>> samples_to_wav(SampleList samples, std::uint32_t sample_rate,
                                                 std::uint16_t channels) {
  return wav_in_place(samples, sample_rate, channels, nullptr);
}

namespace {

// The WAV's memory, made ready by the helper while the signal is worked out. Taken back on every
// way out, so that none is left behind.
class WavMemory {
 public:
  WavMemory(BlockHelper* helper, std::size_t samples) : helper_(helper) {
    if (helper_ != nullptr) helper_->prepare_wav_memory(samples);
  }
  WavMemory(const WavMemory&) = delete;
  WavMemory& operator=(const WavMemory&) = delete;
  ~WavMemory() { (void)take(); }

  // Empty without a helper, or when it could not be made.
  [[nodiscard]] std::vector<std::uint8_t> take() {
    if (helper_ == nullptr) return {};
    return std::exchange(helper_, nullptr)->wav_memory();
  }

 private:
  BlockHelper* helper_;
};

// samples_to_wav() in the memory of `samples`, whose contents are spent afterwards; the caller
// frees them. With a helper the WAV's memory is made ready meanwhile on its thread.
Result<std::vector<std::uint8_t>> wav_in_place(SampleList& samples, std::uint32_t sample_rate,
                                               std::uint16_t channels, BlockHelper* helper) {
  if (samples.empty()) return fail("No audio was captured. Try recording for a little longer.");

  WavMemory memory(helper, signal_length(frame_count(samples.size(), channels), sample_rate));
  const Signal signal = to_mono_16k(samples, sample_rate, channels);
  if (signal.length == 0) return fail("The recording contained no usable audio.");
  const std::size_t count = signal.length;
  std::vector<float> copy;
  // Samples [start, end) of the signal, contiguous.
  auto slice = [&](std::size_t start, std::size_t end) {
    return std::span<const float>(contiguous(signal.samples, start, end - start, copy),
                                  end - start);
  };

  // Silence gate over the whole signal.
  Level total;
  for (const Level& w : signal.windows) {
    total.sum_squares += w.sum_squares;
    total.peak = w.peak > total.peak ? w.peak : total.peak;
  }
  if (rms_of(total, count) < silent_rms && total.peak < silent_peak)
    return fail(std::string(no_speech));

  const std::size_t keep = trimmed_length(signal, copy);

  // Voiced amount and peak of [0, keep), from the windows that lie wholly inside it and the one
  // that keep cuts short.
  std::size_t voiced = 0;
  float peak = 0.0F;
  for (std::size_t index = 0, start = 0; start < keep; ++index, start += window_length) {
    const std::size_t end = std::min(start + window_length, keep);
    const Level level = end == std::min(start + window_length, count) ? signal.windows[index]
                                                                      : measure(slice(start, end));
    if (is_voiced(level, end - start)) voiced += end - start;
    peak = level.peak > peak ? level.peak : peak;
  }
  if (voiced < min_voiced) return fail(std::string(no_speech));

  const float gain = std::min(target_peak / peak, max_gain);

  auto writer = WavWriter::create(WavSpec{.channels = 1,
                                          .sample_rate = target_rate,
                                          .bits_per_sample = 16,
                                          .kind = WavSampleKind::integer},
                                  keep, memory.take());
  if (!writer) return fail("Could not create the WAV: {}", writer.error());
  // Chunks never cross a block's end: blocks hold a whole number of them.
  std::array<std::int16_t, 4096> chunk{};
  static_assert(SampleList::block_size % chunk.size() == 0);
  for (std::size_t start = 0; start < keep; start += chunk.size()) {
    const std::size_t n = std::min(chunk.size(), keep - start);
    encode(slice(start, start + n), gain, chunk.data());
    if (auto written = writer->write_samples(std::span<const std::int16_t>(chunk.data(), n));
        !written)
      return fail("Could not write the WAV: {}", written.error());
  }
  auto bytes = std::move(*writer).finalize();
  if (!bytes) return fail("Could not finalize the WAV: {}", bytes.error());
  return std::move(*bytes);
}

}  // namespace

}  // namespace kestrova::dictation
