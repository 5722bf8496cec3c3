#pragma once
// The tray menu and what its items do, and the settings window's return (shared by the tray item
// "open" and a second launch).

#include <array>
#include <string_view>

#include "platform/linux/tray_icon.hpp"
#include "platform/linux/webview_shell.hpp"

namespace kestrova::shell {

// In menu order; the id is what the tray handler receives.
inline constexpr std::array<platform::TrayItem, 3> tray_menu{{
    {.id = "kestrova-title", .text = "Kestrova", .enabled = false},
    {.id = "open", .text = "Open Kestrova", .enabled = true},
    {.id = "quit", .text = "Quit", .enabled = true},
}};

enum class TrayAction { Nothing, ShowMainWindow, Quit };

// By exact, case-sensitive id; any other id does nothing.
TrayAction tray_action(std::string_view id);

// Show, unminimize and focus "main", in this order on the main thread; from any thread. A window
// call that fails (or a missing "main") is ignored and the next one still made.
void show_main_window(platform::WebviewShell& shell);

}  // namespace kestrova::shell
