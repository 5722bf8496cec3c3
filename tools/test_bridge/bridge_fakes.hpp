#pragma once
// The test bridge's stand-ins for the desktop: the core's shell over the fake main loop, the
// windowing host behind the shell's own commands and launch at login.
// Each records what it was asked, so scripted checks and tests can see it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_shell.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/shell.hpp"
#include "shell/shell_commands.hpp"

namespace kestrova::test_bridge {

// Hears every event sent to the windows: its name and its payload's JSON text.
using EventSink = std::function<void(std::string_view event, std::string_view json_payload)>;

// The core's view of the shell: jobs and window calls run on the fake main loop; events go to the
// sink instead of being kept.
class BridgeShell final : public platform::Shell {
 public:
  explicit BridgeShell(EventSink sink) : sink_(std::move(sink)) {}

  Status post_to_main(std::function<void()> job) override;
  Status emit_to_all(std::string_view event, std::string_view json_payload) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;

  platform::fake::FakeShell& loop() { return loop_; }

 private:
  EventSink sink_;
  platform::fake::FakeShell loop_;
};

// The windows "main" and "hud" as the fake loop keeps them, their settings from the compiled-in
// records, one 1920 x 1080 monitor, and the listener bookkeeping the event stream uses.
class FakeShellHost final : public shell::ShellHost {
 public:
  FakeShellHost(platform::fake::FakeShell& windows, EventSink sink)
      : windows_(windows), sink_(std::move(sink)) {}

  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Result<shell::WindowState> window_state(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::vector<shell::Monitor>> monitors() override;
  Result<shell::PhysicalPosition> cursor_position() override;
  Result<std::uint64_t> listen(std::string_view window, std::string_view event) override;
  Status unlisten(std::string_view window, std::string_view event, std::uint64_t listener) override;
  Status emit(std::string_view event, std::string_view json_payload) override;
  // Counted, not carried out: the bridge goes on serving.
  Status relaunch() override;

  const shell::Listeners& listeners() const { return listeners_; }
  std::size_t relaunches() const;

 private:
  platform::fake::FakeShell& windows_;
  EventSink sink_;
  shell::Listeners listeners_;
  mutable std::mutex mutex_;
  std::size_t relaunches_ = 0;
};

class MemoryLaunchAtLogin final : public platform::LaunchAtLogin {
 public:
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  std::mutex mutex_;
  bool enabled_ = false;
};

}  // namespace kestrova::test_bridge
