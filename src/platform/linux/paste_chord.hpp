#pragma once
// Which chord pastes into the focused window: terminal emulators take Control+V as a control
// character (bash's quoted insert, vim's block mode) and paste the clipboard with Control+Shift+V.
// The choice is a pure function over what was learnt of the focus; the keyboard below learns it
// for each paste and presses Shift with the modifier where the choice says so, on any keys route.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.hpp"

namespace kestrova::platform {

// What the desktop told of the focused window; each part is missing where it could not be asked.
struct FocusSignals {
  // The focused accessible object has the AT-SPI role "terminal" (VTE, Konsole).
  bool accessible_terminal = false;
  // The activated toplevel's app id, where the compositor tells it (wlroots' foreign toplevels;
  // Xwayland windows carry their X class there).
  std::optional<std::string> toplevel_app_id = std::nullopt;
  // WM_CLASS of the window that has the X focus (instance, then class), on X11 and Xwayland.
  std::vector<std::string> x11_class = {};
  friend bool operator==(const FocusSignals&, const FocusSignals&) = default;
};

enum class PasteChord : std::uint8_t {
  control_v,
  control_shift_v,
  // xterm pastes only its primary selection (Shift+Insert); both chords would type ^V there.
  none,
};

// Where the compositor names the activated toplevel, that name decides and a stale X focus does
// not; the accessible role counts everywhere.
[[nodiscard]] PasteChord choose_paste_chord(const FocusSignals& focus);

// Whether the app id or X class names a terminal emulator (case ignored).
[[nodiscard]] bool names_terminal(std::string_view name);

// The sentence of a paste into a window that pastes no clipboard.
inline constexpr const char* xterm_sentence =
    "the focused window is xterm, which pastes only its primary selection (with Shift+Insert), "
    "not the clipboard; Kestrova sends it no keys";

// Any keys route with the chord chosen for the focus at each paste.
class ChordKeyboard final : public Keyboard {
 public:
  using LearnFocus = std::function<FocusSignals()>;
  ChordKeyboard(std::unique_ptr<Keyboard> route, LearnFocus learn_focus);

  Result<std::unique_ptr<KeyboardSession>> create_session() override;
  std::shared_ptr<void> prepare() override { return route_->prepare(); }

  [[nodiscard]] Keyboard& route() { return *route_; }

 private:
  std::unique_ptr<Keyboard> route_;
  LearnFocus learn_focus_;
};

}  // namespace kestrova::platform
