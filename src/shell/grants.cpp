#include "shell/grants.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/product.hpp"
#include "common/text.hpp"
#include "shell/config.hpp"

namespace kestrova::shell {

namespace {

// Module by module: application information (8), events (4), images (5), menus (22), paths (8),
// resources (1), tray (12), web views (4), windows (30: the read-only queries, the maximise
// toggle, show and hide), launch at login (3), URL opener (2), process (1, restart but not exit),
// updater (4).
constexpr auto granted = std::to_array<std::string_view>({
    // app
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|shell_version",
    "plugin:app|identifier",
    "plugin:app|package_type",
    "plugin:app|supports_multiple_windows",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // event
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    // image
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|new",
    "plugin:menu|create_default",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|popup",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu",
    "plugin:menu|set_as_help_menu",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|is_enabled",
    "plugin:menu|set_enabled",
    "plugin:menu|is_checked",
    "plugin:menu|set_checked",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_icon",
    // path
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new",
    "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_menu_on_left_click",
    "plugin:tray|set_show_menu_on_left_click",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|toggle_devtools",
    // window
    "plugin:window|get_all_windows",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|is_always_on_top",
    "plugin:window|title",
    "plugin:window|theme",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
    "plugin:window|toggle_maximize",
    "plugin:window|show",
    "plugin:window|hide",
    // autostart
    "plugin:autostart|is_enabled",
    "plugin:autostart|enable",
    "plugin:autostart|disable",
    // opener
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    // process
    "plugin:process|restart",
    // updater
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
});
static_assert(granted.size() == 104);

constexpr auto windows = std::to_array<std::string_view>({main_label, hud_label});

constexpr std::string_view site_pattern_scheme = "https://";

// The opener's default patterns, then the three sites the settings page links to.
const auto allow_list = [] {
  auto site = [](std::string_view host) {
    return fmt::format("{}{}/*", site_pattern_scheme, host);
  };
  return std::array<std::string, 7>{
      "mailto:*",
      "tel:*",
      "http://*",
      "https://*",
      site(product::site_host),
      site(product::groq_console_host),
      site(product::openai_console_host),
  };
}();

const auto allow_views = [] {
  std::array<std::string_view, allow_list.size()> out;
  std::ranges::copy(allow_list, out.begin());
  return out;
}();

// Spaces and control characters have no place in an address handed to the desktop's handler.
bool has_unsafe_characters(std::string_view url) {
  return std::ranges::any_of(url, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

}  // namespace

bool is_shell_command(std::string_view name) {
  if (!name.starts_with(shell_command_prefix)) return false;
  const auto rest = name.substr(shell_command_prefix.size());
  const auto bar = rest.find('|');
  return bar != std::string_view::npos && bar > 0 && bar + 1 < rest.size();
}

std::span<const std::string_view> granted_commands() {
  return granted;
}

std::span<const std::string_view> granted_windows() {
  return windows;
}

bool is_granted(std::string_view command, std::string_view window) {
  return std::ranges::find(windows, window) != windows.end() &&
         std::ranges::find(granted, command) != granted.end();
}

std::string not_allowed_message(std::string_view command) {
  return fmt::format("{} not allowed. Permissions associated with this command: none", command);
}

std::span<const std::string_view> url_allow_list() {
  return allow_views;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  if (!pattern.ends_with('*')) return text::equals_ignore_ascii_case(pattern, url);
  const auto prefix = pattern.substr(0, pattern.size() - 1);
  return url.size() >= prefix.size() &&
         text::equals_ignore_ascii_case(url.substr(0, prefix.size()), prefix);
}

bool url_allowed(std::string_view url) {
  if (has_unsafe_characters(url)) return false;
  return std::ranges::any_of(
      allow_views, [url](std::string_view pattern) { return url_pattern_matches(pattern, url); });
}

}  // namespace kestrova::shell
