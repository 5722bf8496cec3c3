#pragma once
// Keyboard synthesis over the X server's XTest extension. The paste chord is Control+V, where V is
// the key that types "v" in the layout group in force, so other layouts paste instead of typing
// whatever letter sits on the US "v" key.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/keyboard.hpp"

namespace kestrova::platform {

class XTestKeyboard final : public Keyboard {
 public:
  struct Options {
    // On a Wayland session the X server sees only Xwayland's windows: while a native Wayland
    // window has the focus no X window has it, and keys sent then reach nothing; while one of
    // Kestrova's own windows has it, they would paste into Kestrova. The press of the modifier
    // then fails instead, saying so; on X11 the keys go as they always did.
    bool wayland_session = false;
  };

  explicit XTestKeyboard(Options options);
  XTestKeyboard() : XTestKeyboard(Options{}) {}
  ~XTestKeyboard() override;
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  // The first session connects to the display named by DISPLAY; later ones reuse that connection
  // and its keyboard map (read again when the server announces a new one), and connect afresh
  // when the server has dropped it. Sessions take turns: one holds the connection at a time.
  Result<std::unique_ptr<KeyboardSession>> create_session() override;

  class Connection;

 private:
  Options options_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

// The press's error when no X window has the focus on a Wayland session.
inline constexpr const char* no_x11_focus_sentence =
    "the focused window is not an X11 window, and this Wayland session offers Kestrova no way to "
    "type into it (only into X11 programs). To paste into it, let your user write /dev/uinput "
    "(for example with the udev rule KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\" and "
    "your user in the input group), then log out and in again";

// The press's error when one of Kestrova's own windows has the X focus on a Wayland session.
inline constexpr const char* own_window_focus_sentence =
    "the keyboard focus is on a window of Kestrova's own, so the text would be pasted into "
    "Kestrova itself: click into the window the text is for, then dictate again";

// Where the paste's keys would go, as the X server's focus tells it.
enum class XFocus { none, other_program, own_window };

// Whether the chord may go to the focus: on X11 always, as it always did; on a Wayland session
// neither to no window nor to one of Kestrova's own.
[[nodiscard]] Status keys_may_go_to(XFocus focus, bool wayland_session);

// Keycode search over a keyboard map: the first keycode whose level-one symbol in `group` is the
// wanted symbol, else the first one in any other group (shortcuts in GTK and Qt match across
// groups). `symbol_at(keycode, group)` gives the symbol or 0; keycodes run from `min` to `max`.
template <class SymbolAt>
std::optional<std::uint8_t> find_keycode(std::uint64_t wanted, int group, int groups, int min,
                                         int max, SymbolAt symbol_at) {
  auto in_group = [&](int g) -> std::optional<std::uint8_t> {
    for (int keycode = min; keycode <= max; ++keycode) {
      if (symbol_at(keycode, g) == wanted) return static_cast<std::uint8_t>(keycode);
    }
    return std::nullopt;
  };
  if (auto found = in_group(group)) return found;
  for (int g = 0; g < groups; ++g) {
    if (g == group) continue;
    if (auto found = in_group(g)) return found;
  }
  return std::nullopt;
}

}  // namespace kestrova::platform
