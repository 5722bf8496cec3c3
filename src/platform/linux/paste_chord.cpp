#include "platform/linux/paste_chord.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kestrova::platform {
namespace {

// App ids (Wayland) and WM_CLASS names (X11) of terminal emulators that paste the clipboard with
// Control+Shift+V.
constexpr std::array<std::string_view, 33> terminal_names{"org.gnome.terminal",
                                                          "gnome-terminal",
                                                          "gnome-terminal-server",
                                                          "org.gnome.console",
                                                          "kgx",
                                                          "org.gnome.ptyxis",
                                                          "konsole",
                                                          "org.kde.konsole",
                                                          "yakuake",
                                                          "org.kde.yakuake",
                                                          "xfce4-terminal",
                                                          "kitty",
                                                          "alacritty",
                                                          "foot",
                                                          "footclient",
                                                          "tilix",
                                                          "com.gexperts.tilix",
                                                          "terminator",
                                                          "wezterm",
                                                          "org.wezfurlong.wezterm",
                                                          "urxvt",
                                                          "rxvt",
                                                          "mate-terminal",
                                                          "lxterminal",
                                                          "qterminal",
                                                          "sakura",
                                                          "terminology",
                                                          "io.elementary.terminal",
                                                          "guake",
                                                          "tilda",
                                                          "st",
                                                          "st-256color",
                                                          "contour"};

constexpr std::array<std::string_view, 2> xterm_names{"xterm", "uxterm"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool listed(std::string_view name, const auto& names) {
  return std::ranges::any_of(
      names, [&](std::string_view known) { return same_ignoring_case(name, known); });
}

// The modifier brings Shift with it: Shift goes down after it and up before it.
class ShiftedSession final : public KeyboardSession {
 public:
  explicit ShiftedSession(std::unique_ptr<KeyboardSession> keys) : keys_(std::move(keys)) {}

  Status press(PasteKey key) override {
    KESTROVA_TRY_STATUS(keys_->press(key));
    if (key != PasteKey::modifier) return {};
    if (auto shifted = keys_->press(PasteKey::shift); !shifted) {
      // Told as the modifier's failure, which the caller does not release.
      (void)keys_->release(PasteKey::modifier);
      return shifted;
    }
    return {};
  }
  Status release(PasteKey key) override {
    if (key != PasteKey::modifier) return keys_->release(key);
    auto shift = keys_->release(PasteKey::shift);
    auto modifier = keys_->release(PasteKey::modifier);
    return shift ? modifier : shift;
  }

 private:
  std::unique_ptr<KeyboardSession> keys_;
};

}  // namespace

bool names_terminal(std::string_view name) {
  return listed(name, terminal_names);
}

PasteChord choose_paste_chord(const FocusSignals& focus) {
  std::vector<std::string_view> names;
  if (focus.toplevel_app_id) {
    names.push_back(*focus.toplevel_app_id);
  } else {
    names.assign(focus.x11_class.begin(), focus.x11_class.end());
  }
  if (std::ranges::any_of(names, [](std::string_view n) { return listed(n, xterm_names); }))
    return PasteChord::none;
  if (focus.accessible_terminal || std::ranges::any_of(names, names_terminal))
    return PasteChord::control_shift_v;
  return PasteChord::control_v;
}

ChordKeyboard::ChordKeyboard(std::unique_ptr<Keyboard> route, LearnFocus learn_focus)
    : route_(std::move(route)), learn_focus_(std::move(learn_focus)) {}

Result<std::unique_ptr<KeyboardSession>> ChordKeyboard::create_session() {
  const auto chord = choose_paste_chord(learn_focus_ ? learn_focus_() : FocusSignals{});
  if (chord == PasteChord::none) return fail(xterm_sentence);
  KESTROVA_TRY(keys, route_->create_session());
  if (chord == PasteChord::control_v) return std::move(keys);
  return std::make_unique<ShiftedSession>(std::move(keys));
}

}  // namespace kestrova::platform
