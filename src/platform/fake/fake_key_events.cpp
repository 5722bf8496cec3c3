#include "platform/fake/fake_key_events.hpp"

namespace kestrova::platform::fake {

struct FakeKeyEventSource::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> create_error;
  std::optional<std::string> attach_error;
  std::deque<std::pair<std::uint32_t, std::uint64_t>> pending;
  bool delivering = false;
  bool loop_ended = false;
  bool enabled = false;
  std::vector<bool> enable_calls;
  std::size_t taps_alive = 0;
};

namespace {

class FakeTap final : public KeyEventTap {
 public:
  FakeTap(std::shared_ptr<FakeKeyEventSource::State> state, KeyEventCallback callback)
      : state_(std::move(state)), callback_(std::move(callback)) {}
  ~FakeTap() override {
    std::lock_guard guard(state_->mutex);
    --state_->taps_alive;
    state_->changed.notify_all();
  }

  Status attach_to_current_loop() override {
    std::lock_guard guard(state_->mutex);
    if (state_->attach_error) return fail(*state_->attach_error);
    return {};
  }

  void enable(bool on) override {
    std::lock_guard guard(state_->mutex);
    state_->enabled = on;
    state_->enable_calls.push_back(on);
  }

  void run() override {
    std::unique_lock guard(state_->mutex);
    while (true) {
      state_->changed.wait(guard, [&] { return state_->loop_ended || !state_->pending.empty(); });
      if (state_->pending.empty()) return;  // the loop ended
      auto [type, flags] = state_->pending.front();
      state_->pending.pop_front();
      // A disabled watch sees no modifier changes; the system's own notifications still arrive.
      const bool delivered = state_->enabled || type != key_event_flags_changed;
      state_->delivering = true;
      guard.unlock();
      if (delivered) callback_(type, flags);
      guard.lock();
      state_->delivering = false;
      state_->changed.notify_all();
    }
  }

 private:
  std::shared_ptr<FakeKeyEventSource::State> state_;
  KeyEventCallback callback_;
};

}  // namespace

FakeKeyEventSource::FakeKeyEventSource() : state_(std::make_shared<State>()) {}

FakeKeyEventSource::~FakeKeyEventSource() {
  end_loop();
}

Result<std::unique_ptr<KeyEventTap>> FakeKeyEventSource::create_modifier_tap(
    KeyEventCallback callback) {
  std::lock_guard guard(state_->mutex);
  if (state_->create_error) return fail(*state_->create_error);
  ++state_->taps_alive;
  return std::unique_ptr<KeyEventTap>(std::make_unique<FakeTap>(state_, std::move(callback)));
}

void FakeKeyEventSource::fail_create(std::optional<std::string> error) {
  std::lock_guard guard(state_->mutex);
  state_->create_error = std::move(error);
}

void FakeKeyEventSource::fail_attach(std::optional<std::string> error) {
  std::lock_guard guard(state_->mutex);
  state_->attach_error = std::move(error);
}

void FakeKeyEventSource::inject(std::uint32_t type, std::uint64_t flags) {
  {
    std::lock_guard guard(state_->mutex);
    state_->pending.emplace_back(type, flags);
  }
  state_->changed.notify_all();
}

bool FakeKeyEventSource::wait_delivered(std::chrono::milliseconds timeout) {
  std::unique_lock guard(state_->mutex);
  return state_->changed.wait_for(guard, timeout,
                                  [&] { return state_->pending.empty() && !state_->delivering; });
}

void FakeKeyEventSource::end_loop() {
  {
    std::lock_guard guard(state_->mutex);
    state_->loop_ended = true;
  }
  state_->changed.notify_all();
}

bool FakeKeyEventSource::enabled() const {
  std::lock_guard guard(state_->mutex);
  return state_->enabled;
}

std::vector<bool> FakeKeyEventSource::enable_calls() const {
  std::lock_guard guard(state_->mutex);
  return state_->enable_calls;
}

std::size_t FakeKeyEventSource::taps_alive() const {
  std::lock_guard guard(state_->mutex);
  return state_->taps_alive;
}

}  // namespace kestrova::platform::fake
