#include "platform/linux/wayland/evdev_chord.hpp"

#include <cstdlib>

#include "platform/linux/wayland/virtual_keyboard.hpp"
#include "platform/linux/wayland/xkb_keymap.hpp"

namespace kestrova::platform::wayland {

// Evdev codes are xkb keycodes less 8.
constexpr std::uint32_t evdev_offset = 8;

Result<EvdevChord> seat_evdev_chord() {
  // Without a Wayland display the library would try the default socket name.
  if (std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("WAYLAND_SOCKET") == nullptr) {
    return EvdevChord{};
  }
  KESTROVA_TRY(keymap, seat_keymap());
  if (!keymap) return EvdevChord{};
  KESTROVA_TRY(chord, find_paste_chord(keymap.get()));
  return EvdevChord{chord.control - evdev_offset, chord.v - evdev_offset,
                    chord.shift - evdev_offset};
}

}  // namespace kestrova::platform::wayland
