#pragma once
// A virtual keyboard of the tests' own on the seat, over the virtual keyboard protocol: it stands
// for the user's keyboard, with the keymap the test gives it.

#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "platform/linux/wayland/xkb_keymap.hpp"

namespace kestrova::platform::wayland {

// On a connection of its own, until it is dropped; a key pressed through it is as if typed on
// that keyboard.
class VirtualKeyboard {
 public:
  [[nodiscard]] static Result<std::unique_ptr<VirtualKeyboard>> attach(xkb_keymap* keymap);
  virtual ~VirtualKeyboard() = default;
  // Presses or releases the key (an xkb keycode) with the modifiers and layout given, and waits
  // until the compositor took the event.
  [[nodiscard]] virtual Status send_key(std::uint32_t keycode, bool down, std::uint32_t modifiers,
                                        std::uint32_t layout) = 0;
};

}  // namespace kestrova::platform::wayland
