#pragma once
// An in-memory audio system for tests: a scripted default device whose streams deliver the buffers
// the test hands them, in any format, rate and channel count. It fails on demand and records what
// it was asked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/audio_input.hpp"

namespace kestrova::platform::fake {

// One delivered buffer; its alternative must be the sample type the stream was built for.
using ScriptedBuffer =
    std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>>;

struct BuildRequest {
  StreamConfig config;
  SampleFormat sample_type = SampleFormat::f32;  // the type the callback asked for
};

class FakeAudioHost final : public AudioHost {
 public:
  FakeAudioHost();
  ~FakeAudioHost() override;
  FakeAudioHost(const FakeAudioHost&) = delete;
  FakeAudioHost& operator=(const FakeAudioHost&) = delete;

  // ---- script ----
  // Without a device, default_input_device() answers none. A device is present at first.
  void set_device_present(bool present);
  // The device's default configuration (2 channels, 48000 Hz, f32 at first).
  void set_config(const InputConfig& config);
  // Errors that the next calls return, until cleared with std::nullopt.
  void fail_config(std::optional<std::string> error);
  void fail_build(std::optional<std::string> error);
  void fail_start(std::optional<std::string> error);
  // After every successful play(), a thread of the fake's own delivers the buffer every interval,
  // count times in all (0: until the stream is destroyed). Without it a stream delivers only what
  // deliver() hands it.
  void deliver_on_audio_thread(ScriptedBuffer buffer, std::chrono::microseconds interval,
                               std::size_t count);
  void stop_audio_thread_script();

  // Hands the buffer to the most recently started live stream on the calling thread. False when no
  // started stream is live or the buffer is not of the stream's sample type.
  bool deliver(const ScriptedBuffer& buffer);
  // Calls that stream's error callback. False when no started stream is live.
  bool report_error(std::string_view error);
  // The audio system goes away under that stream: it reports the error, ends (ended() is true)
  // and delivers nothing more. False when no started stream is live.
  bool end_stream(std::string_view error);
  // What devices answer to stopped_answering() (false at first); with fail_build or fail_start
  // it stands for an audio system that did not answer in time.
  void set_stopped_answering(bool stopped);

  // ---- records ----
  [[nodiscard]] std::size_t device_requests() const;
  [[nodiscard]] std::size_t config_requests() const;
  [[nodiscard]] std::vector<BuildRequest> build_requests() const;
  [[nodiscard]] std::size_t plays() const;
  // Streams destroyed so far (built ones only).
  [[nodiscard]] std::size_t drops() const;
  // Streams built and not yet destroyed.
  [[nodiscard]] std::size_t live_streams() const;
  // Samples handed to data callbacks so far, on any thread.
  [[nodiscard]] std::size_t samples_delivered() const;
  // Blocks until at least `count` samples have been handed over in all; false on timeout.
  bool wait_for_samples(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // ---- AudioHost ----
  [[nodiscard]] std::string_view name() const override { return "fake audio"; }
  [[nodiscard]] std::unique_ptr<InputDevice> default_input_device() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::platform::fake
