#pragma once
// The paste chord as evdev key codes, for the routes that send raw keys (kwin's fake input, the
// kernel's uinput device): the compositor turns them into symbols with the keymap it announces
// for its seat, so the key that types "v" is looked up in that keymap.

#include <linux/input-event-codes.h>

#include <cstdint>

#include "common/result.hpp"
#include "platform/keyboard.hpp"

namespace kestrova::platform::wayland {

struct EvdevChord {
  std::uint32_t control = KEY_LEFTCTRL;
  std::uint32_t v = KEY_V;
  std::uint32_t shift = KEY_LEFTSHIFT;

  [[nodiscard]] std::uint32_t code(PasteKey key) const {
    switch (key) {
      case PasteKey::modifier:
        return control;
      case PasteKey::v:
        return v;
      case PasteKey::shift:
        return shift;
    }
    return v;
  }
};

// The chord in the seat's keymap of the compositor named by WAYLAND_DISPLAY; KEY_LEFTCTRL and
// KEY_V outside a Wayland session or when the seat announces no keymap. An error when the
// compositor cannot be reached or its keymap has no Control key or no key that types "v".
[[nodiscard]] Result<EvdevChord> seat_evdev_chord();

}  // namespace kestrova::platform::wayland
