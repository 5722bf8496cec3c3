#pragma once
// The system clipboard, plain text only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"

namespace kestrova::platform {

// A read of another program's clipboard ends within this time in all, and brings at most this
// much text: an owner that stalls, trickles or offers a huge text must not hold the paste.
inline constexpr std::chrono::milliseconds clipboard_read_limit{500};
inline constexpr std::size_t clipboard_size_limit = std::size_t{16} << 20;

// The type an owner offers along with a password, whose content "secret" asks clipboard
// keepers not to keep it. Such a clipboard reads as unreadable, so it is never put back.
inline constexpr std::string_view secret_hint_type = "x-kde-passwordManagerHint";
inline constexpr std::string_view clipboard_secret_error = "the clipboard holds a secret";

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
  // At the end of the process, on the thread that ran the main loop: hands the text we offer to
  // whatever keeps the clipboard after us, where the desktop has such a keeper.
  virtual void hand_over_at_exit() {}
  // The wait between the paste's write and its keys. A layer whose offer is served from the
  // caller's own loop serves it meanwhile: some targets ask what the clipboard holds as soon as
  // its owner changes and take a paste chord only once they know.
  virtual void settle(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }
};

}  // namespace kestrova::platform
