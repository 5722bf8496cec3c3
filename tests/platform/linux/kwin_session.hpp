#pragma once
// A headless kwin that a test starts for itself (wayland_kde_session.sh, whose path the test
// target defines as KESTROVA_KDE_SESSION_SCRIPT).

#include <glib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

namespace kestrova::desktop_test {

// A headless kwin for one test; clients of this process reach it (WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR name it) while it lives. Its session bus, where KDE's services run inside kwin,
// is given by bus_address() for the tests that use it.
class KwinSession {
 public:
  // `entry` gives the X-KDE-Wayland-Interfaces line of this program's desktop entry.
  KwinSession(const std::filesystem::path& entry, const std::string& layout,
              const std::string& variant)
      : layout_("XKB_DEFAULT_LAYOUT", layout), variant_("XKB_DEFAULT_VARIANT", named(variant)) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{"/bin/sh", KESTROVA_KDE_SESSION_SCRIPT, folder_.path().string(),
                                  program, entry.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    started_ =
        g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                 nullptr, &pid_, &in_fd_, &out_fd_, nullptr, nullptr);
    if (started_) ready_ = read_ready_line();
    if (ready_) {
      display_.emplace("WAYLAND_DISPLAY", socket_);
      runtime_.emplace("XDG_RUNTIME_DIR", (folder_.path() / "run").string());
    }
  }
  ~KwinSession() {
    if (!started_) return;
    // The script ends kwin when its input closes.
    close(in_fd_);
    close(out_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }
  KwinSession(const KwinSession&) = delete;
  KwinSession& operator=(const KwinSession&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  // What the script said instead of "ready" (kwin's log), for the failure message.
  [[nodiscard]] const std::string& output() const { return output_; }
  // The address of kwin's session bus, written by the script before kwin starts.
  [[nodiscard]] std::string bus_address() const {
    std::ifstream file(folder_.path() / "bus");
    std::string address;
    std::getline(file, address);
    return address;
  }

 private:
  static std::optional<std::string> named(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return name;
  }

  bool read_ready_line() {
    const auto end = std::chrono::steady_clock::now() + test_support::wait_limit;
    while (output_.find('\n') == std::string::npos) {
      if (!read_more(end)) return false;
    }
    const std::string line = output_.substr(0, output_.find('\n'));
    if (line.rfind("ready ", 0) != 0) {
      // The script tells why and ends: all it says goes into the failure message.
      while (read_more(end)) {
      }
      return false;
    }
    socket_ = line.substr(6);
    return true;
  }

  // Adds what the script wrote next; false at its end or the deadline.
  bool read_more(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{out_fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(out_fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  test_support::TempFolder folder_{"kestrova-kwin"};
  test_support::ScopedEnv layout_;
  test_support::ScopedEnv variant_;
  bool started_ = false;
  bool ready_ = false;
  GPid pid_ = 0;
  gint in_fd_ = -1;
  gint out_fd_ = -1;
  std::string output_;
  std::string socket_;
  std::optional<test_support::ScopedEnv> display_;
  std::optional<test_support::ScopedEnv> runtime_;
};

}  // namespace kestrova::desktop_test
