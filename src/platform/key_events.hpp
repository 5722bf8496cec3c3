#pragma once
// A system-wide, listen-only watch of modifier-flag changes (the source of the Fn key edges).

#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.hpp"

namespace kestrova::platform {

// Event types the watch delivers.
inline constexpr std::uint32_t key_event_flags_changed = 12;
// The system switched the watch off because a callback was slow, or because of user input.
inline constexpr std::uint32_t key_event_tap_disabled_by_timeout = 0xfffffffe;
inline constexpr std::uint32_t key_event_tap_disabled_by_user_input = 0xffffffff;

// The secondary-function (Fn) bit of the modifier-flags word.
inline constexpr std::uint64_t modifier_flag_secondary_fn = 0x800000;

// Called on the watch's own thread for every event, with the event's type and the modifier-flags
// word after the change. It can neither alter nor drop the event.
using KeyEventCallback = std::function<void(std::uint32_t type, std::uint64_t flags)>;

// A created watch. Its calls are made on the thread that created it, except enable(), which the
// callback may also call.
class KeyEventTap {
 public:
  virtual ~KeyEventTap() = default;
  // Hooks the watch into the current thread's event loop; the error is the layer's text.
  [[nodiscard]] virtual Status attach_to_current_loop() = 0;
  virtual void enable(bool on) = 0;
  // Runs the current thread's event loop, delivering events to the callback. Returns only when
  // the loop ends.
  virtual void run() = 0;
};

class KeyEventSource {
 public:
  virtual ~KeyEventSource() = default;
  // The error is the layer's sentence: why no watch can be made (usually a missing permission or
  // access to the devices) and what the user can do about it.
  [[nodiscard]] virtual Result<std::unique_ptr<KeyEventTap>> create_modifier_tap(
      KeyEventCallback callback) = 0;
};

}  // namespace kestrova::platform
