#pragma once
// Keyboard synthesis: the key presses of the paste chord.

#include <cstdint>
#include <memory>

#include "common/result.hpp"

namespace kestrova::platform {

enum class PasteKey : std::uint8_t {
  modifier,  // the paste modifier: Control on Linux, Command on macOS
  v,         // the key that types "v" in the current keyboard layout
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
};

}  // namespace kestrova::platform
