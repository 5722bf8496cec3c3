#pragma once
// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/app.kestrova.desktop.desktop, which session managers start at
// sign-in unless it says Hidden=true or X-GNOME-Autostart-enabled=false.

#include <filesystem>
#include <mutex>

#include "common/result.hpp"
#include "platform/launch_at_login.hpp"

namespace kestrova::platform {

class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  struct Options {
    // Default: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config, read per call.
    std::filesystem::path config_home;
    // The program the entry starts; default: the running program.
    std::filesystem::path program;
  };

  XdgLaunchAtLogin();
  explicit XdgLaunchAtLogin(Options options);

  [[nodiscard]] Result<bool> is_enabled() override;
  [[nodiscard]] Status enable() override;
  [[nodiscard]] Status disable() override;

  [[nodiscard]] Result<std::filesystem::path> entry_path() const;

 private:
  Options options_;
  std::mutex mutex_;
};

// The Exec value that runs `program` with no arguments, quoted as desktop entries require.
std::string exec_line(const std::filesystem::path& program);

}  // namespace kestrova::platform
