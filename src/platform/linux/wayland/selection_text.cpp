#include "platform/linux/wayland/selection_text.hpp"

#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "common/text.hpp"

namespace kestrova::platform::selection_text {
namespace {

bool same_type(std::string_view offered, std::string_view wanted) {
  return std::ranges::equal(offered, wanted, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::optional<std::string> preferred_text_type(const std::vector<std::string>& offered) {
  for (auto wanted : text_types) {
    for (const auto& type : offered) {
      if (same_type(type, wanted)) return type;
    }
  }
  return std::nullopt;
}

Result<std::string> read_until_end(const files::FileDescriptor& pipe, const ReadLimits& limits,
                                   const std::function<void()>& meanwhile) {
  using std::chrono::steady_clock;
  std::string text;
  std::array<char, 65536> buffer{};
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(limits.deadline - steady_clock::now());
    if (left.count() <= 0)
      return fail("the program that owns the clipboard did not answer in time");
    // With work to do meanwhile, the wait is looked at in short turns.
    const int turn_ms =
        static_cast<int>(meanwhile ? std::min<long>(left.count(), 5) : left.count());
    pollfd ready{pipe.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, turn_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail("the clipboard cannot be read: {}", files::error_text(errno));
    if (polled == 0) {
      if (meanwhile) meanwhile();
      continue;
    }
    const std::size_t room = limits.max_bytes - text.size();
    // One byte more than the room shows a text beyond the limit.
    const ssize_t got = read(pipe.get(), buffer.data(), std::min(buffer.size(), room + 1));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return fail("the clipboard cannot be read: {}", files::error_text(errno));
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > room) {
      return fail("the clipboard holds more text than {} MiB", limits.max_bytes >> 20);
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (!text::is_valid_utf8(text)) return fail("the clipboard holds no text");
  return text;
}

bool offers_secret_hint(const std::vector<std::string>& offered) {
  return std::ranges::find(offered, secret_hint_type) != offered.end();
}

bool marks_secret(std::string_view hint) {
  while (!hint.empty() && std::isspace(static_cast<unsigned char>(hint.back()))) {
    hint.remove_suffix(1);
  }
  return hint == "secret";
}

std::function<void()> main_loop_while_waiting() {
  if (!g_main_context_is_owner(g_main_context_default())) return {};
  return [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
}

void block_broken_pipe_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace kestrova::platform::selection_text
