#pragma once
// The compiled-in application context: the application record, the two window records, the
// updater's settings. Everything here is fixed at build time; there is no configuration file.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "common/product.hpp"

namespace kestrova::shell {

struct ApplicationRecord {
  std::string_view name;
  std::string_view author;
  std::string_view version_text;
  product::SemanticVersion version;
  std::string_view identifier;
  std::string_view description;
  std::string_view short_name;
};

inline constexpr ApplicationRecord application{
    .name = product::name,
    .author = product::name,
    .version_text = product::version_text,
    .version = product::version,
    .identifier = product::identifier,
    .description = product::description,
    .short_name = product::short_name,
};

// Logical pixels.
struct LogicalSize {
  unsigned width = 0;
  unsigned height = 0;
  friend constexpr bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

enum class Theme { FollowSystem, Light, Dark };

// One window the shell creates at start-up. Fields not listed keep the web view's defaults (no
// private browsing, no zoom keys, no extensions, scripts on, link preview on).
struct WindowRecord {
  std::string_view label = {};
  std::string_view page = {};  // path from the page root, without the leading "/"
  std::string_view title = {};
  LogicalSize size = {};
  std::optional<LogicalSize> min_size = std::nullopt;
  std::optional<LogicalSize> max_size = std::nullopt;
  bool centred = false;  // no position: the system (or the panel) places the window
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool maximisable = true;
  bool minimisable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximised = false;
  bool all_workspaces = false;
  bool content_protected = false;
  bool file_drop = true;
  bool hidden_title = false;
  bool click_through_first = false;
  Theme theme = Theme::FollowSystem;
  bool devtools = false;
};

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view hud_label = "hud";

// In creation order.
inline constexpr std::array<WindowRecord, 2> window_records{{
    {
        .label = main_label,
        .page = "index.html",
        .title = "Kestrova",
        .size = {980, 700},
        .min_size = LogicalSize{840, 560},
    },
    {
        .label = hud_label,
        .page = "hud.html",
        .title = "Kestrova listening",
        .size = {220, 64},
        .resizable = false,
        .visible = false,
        .focused = false,
        .decorations = false,
        .transparent = true,
        .always_on_top = true,
        .skip_taskbar = true,
    },
}};

// The window record with this label; none for any other label.
constexpr const WindowRecord* find_window(std::string_view label) {
  for (const auto& record : window_records)
    if (record.label == label) return &record;
  return nullptr;
}

// The updater's settings. The public key is the Base64 text of a whole minisign public-key file
// (its comment line and its key line); the updater verifies every package with it before touching
// the installed tree.
struct UpdaterSettings {
  std::string_view endpoint;
  std::string_view public_key;
};

// The release key's public half (key id B48FD169AE40473D); its secret half is kept by the maker,
// never in this repository.
inline constexpr std::string_view updater_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjQ4RkQxNjlBRTQwNDczRApSV1E5UjBDdWFkR1B0"
    "RXRLUGpNa0NENS9HdGpYaWN4aU1BcTB3SzFobmxuRXlGS3N0bm4wRTJIYwo=";

inline constexpr UpdaterSettings updater_settings{
    .endpoint = product::update_endpoint,
    .public_key = updater_public_key,
};

}  // namespace kestrova::shell
