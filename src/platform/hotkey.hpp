#pragma once
// The dictation shortcut as a chord (modifiers and one key) held anywhere on the desktop, watched
// by one of the desktop's routes. Used where no input device reports the Fn key.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

// Modifier bits of a chord.
inline constexpr std::uint8_t chord_ctrl = 1;
inline constexpr std::uint8_t chord_alt = 2;
inline constexpr std::uint8_t chord_shift = 4;
inline constexpr std::uint8_t chord_win = 8;

struct Chord {
  std::uint8_t modifiers = 0;
  // The key's physical code name, as the page's key events name it ("Space", "KeyD", "F5").
  std::string key;
  friend bool operator==(const Chord&, const Chord&) = default;
};

inline constexpr std::string_view default_chord_spec = "Ctrl+Win+Space";

// Reads the spec form ("Ctrl+Win+Space"); the error is the sentence for the page (no key besides
// the modifiers, a key name this system does not know).
[[nodiscard]] Result<Chord> parse_chord(std::string_view spec);
// The spec form: the modifiers in the order Ctrl, Alt, Shift, Win, then the key.
[[nodiscard]] std::string chord_spec(const Chord& chord);

// A route's edges, on the route's own thread: true when the chord became held, false when any of
// its keys was let go. Routes may repeat presses (the desktop's key repeat); the receiver passes
// one press and one release per hold.
using HotkeyEdgeCallback = std::function<void(bool pressed)>;

// A running route of the shortcut.
class HotkeyRoute {
 public:
  virtual ~HotkeyRoute() = default;
  // The label "get_active_hotkey" answers: "Fn", or the chord in force in the spec form (on the
  // portal route, what the desktop bound).
  [[nodiscard]] virtual std::string label() const = 0;
  // Binds a new chord at once and answers the new label; the error is the sentence why not, and
  // the chord in force stays.
  [[nodiscard]] virtual Result<std::string> rebind(const Chord& chord) = 0;
};

}  // namespace kestrova::platform
