#pragma once
// The shell host over the WebKitGTK shell: the window calls and queries of the shell's commands
// (sizes, states, monitors and the pointer read through GDK on the main thread) and the
// bookkeeping of which page listens to which event.

#include <functional>

#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/webview_shell.hpp"
#include "shell/shell_commands.hpp"

namespace kestrova::shell {

class WebviewHost final : public ShellHost {
 public:
  // Main thread. `relaunch` starts a fresh copy of the program and ends this one.
  WebviewHost(platform::WebviewShell& shell, Listeners& listeners,
              std::function<Status()> relaunch);

  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Result<WindowState> window_state(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<PhysicalPosition> cursor_position() override;
  Result<std::uint64_t> listen(std::string_view window, std::string_view event) override;
  Status unlisten(std::string_view window, std::string_view event, std::uint64_t listener) override;
  Status emit(std::string_view event, std::string_view json_payload) override;
  Status relaunch() override;

 private:
  [[nodiscard]] Status known_window(std::string_view label) const;

  platform::WebviewShell& shell_;
  Listeners& listeners_;
  std::function<Status()> relaunch_;
  platform::GtkMainThread main_thread_;
};

}  // namespace kestrova::shell
