#pragma once
// Reads another program's CLIPBOARD text over a connection of its own, within one deadline and a
// size limit, so that an owner that never answers, trickles or offers a huge text cannot hold the
// caller (GTK's own reads wait up to minutes and keep any size). The connection is kept between
// reads and made anew after a failed one. One thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace kestrova::platform {

class X11ClipboardReader {
 public:
  explicit X11ClipboardReader(std::string display_name);
  ~X11ClipboardReader();
  X11ClipboardReader(const X11ClipboardReader&) = delete;
  X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

  // The window that owns the clipboard now, 0 when none does.
  [[nodiscard]] Result<std::uint32_t> owner();

  // The owner's text; `meanwhile`, when given, runs again and again while the read waits (the
  // owner may be this very process, answering from its main loop). A clipboard whose owner marks
  // it secret fails with `clipboard_secret_error`.
  [[nodiscard]] Result<std::string> read_text(std::chrono::steady_clock::time_point deadline,
                                              std::size_t max_bytes,
                                              const std::function<void()>& meanwhile);

  struct Connection;

 private:
  Result<Connection*> connection();

  std::string display_name_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kestrova::platform
