#pragma once
// Helpers for the tests that run against the real X server: the main loop pumped while waiting,
// another program run to its end, and the entry window fixture driven over its pipes.

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fixtures/line_protocol.hpp"
#include "support/wait.hpp"

namespace kestrova::desktop_test {

inline constexpr std::chrono::milliseconds generous = test_support::wait_limit;

// Runs the main loop until `done` holds or the deadline passes; true when it held. The clipboard
// is served from this loop, so every wait that involves another client goes through here.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = generous) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Wakes the loop now and then, so the deadline is checked even when nothing else happens.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

// Runs the program with the arguments to its end while the main loop keeps running; gives its
// standard output, or none when it could not run or failed. The output is read only when there is
// no input: a program fed input here (xclip -i) leaves a child behind that would hold a pipe open.
inline std::optional<std::string> run_program(std::vector<std::string> args,
                                              const std::string& input = {}) {
  const bool capture = input.empty();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  gint in_fd = -1, out_fd = -1;
  if (!g_spawn_async_with_pipes(
          nullptr, argv.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDERR_TO_DEV_NULL |
                                   (capture ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL)),
          nullptr, nullptr, &pid, &in_fd, capture ? &out_fd : nullptr, nullptr, nullptr)) {
    return std::nullopt;
  }
  if (!input.empty()) (void)!write(in_fd, input.data(), input.size());
  close(in_fd);
  struct Run {
    std::string output;
    bool exited = false;
    bool drained = false;
    int status = 0;
  } run;
  run.drained = !capture;
  GIOChannel* channel = nullptr;
  if (capture) {
    channel = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_add_watch(
        channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        [](GIOChannel* from, GIOCondition, gpointer data) -> gboolean {
          char buffer[4096];
          gsize got = 0;
          auto status = g_io_channel_read_chars(from, buffer, sizeof buffer, &got, nullptr);
          auto* into = static_cast<Run*>(data);
          into->output.append(buffer, got);
          if (status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
          into->drained = true;
          return G_SOURCE_REMOVE;
        },
        &run);
  }
  g_child_watch_add(
      pid,
      [](GPid, gint status, gpointer data) {
        static_cast<Run*>(data)->status = status;
        static_cast<Run*>(data)->exited = true;
      },
      &run);
  const bool ended = pump_until([&] { return run.exited && run.drained; });
  if (!ended) {
    // The watches still point at `run`: end the program and let them fire before it goes.
    kill(pid, SIGKILL);
    pump_until([&] { return run.exited && run.drained; });
  }
  if (channel != nullptr) g_io_channel_unref(channel);
  g_spawn_close_pid(pid);
  if (!ended || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) return std::nullopt;
  return run.output;
}

// The CLIPBOARD text as another client sees it.
inline std::optional<std::string> clipboard_seen_by_others() {
  return run_program({"xclip", "-o", "-selection", "clipboard"});
}

// Another client takes the clipboard with this text (xclip stays in the background to serve it).
// Its serving copy takes the clipboard after xclip itself has ended: this returns once it has.
inline bool another_client_copies(const std::string& text) {
  return run_program({"xclip", "-i", "-selection", "clipboard"}, text).has_value() &&
         pump_until([&] { return clipboard_seen_by_others() == text; });
}

// A fixture program of the tests that speaks the line protocol: it reads commands on its standard
// input and says what happens on its standard output.
class FixtureProgram {
 public:
  explicit FixtureProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint out_fd = -1;
    started_ =
        g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                 nullptr, &pid_, &in_fd_, &out_fd, nullptr, nullptr);
    if (!started_) return;
    out_ = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(out_, TRUE);
    watch_ = g_io_add_watch(out_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_output, this);
  }
  ~FixtureProgram() {
    if (!started_) return;
    g_source_remove(watch_);
    g_io_channel_unref(out_);
    close(in_fd_);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }
  FixtureProgram(const FixtureProgram&) = delete;
  FixtureProgram& operator=(const FixtureProgram&) = delete;

  // True once the program says it is ready (the entry window: up, its entry focused).
  bool wait_ready() { return started_ && wait_for_line("ready"); }
  bool wait_for_line(const std::string& line) {
    return pump_until([&] { return seen(line); });
  }
  bool wait_for_text(const std::string& text) {
    return wait_for_line("text " + fixture::escaped(text.c_str()));
  }
  // Sets the entry's text and caret and waits until the window did it.
  bool set_text(const std::string& text, int caret) {
    forget("set");
    send("set " + std::to_string(caret) + " " + fixture::escaped(text.c_str()));
    return wait_for_line("set");
  }
  // Selects the characters from `start` to `end`, the caret at the end, and waits until done.
  bool select(int start, int end) {
    forget("set");
    send("select " + std::to_string(start) + " " + std::to_string(end));
    return wait_for_line("set");
  }
  // The last text the entry reported, or none.
  [[nodiscard]] std::optional<std::string> last_text() const {
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
      if (line->rfind("text ", 0) == 0) return fixture::unescaped(line->c_str() + 5);
    }
    return std::nullopt;
  }
  [[nodiscard]] bool seen(const std::string& line) const {
    for (const auto& each : lines_) {
      if (each == line) return true;
    }
    return false;
  }
  // The X window the fixture announced when it got ready.
  [[nodiscard]] std::optional<unsigned long> x_window() const {
    for (const auto& line : lines_) {
      if (line.rfind("window ", 0) == 0) return std::stoul(line.substr(7));
    }
    return std::nullopt;
  }
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  void forget(const std::string& line) { std::erase(lines_, line); }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    (void)!write(in_fd_, line.data(), line.size());
  }
  [[nodiscard]] GPid pid() const { return pid_; }

 private:
  static gboolean on_output(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<FixtureProgram*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    auto status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    self->lines_.push_back(std::move(text));
    return G_SOURCE_CONTINUE;
  }

  bool started_ = false;
  GPid pid_ = 0;
  gint in_fd_ = -1;
  GIOChannel* out_ = nullptr;
  guint watch_ = 0;
  std::vector<std::string> lines_;
};

// The entry window fixture: a separate GTK program, so our clipboard and its entry talk through
// the X server as two applications do.
class EntryWindow : public FixtureProgram {
 public:
  EntryWindow() : FixtureProgram({KESTROVA_ENTRY_FIXTURE}) {}
};

}  // namespace kestrova::desktop_test
