#pragma once
// Plain text on a desktop selection that is handed over through pipes (the Wayland protocols and
// GNOME's remote-desktop clipboard alike): the text types offered and preferred, and reading the
// owner's text from its pipe.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/result.hpp"
#include "platform/clipboard.hpp"

namespace kestrova::platform::selection_text {

// The text types we offer, in the order we prefer them when reading another client's selection.
inline constexpr std::array<std::string_view, 5> text_types{
    "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

// One read's bounds: its end in time and the most text it may bring.
struct ReadLimits {
  std::chrono::steady_clock::time_point deadline;
  std::size_t max_bytes = clipboard_size_limit;
  // The clipboard's own bounds, counted from now.
  [[nodiscard]] static ReadLimits from_now() {
    return {std::chrono::steady_clock::now() + clipboard_read_limit, clipboard_size_limit};
  }
};

// The offered type we read text as, or none when nothing offered is text.
[[nodiscard]] std::optional<std::string> preferred_text_type(
    const std::vector<std::string>& offered);

// The whole text the owner writes into the pipe (blocking or not) until it closes it, within the
// limits; `meanwhile`, when given, runs again and again while the read waits.
[[nodiscard]] Result<std::string> read_until_end(const files::FileDescriptor& pipe,
                                                 const ReadLimits& limits,
                                                 const std::function<void()>& meanwhile = {});

// Whether the owner offers the secret hint type along with its text.
[[nodiscard]] bool offers_secret_hint(const std::vector<std::string>& offered);

// Whether the content of the owner's secret hint type marks its clipboard secret.
[[nodiscard]] bool marks_secret(std::string_view hint);

// While a read waits on the thread that runs the default main loop (a paste), that loop keeps
// running, as GTK's own clipboard reads do: timers and windows go on, and the selection's owner
// may be this very program's X11 clipboard (its settings window), answered from there. Empty on
// any other thread.
[[nodiscard]] std::function<void()> main_loop_while_waiting();

// A reader that goes away before our text is written must not end the process: for the threads
// that write it.
void block_broken_pipe_signals();

}  // namespace kestrova::platform::selection_text
