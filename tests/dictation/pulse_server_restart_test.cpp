// The recorder on the real sound server while that server stops answering, dies during a
// recording or is restarted between two: each test runs a PulseAudio server of its own (its own
// socket and runtime folder, a null sink whose monitor is the default source), so the run's shared
// server is never disturbed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dictation/recorder.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TempFolder;
using test_support::wait_until;

// Far below the library's own half-minute, far above the layer's 2 s deadline.
constexpr auto start_limit = 15s;

bool on_path(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One second of a loud 440 Hz tone after a little silence (which wakes the idle sink up).
bool write_tone(const std::filesystem::path& path) {
  constexpr int rate = 22050;
  std::vector<float> samples(rate / 5, 0.0F);
  for (int i = 0; i < rate; ++i)
    samples.push_back(
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate)));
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

class PulseServerRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("pulseaudio") || !on_path("paplay"))
      GTEST_SKIP() << "pulseaudio or paplay missing";
    std::filesystem::create_directories(root_.path() / "run");
    std::filesystem::permissions(root_.path() / "run", std::filesystem::perms::owner_all);
    // This process's clients and the programs it starts all reach this test's server only.
    ::setenv("XDG_RUNTIME_DIR", (root_.path() / "run").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
    // Off the session bus, where the run's shared server holds the sound server's name (which a
    // second server would take as another instance running and end); without an address the bus
    // library would look for one on the X display.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::unsetenv("DISPLAY");
    ASSERT_TRUE(write_tone(tone_));
    start_server();
  }

  void start_server() {
    {
      std::ofstream config(root_.path() / "server.pa");
      config << "load-module module-native-protocol-unix auth-anonymous=1 socket="
             << socket_.string()
             << "\nload-module module-null-sink sink_name=vsink\nset-default-sink vsink\n"
                "set-default-source vsink.monitor\n";
    }
    server_.reset();
    server_ = ChildProcess::start(
        {"pulseaudio", "-n", "-F", (root_.path() / "server.pa").string(), "--daemonize=no",
         "--exit-idle-time=-1", "--system=false", "--use-pid-file=no", "--log-target=stderr"},
        root_.path() / "server.log");
    ASSERT_TRUE(server_);
    ASSERT_TRUE(wait_until([&] { return host_->default_input_device() != nullptr; }))
        << file_text(root_.path() / "server.log");
  }

  void kill_server() {
    server_.reset();
    std::filesystem::remove(socket_);
  }

  // Plays the tone into the sink and waits until the capture holds at least as much.
  void play_tone_into(const std::shared_ptr<SampleBuffer>& samples, const Recorder& recorder) {
    auto player = ChildProcess::start({"paplay", "--device=vsink", tone_.string()},
                                      root_.path() / "paplay.log");
    ASSERT_TRUE(player);
    const std::size_t wanted = std::size_t{recorder.sample_rate()} * 6 / 5 * recorder.channels();
    // The server gives no signal of its own: the capture is asked until it is long enough.
    ASSERT_TRUE(wait_until([&] { return samples->lock().samples().size() >= wanted; }))
        << file_text(root_.path() / "paplay.log");
  }

  // A whole recording of the tone, checked to give a WAV.
  void expect_tone_recorded() {
    auto samples = std::make_shared<SampleBuffer>();
    Recorder recorder(host_, samples);
    const auto started = recorder.start();
    ASSERT_TRUE(started) << started.error();
    play_tone_into(samples, recorder);
    const auto wav = recorder.stop_to_wav();
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_GT(wav->size(), 44U + 2U * 16000U / 2U) << "half a second of tone at least";
  }

  TempFolder root_{"kestrova-sound"};
  std::filesystem::path socket_ = root_.path() / "native";
  std::filesystem::path tone_ = root_.path() / "tone.wav";
  std::shared_ptr<platform::PulseAudioHost> host_ =
      std::make_shared<platform::PulseAudioHost>("Kestrova tests");
  std::optional<ChildProcess> server_;
};

TEST_F(PulseServerRestart, StoppedServerFailsTheStartWithinTheDeadline) {
  Recorder recorder(host_);
  ASSERT_TRUE(server_->signal(SIGSTOP));
  auto start = std::async(std::launch::async, [&] { return recorder.start(); });
  ASSERT_EQ(start.wait_for(start_limit), std::future_status::ready)
      << "the start waited on the stopped server";
  const auto started = start.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), Recorder::no_microphone);
  EXPECT_FALSE(recorder.is_recording());

  // Answering again, the server serves the next start.
  ASSERT_TRUE(server_->signal(SIGCONT));
  expect_tone_recorded();
}

TEST_F(PulseServerRestart, ServerThatStopsAfterTheDeviceWasFoundFailsTheStreamInTime) {
  const auto device = host_->default_input_device();
  ASSERT_NE(device, nullptr);
  const auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  ASSERT_TRUE(server_->signal(SIGSTOP));
  auto build = std::async(std::launch::async, [&] {
    return device->build_input_stream({config->channels, config->sample_rate},
                                      platform::SampleCallback<float>([](auto) {}),
                                      [](std::string_view) {});
  });
  ASSERT_EQ(build.wait_for(start_limit), std::future_status::ready);
  EXPECT_FALSE(build.get());
  EXPECT_TRUE(device->stopped_answering());
}

TEST_F(PulseServerRestart, ServerKilledDuringARecording) {
  const struct {
    const char* name;
    bool tone_before_the_kill;
  } rows[] = {{"silence_only", false}, {"tone_then_killed", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto samples = std::make_shared<SampleBuffer>();
    Recorder recorder(host_, samples);
    const auto started = recorder.start();
    ASSERT_TRUE(started) << started.error();
    if (row.tone_before_the_kill) {
      play_tone_into(samples, recorder);
    } else {
      ASSERT_TRUE(wait_until([&] { return !samples->lock().samples().empty(); }));
    }
    kill_server();
    ASSERT_TRUE(wait_until([&] { return recorder.microphone_stopped(); }));
    const auto wav = recorder.stop_to_wav();
    if (row.tone_before_the_kill) {
      EXPECT_TRUE(wav) << "what was captured before the kill is kept: " << wav.error();
    } else {
      ASSERT_FALSE(wav);
      EXPECT_EQ(wav.error(), Recorder::microphone_stopped_text);
    }
    start_server();
  }
}

TEST_F(PulseServerRestart, ServerRestartedBetweenRecordings) {
  expect_tone_recorded();
  kill_server();
  start_server();
  expect_tone_recorded();
}

}  // namespace
}  // namespace kestrova::dictation
