#include "platform/fake/fake_audio_input.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace kestrova::platform::fake {
namespace {

struct LiveStream {
  InputCallback on_data;
  ErrorCallback on_error;
  bool playing = false;
  bool ended = false;
};

SampleFormat type_of(const InputCallback& callback) {
  switch (callback.index()) {
    case 0:
      return SampleFormat::f32;
    case 1:
      return SampleFormat::i16;
    default:
      return SampleFormat::u16;
  }
}

}  // namespace

struct FakeAudioHost::State {
  // One lock for everything, held while a callback runs, so that a destroyed stream is never
  // called after its destructor has returned.
  mutable std::mutex mutex;
  std::condition_variable_any wake;
  mutable std::condition_variable delivered;

  bool device_present = true;
  bool stopped_answering = false;
  InputConfig config{2, 48000, SampleFormat::f32};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  std::optional<ScriptedBuffer> thread_buffer;
  std::chrono::microseconds thread_interval{0};
  std::size_t thread_count = 0;

  std::size_t device_requests = 0;
  std::size_t config_requests = 0;
  std::vector<BuildRequest> build_requests;
  std::size_t plays = 0;
  std::size_t drops = 0;
  std::size_t samples_delivered = 0;
  std::vector<std::shared_ptr<LiveStream>> live;

  // Caller holds mutex.
  bool deliver_locked(LiveStream& stream, const ScriptedBuffer& buffer) {
    if (buffer.index() != stream.on_data.index()) return false;
    std::visit(
        [&](const auto& samples) {
          using Sample = typename std::decay_t<decltype(samples)>::value_type;
          const auto& callback = std::get<SampleCallback<Sample>>(stream.on_data);
          samples_delivered += samples.size();
          callback(std::span<const Sample>(samples));
          delivered.notify_all();
        },
        buffer);
    return true;
  }

  std::shared_ptr<LiveStream> newest_playing_locked() const {
    for (auto it = live.rbegin(); it != live.rend(); ++it)
      if ((*it)->playing) return *it;
    return nullptr;
  }
};

namespace {

class FakeStream final : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost::State> state, std::shared_ptr<LiveStream> live)
      : state_(std::move(state)), live_(std::move(live)) {}

  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;

  ~FakeStream() override {
    if (audio_thread_.joinable()) {
      audio_thread_.request_stop();
      audio_thread_.join();
    }
    std::lock_guard lock(state_->mutex);
    std::erase(state_->live, live_);
    ++state_->drops;
  }

  Status play() override {
    std::lock_guard lock(state_->mutex);
    ++state_->plays;
    if (state_->start_error) return fail(*state_->start_error);
    live_->playing = !live_->ended;
    if (state_->thread_buffer && !audio_thread_.joinable()) {
      audio_thread_ = std::jthread([state = state_, live = live_, buffer = *state_->thread_buffer,
                                    interval = state_->thread_interval,
                                    count = state_->thread_count](std::stop_token stop) {
        std::unique_lock thread_lock(state->mutex);
        for (std::size_t sent = 0; count == 0 || sent < count; ++sent) {
          state->wake.wait_for(thread_lock, stop, interval, [] { return false; });
          if (stop.stop_requested() || live->ended) return;
          state->deliver_locked(*live, buffer);
        }
      });
    }
    return {};
  }

  [[nodiscard]] bool ended() const override {
    std::lock_guard lock(state_->mutex);
    return live_->ended;
  }

 private:
  std::shared_ptr<FakeAudioHost::State> state_;
  std::shared_ptr<LiveStream> live_;
  std::jthread audio_thread_;
};

class FakeDevice final : public InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeAudioHost::State> state) : state_(std::move(state)) {}

  Result<InputConfig> default_input_config() override {
    std::lock_guard lock(state_->mutex);
    ++state_->config_requests;
    if (state_->config_error) return fail(*state_->config_error);
    return state_->config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          InputCallback on_data,
                                                          ErrorCallback on_error) override {
    std::lock_guard lock(state_->mutex);
    state_->build_requests.push_back(BuildRequest{config, type_of(on_data)});
    if (state_->build_error) return fail(*state_->build_error);
    auto live = std::make_shared<LiveStream>(LiveStream{std::move(on_data), std::move(on_error)});
    state_->live.push_back(live);
    return std::make_unique<FakeStream>(state_, std::move(live));
  }

  [[nodiscard]] bool stopped_answering() const override {
    std::lock_guard lock(state_->mutex);
    return state_->stopped_answering;
  }

 private:
  std::shared_ptr<FakeAudioHost::State> state_;
};

}  // namespace

FakeAudioHost::FakeAudioHost() : state_(std::make_shared<State>()) {}
FakeAudioHost::~FakeAudioHost() = default;

void FakeAudioHost::set_device_present(bool present) {
  std::lock_guard lock(state_->mutex);
  state_->device_present = present;
}

void FakeAudioHost::set_config(const InputConfig& config) {
  std::lock_guard lock(state_->mutex);
  state_->config = config;
}

void FakeAudioHost::fail_config(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->config_error = std::move(error);
}

void FakeAudioHost::fail_build(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->build_error = std::move(error);
}

void FakeAudioHost::fail_start(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->start_error = std::move(error);
}

void FakeAudioHost::deliver_on_audio_thread(ScriptedBuffer buffer,
                                            std::chrono::microseconds interval, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  state_->thread_buffer = std::move(buffer);
  state_->thread_interval = interval;
  state_->thread_count = count;
}

void FakeAudioHost::stop_audio_thread_script() {
  std::lock_guard lock(state_->mutex);
  state_->thread_buffer.reset();
}

bool FakeAudioHost::deliver(const ScriptedBuffer& buffer) {
  std::lock_guard lock(state_->mutex);
  const auto stream = state_->newest_playing_locked();
  return stream && state_->deliver_locked(*stream, buffer);
}

bool FakeAudioHost::report_error(std::string_view error) {
  std::lock_guard lock(state_->mutex);
  const auto stream = state_->newest_playing_locked();
  if (!stream) return false;
  stream->on_error(error);
  return true;
}

bool FakeAudioHost::end_stream(std::string_view error) {
  std::lock_guard lock(state_->mutex);
  const auto stream = state_->newest_playing_locked();
  if (!stream) return false;
  stream->on_error(error);
  stream->ended = true;
  stream->playing = false;
  return true;
}

void FakeAudioHost::set_stopped_answering(bool stopped) {
  std::lock_guard lock(state_->mutex);
  state_->stopped_answering = stopped;
}

std::size_t FakeAudioHost::device_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->device_requests;
}

std::size_t FakeAudioHost::config_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->config_requests;
}

std::vector<BuildRequest> FakeAudioHost::build_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->build_requests;
}

std::size_t FakeAudioHost::plays() const {
  std::lock_guard lock(state_->mutex);
  return state_->plays;
}

std::size_t FakeAudioHost::drops() const {
  std::lock_guard lock(state_->mutex);
  return state_->drops;
}

std::size_t FakeAudioHost::live_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->live.size();
}

std::size_t FakeAudioHost::samples_delivered() const {
  std::lock_guard lock(state_->mutex);
  return state_->samples_delivered;
}

bool FakeAudioHost::wait_for_samples(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->delivered.wait_for(lock, timeout,
                                    [&] { return state_->samples_delivered >= count; });
}

std::unique_ptr<InputDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(state_->mutex);
  ++state_->device_requests;
  if (!state_->device_present) return nullptr;
  return std::make_unique<FakeDevice>(state_);
}

}  // namespace kestrova::platform::fake
