#pragma once
// The set-up step, run once on the main thread after the windows exist: the tray, the model watch,
// the listening panel, and the two threads of the hold-to-talk hotkey.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "dictation/app.hpp"
#include "platform/hotkey.hpp"
#include "platform/key_events.hpp"
#include "platform/linux/hotkey_routes.hpp"
#include "platform/linux/tray_icon.hpp"

namespace kestrova::shell {

struct SetupParts {
  dictation::App& app;
  std::shared_ptr<platform::KeyEventSource> key_source;
  // What the session offers the dictation shortcut; the route is chosen from it.
  platform::HotkeyOffers hotkey_offers;
  // Given the edges of the command-line launches once a chord route is in force.
  std::function<void(platform::HotkeyEdgeCallback)> take_command_line_edges;
  // Turns the window "hud" into the listening panel; the error is the panel's text.
  std::function<Status()> configure_listening_hud;
  // Where the tray glyph is written for the tray host to read.
  std::filesystem::path tray_icon_folder;
  std::function<void(std::string_view id)> on_tray_choice;
};

// Only the tray can stop the set-up (with its error); the tray icon lives as long as the result.
// A compiled-in tray glyph that does not decode stops the program.
[[nodiscard]] Result<std::unique_ptr<platform::TrayIcon>> run_setup(SetupParts& parts);

// The text of the fatal report for a glyph that does not decode.
inline constexpr std::string_view glyph_must_decode =
    "the compiled-in tray glyph must decode as a PNG image";

}  // namespace kestrova::shell
