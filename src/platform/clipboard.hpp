#pragma once
// The system clipboard, plain text only.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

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
  // Calls `read` once another program has fetched the text of the last write_text, or once that
  // text can no longer be fetched (written over, or the clipboard taken by another program); at
  // once when that has happened already. A paste waits on it so that its own follow-up work does
  // not compete with the target reading the text. A layer that cannot tell answers at once.
  // `read` runs exactly once, on any thread, possibly the caller's before this returns.
  virtual void when_text_read(std::function<void()> read) { read(); }
  // The wait between the paste's write and its keys. A layer whose offer is served from the
  // caller's own loop serves it meanwhile: some targets ask what the clipboard holds as soon as
  // its owner changes and take a paste chord only once they know.
  virtual void settle(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }
};

}  // namespace kestrova::platform
