#pragma once
// The caret query of the accessibility layer: the focused element's selection and its text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace kestrova::platform {

// A range of the element's text, counted in the layer's own text units.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Every call must be made on the main thread; errors are the layer's own text.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
  // The selected range (a caret is an empty one), or none when the element has none.
  [[nodiscard]] virtual Result<std::optional<TextRange>> selected_text_range() = 0;
  // The element's text in the range, or none when it gives no answer.
  [[nodiscard]] virtual Result<std::optional<std::string>> string_for_range(TextRange range) = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The element that has the keyboard focus system-wide, or null when there is none.
  [[nodiscard]] virtual Result<std::unique_ptr<AccessibleElement>> focused_element() = 0;
};

}  // namespace kestrova::platform
