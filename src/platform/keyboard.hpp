#pragma once
// Keyboard synthesis: the key presses of the paste chord.

#include <cstdint>
#include <memory>

#include "common/result.hpp"

namespace kestrova::platform {

enum class PasteKey : std::uint8_t {
  modifier,  // the paste modifier: Control on Linux, Command on macOS
  v,         // the key that types "v" in the current keyboard layout
  shift,     // Shift, which terminal emulators want with the modifier
};

// A keyboard object; destroying it releases its resources (not the keys).
class KeyboardSession {
 public:
  virtual ~KeyboardSession() = default;
  [[nodiscard]] virtual Status press(PasteKey key) = 0;
  [[nodiscard]] virtual Status release(PasteKey key) = 0;
};

// Every error is the layer's own text, which callers put after their own words.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Makes a keyboard object with default settings.
  [[nodiscard]] virtual Result<std::unique_ptr<KeyboardSession>> create_session() = 0;

  // Told as a dictation starts, which may paste: the layer can get ready behind the speech. The
  // holder it gives back is kept until that dictation's paste and its clipboard restore are over;
  // a layer that shows the user something while it is ready (a desktop's screen-sharing
  // indicator) stays ready only while a holder lives. Most layers need nothing of this.
  [[nodiscard]] virtual std::shared_ptr<void> prepare() { return {}; }
};

}  // namespace kestrova::platform
