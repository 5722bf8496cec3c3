#include "shell/tray.hpp"

#include "shell/config.hpp"

namespace kestrova::shell {

TrayAction tray_action(std::string_view id) {
  if (id == "open") return TrayAction::ShowMainWindow;
  if (id == "quit") return TrayAction::Quit;
  return TrayAction::Nothing;
}

void show_main_window(platform::WebviewShell& shell) {
  (void)shell.window_call(main_label, [](platform::WebviewWindow& window) { window.show(); });
  (void)shell.window_call(main_label, [](platform::WebviewWindow& window) { window.unminimize(); });
  (void)shell.window_call(main_label, [](platform::WebviewWindow& window) { window.focus(); });
}

}  // namespace kestrova::shell
