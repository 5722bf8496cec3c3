#pragma once
// Keymaps for the virtual keyboard, through xkbcommon: the one the compositor announces for the
// seat's keyboard, or one made from layout names; and the keys of the paste chord in a keymap.

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/linux/xkb_handles.hpp"

namespace kestrova::platform::wayland {

// A keymap in the text format the compositor sends (wl_keyboard.keymap).
[[nodiscard]] Result<XkbKeymap> keymap_from_text(std::string_view text);

struct LayoutNames {
  std::string layout;
  std::string variant;
};
// A keymap of the layout; empty names take the XKB_DEFAULT_* variables, then the system default.
[[nodiscard]] Result<XkbKeymap> keymap_from_names(const LayoutNames& names);

// The keymap as the text that the virtual keyboard protocol uploads.
[[nodiscard]] Result<std::string> keymap_text(xkb_keymap* keymap);

// The chord's keys as xkb keycodes (evdev codes plus 8) and the state that makes it Control+V.
struct PasteChord {
  std::uint32_t control = 0;
  std::uint32_t v = 0;
  std::uint32_t shift = 0;  // for terminals' Control+Shift+V
  // The layout whose level-one symbol on `v` is "v", put in force while the chord is pressed.
  std::uint32_t layout = 0;
  std::uint32_t control_mask = 0;
  std::uint32_t shift_mask = 0;
};

// Looks in the first layout, then in the others, as the X11 keys do.
[[nodiscard]] Result<PasteChord> find_paste_chord(xkb_keymap* keymap);

}  // namespace kestrova::platform::wayland
