#include "dictation/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "dictation/recorder_wav_reader.hpp"
#include "platform/fake/fake_audio_input.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using platform::InputConfig;
using platform::SampleFormat;
using platform::fake::FakeAudioHost;
using platform::fake::ScriptedBuffer;

constexpr std::string_view no_speech = "Didn't catch any speech — try speaking a little louder.";
constexpr std::string_view nothing_captured =
    "No audio was captured. Try recording for a little longer.";
constexpr std::string_view no_usable_audio = "The recording contained no usable audio.";

// ---- an independent reading of the conversion, step by step and sequential ----------------

struct Reference {
  std::optional<std::string> sentence;
  std::vector<std::int16_t> samples;
};

Reference reference_conversion(const std::vector<float>& captured, std::uint32_t rate,
                               std::uint16_t channels) {
  if (captured.empty()) return {std::string(nothing_captured), {}};
  std::vector<float> mono;
  if (channels >= 2) {
    for (std::size_t frame = 0; frame + channels <= captured.size(); frame += channels) {
      float sum = 0.0F;
      for (std::size_t c = 0; c < channels; ++c) sum += captured[frame + c];
      mono.push_back(sum / static_cast<float>(channels));
    }
  } else {
    mono = captured;
  }
  std::vector<float> s;
  if (rate == 16000 || rate == 0 || mono.empty()) {
    s = mono;
  } else {
    const double ratio = 16000.0 / static_cast<double>(rate);
    const std::size_t m = mono.size();
    const auto length = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::llround(static_cast<double>(m) * ratio)));
    for (std::size_t i = 0; i < length; ++i) {
      const double p = std::min(static_cast<double>(i) / ratio, static_cast<double>(m - 1));
      const auto k = static_cast<std::size_t>(std::floor(p));
      const std::size_t k2 = std::min(k + 1, m - 1);
      const auto f = static_cast<float>(p - static_cast<double>(k));
      s.push_back((1.0F - f) * mono[k] + mono[k2] * f);
    }
  }
  if (s.empty()) return {std::string(no_usable_audio), {}};

  auto level = [&](std::size_t from, std::size_t to, float& rms, float& peak) {
    float sum = 0.0F;
    peak = 0.0F;
    for (std::size_t i = from; i < to; ++i) {
      sum += s[i] * s[i];
      peak = std::max(peak, std::fabs(s[i]));
    }
    rms = std::sqrt(sum / static_cast<float>(to - from));
  };
  auto silent = [&](std::size_t from, std::size_t to) {
    float rms = 0;
    float peak = 0;
    level(from, to, rms, peak);
    return peak < 0.012F && rms < 0.003F;
  };
  const std::size_t count = s.size();
  if (silent(0, count)) return {std::string(no_speech), {}};

  std::size_t keep = count;
  for (std::size_t end = count; end > 0;) {
    const std::size_t start = end >= 320 ? end - 320 : 0;
    if (!silent(start, end)) {
      keep = std::min(end + 8000, count);
      break;
    }
    end = start;
  }
  std::size_t voiced = 0;
  for (std::size_t from = 0; from < keep; from += 320) {
    const std::size_t to = std::min(from + 320, keep);
    if (!silent(from, to)) voiced += to - from;
  }
  if (voiced < 1920) return {std::string(no_speech), {}};

  float rms = 0;
  float peak = 0;
  level(0, keep, rms, peak);
  const float gain = std::min(0.9F / peak, 15.0F);
  Reference out;
  for (std::size_t i = 0; i < keep; ++i) {
    float x = s[i];
    if (gain > 1.0F) x = std::clamp(x * gain, -1.0F, 1.0F);
    const float scaled = std::clamp(x, -1.0F, 1.0F) * 32767.0F;
    out.samples.push_back(std::isnan(scaled) ? std::int16_t{0}
                                             : static_cast<std::int16_t>(std::trunc(scaled)));
  }
  return out;
}

// ---- signals --------------------------------------------------------------------------------

std::vector<float> tone(std::size_t count, double frequency, double rate, float amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency *
                                                     static_cast<double>(i) / rate));
  return out;
}

// A tone whose largest magnitude is exactly peak.
std::vector<float> tone_with_peak(std::size_t count, float peak) {
  std::vector<float> out = tone(count, 230.0, 16000.0, peak * 0.8F);
  out[count / 2] = peak;
  return out;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
  std::vector<float> out;
  for (std::size_t i = 0; i < channels.front().size(); ++i)
    for (const auto& channel : channels) out.push_back(channel[i]);
  return out;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::int16_t> to_i16(const std::vector<float>& x) {
  std::vector<std::int16_t> out;
  for (const float v : x) out.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0F)));
  return out;
}

std::vector<std::uint16_t> to_u16(const std::vector<float>& x) {
  std::vector<std::uint16_t> out;
  for (const float v : x)
    out.push_back(static_cast<std::uint16_t>(std::lround(v * 32767.0F) + 32768));
  return out;
}

// The capture as the recorder should hold it in float.
std::vector<float> as_float(const ScriptedBuffer& buffer) {
  std::vector<float> out;
  if (const auto* f = std::get_if<std::vector<float>>(&buffer)) return *f;
  if (const auto* i = std::get_if<std::vector<std::int16_t>>(&buffer))
    for (const std::int16_t v : *i) out.push_back(static_cast<float>(v) / 32768.0F);
  if (const auto* u = std::get_if<std::vector<std::uint16_t>>(&buffer))
    for (const std::uint16_t v : *u) out.push_back((static_cast<float>(v) - 32768.0F) / 32768.0F);
  return out;
}

constexpr std::size_t whole_capture = std::numeric_limits<std::size_t>::max();

// Delivers the capture in buffers of chunk samples, as a device would.
void deliver_in_chunks(FakeAudioHost& host, const ScriptedBuffer& capture, std::size_t chunk) {
  std::visit(
      [&](const auto& samples) {
        using Vector = std::decay_t<decltype(samples)>;
        for (std::size_t at = 0; at < samples.size();) {
          const std::size_t count = std::min(chunk, samples.size() - at);
          const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(at);
          ASSERT_TRUE(host.deliver(Vector(begin, begin + static_cast<std::ptrdiff_t>(count))));
          at += count;
        }
      },
      capture);
}

void poison(SampleBuffer& buffer) {
  try {
    auto guard = buffer.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

std::size_t buffered(SampleBuffer& buffer) {
  return buffer.lock().samples().size();
}

// A clock for the first-audio wait that moves only when the recorder sleeps.
struct ScriptedClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(std::size_t)> on_sleep;  // called with the sleep's number, from 1

  WaitClock clock() {
    return WaitClock{[this] { return now; },
                     [this](std::chrono::milliseconds pause) {
                       sleeps.push_back(pause);
                       now += pause;
                       if (on_sleep) on_sleep(sleeps.size());
                     }};
  }
};

class RecorderTest : public ::testing::Test {
 protected:
  // Starts, delivers the capture (in buffers of chunk samples) and stops.
  Result<std::vector<std::uint8_t>> record(const ScriptedBuffer& capture,
                                           std::size_t chunk = whole_capture) {
    KESTROVA_TRY_STATUS(recorder.start());
    deliver_in_chunks(*host, capture, chunk);
    return recorder.stop_to_wav();
  }

  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<SampleBuffer> buffer = std::make_shared<SampleBuffer>();
  ScriptedClock time;
  Recorder recorder{host, buffer, time.clock()};
};

// ---- conversion -----------------------------------------------------------------------------

// A capture the recorder turns into a WAV of `length` samples.
struct KeptCase {
  std::string name;
  InputConfig config;
  ScriptedBuffer capture;
  std::size_t length;
};

std::vector<KeptCase> kept_cases() {
  const std::vector<float> left = tone(48002, 310.0, 48000.0, 0.7F);
  const std::vector<float> right = tone(48002, 170.0, 48000.0, 0.4F);
  std::vector<float> six_windows(16000, 0.0F);
  std::fill(six_windows.begin() + 3200, six_windows.begin() + 3200 + 6 * 320, 0.5F);
  // 16100 samples of speech, then 3 s of silence: counted back from the end (64100), the last
  // voiced window is [15780, 16100), so the WAV ends at 16100 + 8000.
  const std::vector<float> speech_then_silence =
      concat(tone(16100, 200.0, 16000.0, 0.95F), std::vector<float>(48000, 0.0F));

  // Not-a-number samples: the interpolation weighs them by 0 at whole positions and still ends
  // up with no number, which is written as 0.
  std::vector<float> with_nan = tone(48000, 300.0, 48000.0, 0.95F);
  with_nan[3 * 100 + 1] = std::numeric_limits<float>::quiet_NaN();
  with_nan[3 * 200] = std::numeric_limits<float>::quiet_NaN();

  // The same in stereo, where the points are worked out eight at a time and the rest of a window
  // one by one: at a point, at its neighbour, and in a window's last points.
  std::vector<float> stereo_with_nan = interleave({left, right});
  constexpr std::size_t left_of_frame = 2;
  stereo_with_nan[left_of_frame * (3 * 100 + 1)] = std::numeric_limits<float>::quiet_NaN();
  stereo_with_nan[left_of_frame * 3 * 200 + 1] = std::numeric_limits<float>::quiet_NaN();
  stereo_with_nan[left_of_frame * (3 * 315 + 1)] = std::numeric_limits<float>::infinity();

  return {
      {"48 kHz: samples that are not numbers", {1, 48000, SampleFormat::f32}, with_nan, 16000},
      {"48 kHz stereo: samples that are not numbers",
       {2, 48000, SampleFormat::f32},
       stereo_with_nan,
       16001},
      {"48 kHz stereo float: pairs averaged, m mono samples become m / 3",
       {2, 48000, SampleFormat::f32},
       interleave({left, right}),
       16001},
      {"44.1 kHz stereo 16-bit",
       {2, 44100, SampleFormat::i16},
       to_i16(interleave({tone(44100, 250.0, 44100.0, 0.9F), tone(44100, 260.0, 44100.0, 0.5F)})),
       16000},
      {"32 kHz mono: a half rounds away from zero",
       {1, 32000, SampleFormat::f32},
       tone(32001, 300.0, 32000.0, 0.95F),
       16001},
      {"8 kHz mono is interpolated up",
       {1, 8000, SampleFormat::f32},
       tone(8000, 300.0, 8000.0, 0.95F),
       16000},
      {"22.05 kHz mono, resampled in its own memory",
       {1, 22050, SampleFormat::f32},
       tone(22050, 300.0, 22050.0, 0.95F),
       16000},
      {"96 kHz stereo, resampled in its own memory",
       {2, 96000, SampleFormat::f32},
       interleave({tone(96001, 300.0, 96000.0, 0.9F), tone(96001, 500.0, 96000.0, 0.3F)}),
       16000},
      {"11.025 kHz mono: the last positions are held at the last sample",
       {1, 11025, SampleFormat::f32},
       tone(11025, 300.0, 11025.0, 0.95F),
       16000},
      {"three channels averaged at 48 kHz",
       {3, 48000, SampleFormat::f32},
       interleave({left, right, tone(48002, 90.0, 48000.0, 0.2F)}),
       16001},
      // Captures longer than one block of the sample list: windows that read across a block's end.
      {"48 kHz stereo over more than one block",
       {2, 48000, SampleFormat::f32},
       interleave({tone(300000, 310.0, 48000.0, 0.7F), tone(300000, 170.0, 48000.0, 0.4F)}),
       100000},
      {"three channels at 44.1 kHz with a frame split between two blocks",
       {3, 44100, SampleFormat::f32},
       interleave({tone(180000, 250.0, 44100.0, 0.9F), tone(180000, 260.0, 44100.0, 0.5F),
                   tone(180000, 90.0, 44100.0, 0.2F)}),
       65306},
      {"16 kHz stereo over more than one block, mixed down in place",
       {2, 16000, SampleFormat::f32},
       interleave({tone(300000, 310.0, 16000.0, 0.7F), tone(300000, 170.0, 16000.0, 0.4F)}),
       300000},
      {"16 kHz mono whose silent tail runs back across a block's end",
       {1, 16000, SampleFormat::f32},
       concat(tone(520000, 200.0, 16000.0, 0.95F), std::vector<float>(110000, 0.0F)),
       520240 + 8000},
      {"16 kHz mono unsigned 16-bit",
       {1, 16000, SampleFormat::u16},
       to_u16(tone(16000, 440.0, 16000.0, 0.6F)),
       16000},
      {"a rate of 0 is not resampled and still says 16000 Hz",
       {1, 0, SampleFormat::f32},
       tone(12345, 300.0, 16000.0, 0.95F),
       12345},
      {"channels 0 takes the samples as they are",
       {0, 16000, SampleFormat::f32},
       tone(4000, 300.0, 16000.0, 0.95F),
       4000},
      {"speech then 3 s of silence: 8000 samples after the last voiced window",
       {1, 16000, SampleFormat::f32},
       speech_then_silence,
       24100},
      {"a short silent tail is kept whole",
       {1, 16000, SampleFormat::f32},
       concat(tone(16000, 200.0, 16000.0, 0.95F), std::vector<float>(4000, 0.0F)),
       20000},
      {"six voiced windows (1920 samples) are enough",
       {1, 16000, SampleFormat::f32},
       six_windows,
       3200 + 6 * 320 + 8000},
  };
}

// A capture the recorder refuses with `sentence`.
struct RefusedCase {
  std::string name;
  InputConfig config;
  ScriptedBuffer capture;
  std::string_view sentence;
};

std::vector<RefusedCase> refused_cases() {
  std::vector<float> click(32000, 0.0F);
  std::fill(click.begin() + 12000, click.begin() + 12800, 0.6F);  // 50 ms
  std::vector<float> five_windows(16000, 0.0F);
  std::fill(five_windows.begin() + 3200, five_windows.begin() + 3200 + 5 * 320, 0.5F);
  const std::vector<float> three_samples = {0.5F, 0.5F, 0.5F};

  return {
      {"digital silence fails the gate",
       {1, 16000, SampleFormat::f32},
       std::vector<float>(16000, 0.0F),
       no_speech},
      {"digital silence at 48 kHz stereo 16-bit",
       {2, 48000, SampleFormat::i16},
       std::vector<std::int16_t>(96000, 0),
       no_speech},
      {"a lone 50 ms click passes the gate but is too short",
       {1, 16000, SampleFormat::f32},
       click,
       no_speech},
      {"five voiced windows (1600 samples) are too few",
       {1, 16000, SampleFormat::f32},
       five_windows,
       no_speech},
      {"one frame at 48 kHz still gives one sample (and no speech)",
       {2, 48000, SampleFormat::f32},
       std::vector<float>{0.5F, 0.5F},
       no_speech},
      {"four channels that delivered three samples",
       {4, 48000, SampleFormat::f32},
       three_samples,
       no_usable_audio},
      {"four channels with three samples at 16 kHz",
       {4, 16000, SampleFormat::f32},
       three_samples,
       no_usable_audio},
  };
}

TEST_F(RecorderTest, ConvertsCapturesAsTheReferenceDoes) {
  for (const KeptCase& row : kept_cases()) {
    SCOPED_TRACE(row.name);
    host->set_config(row.config);
    const auto decoded = testing::read_recording(record(row.capture, 480));
    ASSERT_TRUE(decoded) << decoded.error();
    testing::expect_recording_format(*decoded);
    EXPECT_EQ(decoded->samples.size(), row.length);
    const Reference expected =
        reference_conversion(as_float(row.capture), row.config.sample_rate, row.config.channels);
    EXPECT_EQ(expected.sentence, std::nullopt);
    EXPECT_EQ(decoded->samples, expected.samples);
  }
}

TEST_F(RecorderTest, RefusesCapturesAsTheReferenceDoes) {
  for (const RefusedCase& row : refused_cases()) {
    SCOPED_TRACE(row.name);
    host->set_config(row.config);
    const auto wav = record(row.capture, 480);
    ASSERT_FALSE(wav);
    EXPECT_EQ(wav.error(), row.sentence);
    const Reference expected =
        reference_conversion(as_float(row.capture), row.config.sample_rate, row.config.channels);
    EXPECT_EQ(expected.sentence, row.sentence);
  }
}

TEST_F(RecorderTest, SixteenKilohertzMonoIsOnlyTrimmedAndRaised) {
  // Loud enough for no gain: every sample is x / 32768 written back at full scale 32767.
  std::vector<std::int16_t> capture = to_i16(tone(8000, 300.0, 16000.0, 0.95F));
  capture.insert(capture.end(), 16000, 0);
  host->set_config({1, 16000, SampleFormat::i16});
  const auto decoded = testing::read_recording(record(capture, 320));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->samples.size(), 8000U + 8000U);
  for (std::size_t i = 0; i < decoded->samples.size(); ++i) {
    const float x = static_cast<float>(capture[i]) / 32768.0F;
    ASSERT_EQ(decoded->samples[i], static_cast<std::int16_t>(x * 32767.0F)) << "sample " << i;
  }
}

struct GainCase {
  const char* name;
  float peak;
  float factor;
  bool with_nan;  // one sample that is not a number, which must not count as the peak
};

TEST_F(RecorderTest, RaisesQuietSpeechAndNeverLowers) {
  const GainCase cases[] = {
      {"peak 0.03 is raised by at most 15, not by 30", 0.03F, 15.0F, false},
      {"peak 0.5 is raised until it reaches 0.9", 0.5F, 0.9F / 0.5F, false},
      {"peak 0.9 is left unchanged", 0.9F, 1.0F, false},
      {"peak 0.95 is left unchanged, never made quieter", 0.95F, 1.0F, false},
      {"a sample that is not a number is no peak", 0.3F, 0.9F / 0.3F, true},
  };
  host->set_config({1, 16000, SampleFormat::f32});
  for (const GainCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<float> capture = tone_with_peak(6400, row.peak);
    if (row.with_nan) capture[777] = std::numeric_limits<float>::quiet_NaN();
    const auto decoded = testing::read_recording(record(capture));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->samples.size(), capture.size());
    for (std::size_t i = 0; i < capture.size(); ++i) {
      const float raised = std::clamp(capture[i] * row.factor, -1.0F, 1.0F);
      const auto expected =
          std::isnan(raised) ? std::int16_t{0} : static_cast<std::int16_t>(raised * 32767.0F);
      ASSERT_EQ(decoded->samples[i], expected) << "sample " << i;
    }
  }
}

TEST_F(RecorderTest, HeaderLengthsCountTheKeptSamples) {
  host->set_config({1, 16000, SampleFormat::f32});
  for (const std::size_t n : {std::size_t{1920}, std::size_t{4321}, std::size_t{16000}}) {
    SCOPED_TRACE(n);
    const auto wav = record(tone(n, 300.0, 16000.0, 0.95F));
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->size(), 44 + 2 * n);
    EXPECT_EQ(testing::read_u32_le(*wav, 4), 36 + 2 * n);
    EXPECT_EQ(testing::read_u32_le(*wav, 40), 2 * n);
    EXPECT_EQ(testing::read_u16_le(*wav, 22), 1);
    EXPECT_EQ(testing::read_u32_le(*wav, 24), 16000U);
  }
}

TEST_F(RecorderTest, SamplesOutOfRangeAreClampedAndNotANumberIsSilence) {
  std::vector<float> capture = tone(4000, 300.0, 16000.0, 0.9F);
  capture[10] = 1.5F;
  capture[11] = -2.0F;
  capture[12] = std::numeric_limits<float>::quiet_NaN();
  host->set_config({1, 16000, SampleFormat::f32});
  const auto decoded = testing::read_recording(record(capture));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->samples[10], 32767);
  EXPECT_EQ(decoded->samples[11], -32767);
  EXPECT_EQ(decoded->samples[12], 0);
}

TEST_F(RecorderTest, DataCallbackConvertsEachSampleType) {
  struct Case {
    const char* name;
    SampleFormat format;
    ScriptedBuffer buffer;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"float unchanged",
       SampleFormat::f32,
       std::vector<float>{-1.0F, 0.25F, 1.0F},
       {-1.0F, 0.25F, 1.0F}},
      {"signed 16-bit over 32768",
       SampleFormat::i16,
       std::vector<std::int16_t>{-32768, -16384, 0, 32767},
       {-1.0F, -0.5F, 0.0F, 32767.0F / 32768.0F}},
      {"unsigned 16-bit shifted by 32768",
       SampleFormat::u16,
       std::vector<std::uint16_t>{0, 16384, 32768, 65535},
       {-1.0F, -0.5F, 0.0F, 32767.0F / 32768.0F}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    host->set_config({1, 16000, row.format});
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(host->deliver(row.buffer));
    ASSERT_TRUE(host->deliver(row.buffer));
    std::vector<float> twice = row.expected;
    twice.insert(twice.end(), row.expected.begin(), row.expected.end());
    EXPECT_EQ(buffer->lock().samples(), SampleList(twice.begin(), twice.end()));
    (void)recorder.stop_to_wav();
  }
}

// ---- start ----------------------------------------------------------------------------------

TEST_F(RecorderTest, StartsAStreamWithTheDefaultConfiguration) {
  const struct {
    InputConfig config;
    SampleFormat asked;
  } cases[] = {
      {{2, 48000, SampleFormat::f32}, SampleFormat::f32},
      {{1, 44100, SampleFormat::i16}, SampleFormat::i16},
      {{6, 96000, SampleFormat::u16}, SampleFormat::u16},
  };
  std::size_t built = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(platform::short_name(row.config.sample_format));
    host->set_config(row.config);
    ASSERT_TRUE(recorder.start());
    EXPECT_TRUE(recorder.is_recording());
    EXPECT_EQ(recorder.sample_rate(), row.config.sample_rate);
    EXPECT_EQ(recorder.channels(), row.config.channels);
    const auto requests = host->build_requests();
    ASSERT_EQ(requests.size(), ++built);
    EXPECT_EQ(requests.back().config.channels, row.config.channels);
    EXPECT_EQ(requests.back().config.sample_rate, row.config.sample_rate);
    EXPECT_EQ(requests.back().sample_type, row.asked);
    EXPECT_EQ(host->plays(), built);
    (void)recorder.stop_to_wav();
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_EQ(host->live_streams(), 0U);
  }
}

TEST_F(RecorderTest, StartWhileRecordingKeepsTheRunningStreamAndItsSamples) {
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(host->deliver(std::vector<float>(960, 0.25F)));
  ASSERT_TRUE(recorder.start());
  EXPECT_EQ(host->device_requests(), 1U);
  EXPECT_EQ(host->build_requests().size(), 1U);
  EXPECT_EQ(host->drops(), 0U);
  EXPECT_EQ(buffered(*buffer), 960U);
  ASSERT_TRUE(host->deliver(std::vector<float>(960, 0.25F)));
  EXPECT_EQ(buffered(*buffer), 1920U);
}

TEST_F(RecorderTest, StartEmptiesTheBufferOfAnEarlierCapture) {
  buffer->lock().samples().assign(5000, 0.5F);
  ASSERT_TRUE(recorder.start());
  EXPECT_EQ(buffered(*buffer), 0U);
}

struct StartFailure {
  std::string name;
  std::function<void(FakeAudioHost&, SampleBuffer&)> arrange;
  std::string sentence;
  bool buffer_emptied;
  std::size_t builds;
  std::size_t drops;
};

std::vector<StartFailure> start_failures() {
  std::vector<StartFailure> rows = {
      {"no default input device",
       [](FakeAudioHost& h, SampleBuffer&) { h.set_device_present(false); },
       "No default microphone was found. Check Microphone permission and try again.", false, 0, 0},
      {"configuration unreadable",
       [](FakeAudioHost& h, SampleBuffer&) { h.fail_config("the device is busy"); },
       "Could not read the microphone configuration: the device is busy", false, 0, 0},
      {"sample lock poisoned", [](FakeAudioHost&, SampleBuffer& b) { poison(b); },
       "Could not reset the recording buffer: poisoned lock: another task failed inside", false, 0,
       0},
      {"stream cannot be built",
       [](FakeAudioHost& h, SampleBuffer&) { h.fail_build("no such source"); },
       "Could not build the microphone stream: no such source", true, 1, 0},
      {"stream cannot be started",
       [](FakeAudioHost& h, SampleBuffer&) { h.fail_start("access denied"); },
       "Could not start the microphone: access denied", true, 1, 1},
      // An audio system that stops answering is no microphone, whatever step it stalled.
      {"audio system stopped answering while the stream was built",
       [](FakeAudioHost& h, SampleBuffer&) {
         h.fail_build("no answer in time");
         h.set_stopped_answering(true);
       },
       "No default microphone was found. Check Microphone permission and try again.", true, 1, 0},
      {"audio system stopped answering while the stream was started",
       [](FakeAudioHost& h, SampleBuffer&) {
         h.fail_start("no answer in time");
         h.set_stopped_answering(true);
       },
       "No default microphone was found. Check Microphone permission and try again.", true, 1, 1},
  };
  const std::pair<SampleFormat, const char*> unaccepted[] = {
      {SampleFormat::i8, "i8"},          {SampleFormat::i24, "i24"},
      {SampleFormat::i32, "i32"},        {SampleFormat::i64, "i64"},
      {SampleFormat::u8, "u8"},          {SampleFormat::u24, "u24"},
      {SampleFormat::u32, "u32"},        {SampleFormat::u64, "u64"},
      {SampleFormat::f64, "f64"},        {SampleFormat::dsd_u8, "dsdu8"},
      {SampleFormat::dsd_u16, "dsdu16"}, {SampleFormat::dsd_u32, "dsdu32"},
  };
  for (const auto& [format, short_name] : unaccepted) {
    rows.push_back({std::string("unaccepted sample format ") + short_name,
                    [format](FakeAudioHost& h, SampleBuffer&) {
                      h.set_config({2, 44100, format});
                    },
                    std::string("Unsupported microphone sample format: ") + short_name, true, 0,
                    0});
  }
  return rows;
}

TEST(RecorderStart, FailuresLeaveTheRecorderIdle) {
  for (const StartFailure& row : start_failures()) {
    SCOPED_TRACE(row.name);
    auto host = std::make_shared<FakeAudioHost>();
    auto buffer = std::make_shared<SampleBuffer>();
    ScriptedClock time;
    Recorder recorder(host, buffer, time.clock());
    host->set_config({2, 44100, SampleFormat::f32});
    buffer->lock().samples().assign(100, 0.5F);
    row.arrange(*host, *buffer);

    const Status started = recorder.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), row.sentence);
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_EQ(recorder.sample_rate(), 16000U);
    EXPECT_EQ(recorder.channels(), 1U);
    EXPECT_EQ(host->build_requests().size(), row.builds);
    EXPECT_EQ(host->drops(), row.drops);
    EXPECT_EQ(host->live_streams(), 0U);
    EXPECT_TRUE(time.sleeps.empty());
    auto guard = buffer->lock();
    EXPECT_EQ(guard.samples().size(), row.buffer_emptied ? 0U : 100U);
  }
}

TEST_F(RecorderTest, StopConvertsWithTheLastSuccessfulStartsFormat) {
  host->set_config({2, 48000, SampleFormat::f32});
  ASSERT_TRUE(recorder.start());
  EXPECT_EQ(recorder.stop_to_wav().error(), nothing_captured);
  host->set_config({1, 8000, SampleFormat::f32});
  host->fail_start("gone");
  ASSERT_FALSE(recorder.start());
  EXPECT_EQ(recorder.sample_rate(), 48000U);
  EXPECT_EQ(recorder.channels(), 2U);

  // Whatever the list holds now is read as 48 kHz stereo.
  const std::vector<float> capture =
      interleave({tone(9600, 300.0, 48000.0, 0.9F), tone(9600, 300.0, 48000.0, 0.9F)});
  buffer->lock().samples().assign(capture.begin(), capture.end());
  const auto wav = recorder.stop_to_wav();
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->size(), 44U + 2U * 3200U);
}

// ---- first-audio wait -----------------------------------------------------------------------

TEST(RecorderWait, PollsEveryFiveMillisecondsUntilAudioOrTheDeadline) {
  const struct {
    const char* name;
    std::optional<std::size_t> deliver_on_sleep;
    ScriptedBuffer buffer;
    std::size_t sleeps;
  } cases[] = {
      {"nothing arrives: the deadline of 700 ms ends the wait", std::nullopt, std::vector<float>{},
       140},
      {"audio at the third poll ends the wait", 3, std::vector<float>(480, 0.1F), 3},
      {"digital silence is audio all the same", 2, std::vector<float>(480, 0.0F), 2},
      {"an empty buffer is not audio", 1, std::vector<float>{}, 140},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto host = std::make_shared<FakeAudioHost>();
    host->set_config({1, 16000, SampleFormat::f32});
    ScriptedClock time;
    time.on_sleep = [&](std::size_t number) {
      if (row.deliver_on_sleep == number) {
        ASSERT_TRUE(host->deliver(row.buffer));
      }
    };
    Recorder recorder(host, time.clock());
    ASSERT_TRUE(recorder.start());
    EXPECT_TRUE(recorder.is_recording());
    EXPECT_EQ(time.sleeps.size(), row.sleeps);
    EXPECT_TRUE(std::all_of(time.sleeps.begin(), time.sleeps.end(),
                            [](auto pause) { return pause == 5ms; }));
  }
}

TEST(RecorderWait, EveryStartWaitsForItsOwnFirstAudio) {
  auto host = std::make_shared<FakeAudioHost>();
  host->set_config({1, 16000, SampleFormat::f32});
  ScriptedClock time;
  time.on_sleep = [&](std::size_t number) {
    if (number == 1) {
      ASSERT_TRUE(host->deliver(std::vector<float>(480, 0.1F)));
    }
  };
  Recorder recorder(host, time.clock());
  ASSERT_TRUE(recorder.start());
  ASSERT_EQ(time.sleeps.size(), 1U);
  (void)recorder.stop_to_wav();

  time.sleeps.clear();
  time.on_sleep = nullptr;
  ASSERT_TRUE(recorder.start());
  EXPECT_EQ(time.sleeps.size(), 140U);
}

TEST(RecorderWait, SilentDeviceStillStartsAfterTheRealDeadline) {
  auto host = std::make_shared<FakeAudioHost>();
  Recorder recorder(host);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.start());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 700ms);
  EXPECT_TRUE(recorder.is_recording());
}

// ---- stop -----------------------------------------------------------------------------------

TEST_F(RecorderTest, StopDropsTheStreamFirstWhateverHappensNext) {
  ASSERT_TRUE(recorder.start());
  const auto wav = recorder.stop_to_wav();
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error(), nothing_captured);
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_EQ(host->drops(), 1U);
  EXPECT_FALSE(host->deliver(std::vector<float>(10, 0.5F)));

  // Idle: converts whatever the list holds, normally nothing.
  EXPECT_EQ(recorder.stop_to_wav().error(), nothing_captured);
}

TEST_F(RecorderTest, StopConsumesTheSamples) {
  host->set_config({1, 16000, SampleFormat::f32});
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(host->deliver(std::vector<float>(16000, 0.0F)));
  EXPECT_EQ(recorder.stop_to_wav().error(), no_speech);
  EXPECT_EQ(buffered(*buffer), 0U);
  EXPECT_EQ(recorder.stop_to_wav().error(), nothing_captured);
}

TEST_F(RecorderTest, PoisonedBufferLosesLaterBuffersAndFailsTheStop) {
  host->set_config({1, 16000, SampleFormat::f32});
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(host->deliver(std::vector<float>(500, 0.5F)));
  poison(*buffer);
  ASSERT_TRUE(host->deliver(std::vector<float>(500, 0.5F)));  // dropped without a report

  const auto wav = recorder.stop_to_wav();
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error(),
            "Could not read the recording buffer: poisoned lock: another task failed inside");
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_EQ(host->drops(), 1U);
  auto guard = buffer->lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(guard.samples().size(), 500U);  // left in the list
}

TEST_F(RecorderTest, StreamErrorsGoToStandardErrorAndCaptureGoesOn) {
  host->set_config({1, 16000, SampleFormat::f32});
  ASSERT_TRUE(recorder.start());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host->report_error("the device was unplugged"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "fake audio input stream error: the device was unplugged\n");
  EXPECT_TRUE(recorder.is_recording());
  ASSERT_TRUE(host->deliver(std::vector<float>(100, 0.5F)));
  EXPECT_EQ(buffered(*buffer), 100U);
}

// The audio system going away during a recording: what came before is still used when it holds
// speech, otherwise the run says the microphone stopped.
TEST_F(RecorderTest, StreamThatEndsDuringTheRecording) {
  const struct {
    const char* name;
    std::vector<float> before_the_end;
    bool ends;
    std::optional<std::string> sentence;  // none: a WAV
  } rows[] = {
      {"speech, then the end", tone(16000, 300.0, 16000.0, 0.9F), true, std::nullopt},
      {"nothing, then the end", {}, true, "The microphone stopped during the recording."},
      {"silence, then the end", std::vector<float>(16000, 0.0F), true,
       "The microphone stopped during the recording."},
      {"silence without an end", std::vector<float>(16000, 0.0F), false,
       "Didn't catch any speech \u2014 try speaking a little louder."},
  };
  host->set_config({1, 16000, SampleFormat::f32});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(recorder.start());
    if (!row.before_the_end.empty()) {
      ASSERT_TRUE(host->deliver(row.before_the_end));
    }
    if (row.ends) {
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(host->end_stream("the server went away"));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "fake audio input stream error: the server went away\n");
      EXPECT_FALSE(host->deliver(std::vector<float>(100, 0.5F))) << "nothing after the end";
    }
    EXPECT_EQ(recorder.microphone_stopped(), row.ends);
    const auto wav = recorder.stop_to_wav();
    EXPECT_FALSE(recorder.microphone_stopped());
    if (row.sentence) {
      ASSERT_FALSE(wav);
      EXPECT_EQ(wav.error(), *row.sentence);
    } else {
      ASSERT_TRUE(wav) << wav.error();
      EXPECT_EQ(wav->size(), 44U + 2U * 16000U);
    }
  }
}

// ---- the audio thread -----------------------------------------------------------------------

TEST(RecorderConcurrency, EveryBufferFromTheAudioThreadReachesTheWav) {
  auto host = std::make_shared<FakeAudioHost>();
  host->set_config({1, 16000, SampleFormat::f32});
  const std::vector<float> period = tone(160, 100.0, 16000.0, 0.5F);  // one full cycle
  host->deliver_on_audio_thread(period, 200us, 0);
  Recorder recorder(host);
  std::size_t earlier = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(host->wait_for_samples(earlier + 8000, 30s)) << "the audio thread stopped";
    const auto decoded = testing::read_recording(recorder.stop_to_wav());
    ASSERT_TRUE(decoded) << decoded.error();

    // Dropping the stream ended the audio thread, so the count is final.
    const std::size_t delivered = host->samples_delivered() - earlier;
    earlier = host->samples_delivered();
    std::vector<float> expected;
    while (expected.size() < delivered)
      expected.insert(expected.end(), period.begin(), period.end());
    EXPECT_EQ(expected.size(), delivered);
    EXPECT_EQ(decoded->samples, reference_conversion(expected, 16000, 1).samples);
  }
}

// A new block is the helper's ready one, or one the callback allocates itself when none is ready
// (the helper has fallen behind): either way every sample arrives, in order.
TEST(RecorderBlocks, EverySampleInOrderWhetherTheNextBlockIsReadyOrNot) {
  auto host = std::make_shared<FakeAudioHost>();
  host->set_config({1, 16000, SampleFormat::f32});
  auto buffer = std::make_shared<SampleBuffer>();
  auto blocks = std::make_shared<BlockHelper>();
  ScriptedClock time;
  Recorder recorder(host, buffer, time.clock(), blocks);
  ASSERT_TRUE(recorder.start());
  EXPECT_TRUE(blocks->has_ready_block()) << "the first block is made before the stream starts";

  const struct {
    const char* name;
    bool ready;
  } rows[] = {
      {"the block made at the start", true},
      {"no block ready", false},
      {"a ready block again", true},
      {"none ready again", false},
  };
  std::vector<float> delivered;
  for (std::size_t block = 0; block < std::size(rows); ++block) {
    SCOPED_TRACE(rows[block].name);
    if (rows[block].ready) {
      blocks->prepare();
      ASSERT_TRUE(blocks->has_ready_block());
    } else {
      blocks->stop_preparing();
      (void)blocks->take();
    }
    // Into the block and past half of it, in buffers that do not divide a block.
    while (delivered.size() < block * SampleList::block_size + SampleList::block_size / 2) {
      std::vector<float> samples(1000);
      for (float& sample : samples) {
        sample = static_cast<float>(delivered.size());
        delivered.push_back(sample);
      }
      ASSERT_TRUE(host->deliver(samples));
    }
  }
  auto guard = buffer->lock();
  EXPECT_EQ(guard.samples().block_count(), std::size(rows));
  EXPECT_TRUE(guard.samples() == SampleList(delivered.begin(), delivered.end()));
}

TEST(SampleBufferLock, AHolderThatFailsPoisonsTheLockForEveryLaterHolder) {
  SampleBuffer buffer;
  EXPECT_FALSE(buffer.lock().poisoned());
  buffer.lock().samples().push_back(1.0F);
  poison(buffer);
  EXPECT_TRUE(buffer.lock().poisoned());
  EXPECT_TRUE(buffer.lock().poisoned());
  EXPECT_EQ(buffer.lock().samples().size(), 1U);
}

}  // namespace
}  // namespace kestrova::dictation
