#pragma once
// An in-memory modifier watch for tests: the events a test injects are delivered to the callback
// on the watch's own thread, in order; creation and attachment fail on demand.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_events.hpp"

namespace kestrova::platform::fake {

class FakeKeyEventSource final : public KeyEventSource {
 public:
  FakeKeyEventSource();
  ~FakeKeyEventSource() override;

  Result<std::unique_ptr<KeyEventTap>> create_modifier_tap(KeyEventCallback callback) override;

  void fail_create(std::optional<std::string> error);
  void fail_attach(std::optional<std::string> error);

  // Queues an event for the running watch.
  void inject(std::uint32_t type, std::uint64_t flags);
  // A modifier change with this flags word.
  void flags_changed(std::uint64_t flags) { inject(key_event_flags_changed, flags); }
  // Blocks until every injected event has been delivered; false on timeout.
  bool wait_delivered(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Ends the watch's loop: run() returns.
  void end_loop();

  // Whether the watch is enabled now, and every enable() call's argument in order.
  [[nodiscard]] bool enabled() const;
  [[nodiscard]] std::vector<bool> enable_calls() const;
  [[nodiscard]] std::size_t taps_alive() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::platform::fake
