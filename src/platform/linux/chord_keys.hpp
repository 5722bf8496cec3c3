#pragma once
// The dictation shortcut's keys on Linux: the page's physical code names as the kernel's evdev key
// codes (an X11 keycode is the evdev code plus 8), and the chord's modifiers as evdev keys.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/hotkey.hpp"

namespace kestrova::platform {

// The evdev key code of a chord key's code name; none for a name the table does not hold.
[[nodiscard]] std::optional<std::uint16_t> evdev_code_of_key(std::string_view code_name);

// The X11 keycode of an evdev key code.
[[nodiscard]] constexpr std::uint8_t x11_keycode_of_evdev(std::uint16_t evdev) {
  return static_cast<std::uint8_t>(evdev + 8);
}

// The left and right evdev keys of one chord modifier bit (chord_ctrl and so on); none for a
// value that is not one modifier bit.
[[nodiscard]] std::optional<std::array<std::uint16_t, 2>> evdev_keys_of_modifier(
    std::uint8_t modifier_bit);

}  // namespace kestrova::platform
