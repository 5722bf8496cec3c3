#pragma once
// The system clipboard, plain text only.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

// Every error is the layer's own text, which callers put after their own words ("Could not open
// the clipboard: {}"). Implementations must be callable from any thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Makes sure the clipboard can be used at all.
  virtual Status open() = 0;
  // The plain text on the clipboard; an error when it holds no text or unreadable content.
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(std::string_view text) = 0;
};

}  // namespace kestrova::platform
