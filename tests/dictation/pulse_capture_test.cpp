// Capture through the real sound server: speech played into the null sink "vsink", whose monitor
// is the default source, is recorded and converted; and a tone is recorded from null sinks that
// run at other sample formats. Skips when no server can be reached.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dictation/recorder.hpp"
#include "dictation/recorder_wav_reader.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

constexpr std::string_view no_speech = "Didn't catch any speech — try speaking a little louder.";

// Starts a program found on PATH; returns its process id.
std::optional<pid_t> spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return pid;
}

// Waits for the process; true when it exited with status 0.
bool exited_cleanly(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool on_path(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Seconds from the first to the last sample whose magnitude reaches the recorder's silence peak.
double voiced_span(const std::vector<float>& samples, double rate) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) >= 0.012F) {
      if (!first) first = i;
      last = i;
    }
  }
  return first ? static_cast<double>(last + 1 - *first) / rate : 0.0;
}

std::optional<std::vector<float>> read_mono_file(const std::filesystem::path& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  std::vector<float> mono;
  for (std::size_t i = 0; i + static_cast<std::size_t>(info.channels) <= frames.size();
       i += static_cast<std::size_t>(info.channels))
    mono.push_back(frames[i]);
  return mono;
}

bool write_mono(const std::filesystem::path& path, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t written =
      sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return written == static_cast<sf_count_t>(samples.size());
}

struct Recording {
  Result<std::vector<std::uint8_t>> wav = fail("nothing was recorded");
  bool player_ok = false;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Records from the default source while paplay plays `file` into `sink`; stops once the capture
// holds `seconds` of audio (the server hands it over a little after playing it), or after 20 s.
Recording record_while_playing(std::shared_ptr<platform::AudioHost> host, const std::string& sink,
                               const std::filesystem::path& file, double seconds) {
  Recording out;
  auto samples = std::make_shared<SampleBuffer>();
  Recorder recorder(std::move(host), samples);
  if (auto started = recorder.start(); !started) {
    out.wav = fail("the recorder did not start: {}", started.error());
    return out;
  }
  const auto player = spawn({"paplay", "--device=" + sink, file.string()});
  out.player_ok = player && exited_cleanly(*player);
  const auto wanted =
      static_cast<std::size_t>(seconds * recorder.sample_rate()) * recorder.channels();
  // The sound server gives no signal of its own here, so the capture is asked until it is long
  // enough; a short one fails on its length below.
  (void)test_support::wait_until([&] { return samples->lock().samples().size() >= wanted; }, 20s);
  out.sample_rate = recorder.sample_rate();
  out.channels = recorder.channels();
  out.wav = recorder.stop_to_wav();
  return out;
}

// The recording read back with libsndfile, checked to be 16 kHz mono 16-bit PCM of the length its
// header gives, as samples in [-1, 1).
std::optional<std::vector<float>> read_back(const Result<std::vector<std::uint8_t>>& wav) {
  const auto decoded = testing::read_recording(wav);
  if (!decoded) {
    ADD_FAILURE() << decoded.error();
    return std::nullopt;
  }
  testing::expect_recording_format(*decoded);
  EXPECT_EQ(wav->size(), 44 + 2 * decoded->samples.size());
  std::vector<float> samples;
  for (const std::int16_t s : decoded->samples) samples.push_back(static_cast<float>(s) / 32768.0F);
  return samples;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<platform::PulseAudioHost>("Kestrova tests");
    if (host->default_input_device() == nullptr)
      GTEST_SKIP() << "no PulseAudio server with a default source is reachable";
  }
  std::shared_ptr<platform::PulseAudioHost> host;
};

TEST_F(PulseCapture, DefaultSourceReportsAnAcceptedConfiguration) {
  const auto device = host->default_input_device();
  ASSERT_NE(device, nullptr);
  const auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_GT(config->channels, 0);
  EXPECT_GT(config->sample_rate, 0U);
  EXPECT_EQ(config->sample_format, platform::SampleFormat::f32);  // the server converts to it
  std::printf("default source: %u channels at %u Hz, %s\n", config->channels, config->sample_rate,
              std::string(platform::short_name(config->sample_format)).c_str());
}

TEST_F(PulseCapture, UnsignedSixteenBitStreamsAreRefusedByTheLayer) {
  const auto device = host->default_input_device();
  ASSERT_NE(device, nullptr);
  const auto stream = device->build_input_stream(
      {1, 16000}, platform::SampleCallback<std::uint16_t>([](std::span<const std::uint16_t>) {}),
      [](std::string_view) {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "the sound server offers no unsigned 16-bit samples");
}

// Digital silence played into the sink: the device delivers, but nobody speaks. (An idle null
// sink delivers nothing at all.)
TEST_F(PulseCapture, PlayedSilenceIsRefusedAsNoSpeech) {
  if (!on_path("paplay")) GTEST_SKIP() << "paplay missing";
  TempFolder folder("kestrova-pulse");
  const std::filesystem::path silence = folder.path() / "silence.wav";
  ASSERT_TRUE(write_mono(silence, 22050, std::vector<float>(22050, 0.0F)));

  const Recording recording = record_while_playing(host, "vsink", silence, 1.0);
  ASSERT_TRUE(recording.player_ok);
  ASSERT_FALSE(recording.wav);
  EXPECT_EQ(recording.wav.error(), no_speech);
}

TEST_F(PulseCapture, SpeechPlayedIntoTheSinkComesBackAsASixteenKilohertzWav) {
  if (!on_path("espeak-ng") || !on_path("paplay")) GTEST_SKIP() << "espeak-ng or paplay missing";
  TempFolder folder("kestrova-pulse");
  const std::filesystem::path spoken = folder.path() / "spoken.wav";
  const auto speaker = spawn({"espeak-ng", "-w", spoken.string(), "One, two, three."});
  ASSERT_TRUE(speaker && exited_cleanly(*speaker));
  int speech_rate = 0;
  const auto words = read_mono_file(spoken, speech_rate);
  ASSERT_TRUE(words && speech_rate > 0);
  // Silence before the words wakes the idle sink up, which loses its first few milliseconds.
  std::vector<float> played(static_cast<std::size_t>(speech_rate) * 3 / 10, 0.0F);
  played.insert(played.end(), words->begin(), words->end());
  const std::filesystem::path speech = folder.path() / "speech.wav";
  ASSERT_TRUE(write_mono(speech, speech_rate, played));
  const double speech_seconds = voiced_span(played, speech_rate);
  ASSERT_GT(speech_seconds, 0.5);
  ASSERT_LT(speech_seconds, 1.6);  // fits the recording

  const double played_seconds = static_cast<double>(played.size()) / speech_rate;
  const Recording recording = record_while_playing(host, "vsink", speech, played_seconds);
  ASSERT_TRUE(recording.player_ok);
  const auto captured = read_back(recording.wav);
  ASSERT_TRUE(captured);
  const double captured_seconds = voiced_span(*captured, 16000.0);
  std::printf("speech %.3f s, captured voiced part %.3f s, WAV %.3f s (%u Hz, %u channels)\n",
              speech_seconds, captured_seconds, static_cast<double>(captured->size()) / 16000.0,
              recording.sample_rate, recording.channels);
  EXPECT_GE(captured_seconds, speech_seconds);
}

// The first line a command prints, without its line break; none when it fails.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string line;
  char buffer[256];
  if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) line = buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A null sink of the given sample format whose monitor is the default source while it lives; the
// earlier default source is set back and the sink unloaded at the end.
class FormatSink {
 public:
  FormatSink(std::string name, const std::string& format, int rate, int channels)
      : name_(std::move(name)) {
    previous_source_ = output_of("pactl get-default-source 2>/dev/null");
    module_ = output_of(load_command(format, rate, channels));
    if (module_ && !run_quietly("pactl set-default-source " + name_ + ".monitor")) module_.reset();
  }
  FormatSink(const FormatSink&) = delete;
  FormatSink& operator=(const FormatSink&) = delete;
  ~FormatSink() {
    if (previous_source_) run_quietly("pactl set-default-source " + *previous_source_);
    if (module_) run_quietly("pactl unload-module " + *module_);
  }

  [[nodiscard]] bool loaded() const { return module_.has_value(); }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string load_command(const std::string& format, int rate, int channels) const {
    return "pactl load-module module-null-sink sink_name=" + name_ + " format=" + format +
           " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
           " 2>/dev/null";
  }

  std::string name_;
  std::optional<std::string> previous_source_;
  std::optional<std::string> module_;
};

// Frequency of a steady tone from its upward zero crossings between the first and the last one.
double tone_frequency(const std::vector<float>& samples, double rate) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0F && samples[i] >= 0.0F) {
      if (!first) {
        first = i;
      } else {
        ++crossings;
      }
      last = i;
    }
  }
  if (!first || last == *first) return 0.0;
  return static_cast<double>(crossings) * rate / static_cast<double>(last - *first);
}

struct SourceFormatCase {
  const char* format;
  int rate;
  int channels;
};

void PrintTo(const SourceFormatCase& c, std::ostream* out) {
  *out << c.format << " at " << c.rate << " Hz, " << c.channels << " channels";
}

class PulseSourceFormats : public PulseCapture,
                           public ::testing::WithParamInterface<SourceFormatCase> {};

// The tone follows silence, which wakes the idle sink up (it loses its first milliseconds).
TEST_P(PulseSourceFormats, EveryLinearFormatRecordsAToneIntoAValidWav) {
  if (!on_path("pactl") || !on_path("paplay")) GTEST_SKIP() << "pactl or paplay missing";
  const SourceFormatCase c = GetParam();
  FormatSink sink(std::string("ksink_") + c.format, c.format, c.rate, c.channels);
  ASSERT_TRUE(sink.loaded()) << "could not load a null sink with format=" << c.format;

  const auto device = host->default_input_device();
  ASSERT_NE(device, nullptr);
  const auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_format, platform::SampleFormat::f32);
  EXPECT_EQ(config->sample_rate, static_cast<std::uint32_t>(c.rate));
  EXPECT_EQ(config->channels, c.channels);

  constexpr int tone_rate = 22050;
  constexpr double tone_hz = 440.0;
  constexpr double tone_seconds = 1.0;
  std::vector<float> played(std::size_t{tone_rate} * 3 / 10, 0.0F);
  for (int i = 0; i < static_cast<int>(tone_rate * tone_seconds); ++i) {
    played.push_back(
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * tone_hz * i / tone_rate)));
  }
  TempFolder folder("kestrova-pulse");
  const std::filesystem::path tone = folder.path() / "tone.wav";
  ASSERT_TRUE(write_mono(tone, tone_rate, played));

  const Recording recording =
      record_while_playing(host, sink.name(), tone, static_cast<double>(played.size()) / tone_rate);
  ASSERT_TRUE(recording.player_ok);
  const auto captured = read_back(recording.wav);
  ASSERT_TRUE(captured);
  EXPECT_GE(voiced_span(*captured, 16000.0), 0.9 * tone_seconds);
  EXPECT_NEAR(tone_frequency(*captured, 16000.0), tone_hz, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseSourceFormats,
                         ::testing::Values(SourceFormatCase{"s32le", 48000, 2},
                                           SourceFormatCase{"s24le", 44100, 1},
                                           SourceFormatCase{"u8", 32000, 2}),
                         [](const ::testing::TestParamInfo<SourceFormatCase>& row) {
                           return std::string(row.param.format);
                         });

}  // namespace
}  // namespace kestrova::dictation
