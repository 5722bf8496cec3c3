// Capture through the real sound server: speech played into the null sink "vsink", whose monitor
// is the default source, is recorded and converted. Skips when no server can be reached.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/recorder.hpp"
#include "dictation/recorder_wav_reader.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "support/temp_folder.hpp"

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

  Recorder recorder(host);
  ASSERT_TRUE(recorder.start());
  const auto player = spawn({"paplay", "--device=vsink", silence.string()});
  ASSERT_TRUE(player);
  const bool player_ok = exited_cleanly(*player);
  std::this_thread::sleep_for(100ms);
  const auto wav = recorder.stop_to_wav();
  ASSERT_TRUE(player_ok);
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error(), no_speech);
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

  Recorder recorder(host);
  ASSERT_TRUE(recorder.start());
  const auto player = spawn({"paplay", "--device=vsink", speech.string()});
  ASSERT_TRUE(player);
  std::this_thread::sleep_for(2s);
  const bool player_ok = exited_cleanly(*player);
  const auto wav = recorder.stop_to_wav();
  ASSERT_TRUE(player_ok);

  const auto decoded = testing::read_recording(wav);
  ASSERT_TRUE(decoded) << decoded.error();
  testing::expect_recording_format(*decoded);
  EXPECT_EQ(wav->size(), 44 + 2 * decoded->samples.size());

  std::vector<float> captured;
  for (const std::int16_t s : decoded->samples)
    captured.push_back(static_cast<float>(s) / 32768.0F);
  const double captured_seconds = voiced_span(captured, 16000.0);
  std::printf("speech %.3f s, captured voiced part %.3f s, WAV %.3f s (%u Hz, %u channels)\n",
              speech_seconds, captured_seconds,
              static_cast<double>(decoded->samples.size()) / 16000.0, recorder.sample_rate(),
              recorder.channels());
  EXPECT_GE(captured_seconds, speech_seconds);
}

}  // namespace
}  // namespace kestrova::dictation
