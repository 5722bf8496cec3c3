#include "shell/setup.hpp"

#include "dictation/fn_coordinator.hpp"
#include "dictation/fn_edge.hpp"
#include "providers/model_watch.hpp"
#include "shell/app_run.hpp"
#include "shell/tray.hpp"
#include "shell/tray_glyph.hpp"

namespace kestrova::shell {
namespace {

Result<std::unique_ptr<platform::TrayIcon>> make_tray(SetupParts& parts) {
  auto glyph = platform::decode_png(tray_glyph_png());
  if (!glyph) stop_with_error(fmt::format("{}: {}", glyph_must_decode, glyph.error()));
  return platform::TrayIcon::create({
      .indicator_id = std::string(product::short_name),
      .items = tray_menu,
      .glyph = glyph->get(),
      .icon_folder = parts.tray_icon_folder,
      .on_choice = parts.on_tray_choice,
  });
}

void start_hotkey_threads(SetupParts& parts) {
  auto [sender, receiver] = dictation::make_fn_edge_channel();
  if (auto tap = dictation::spawn_fn_hotkey_thread(parts.key_source, std::move(sender)); !tap) {
    dictation::emit_error(parts.app, tap.error());
    return;  // the receiving end goes with this scope: no coordinator
  }
  auto coordinator = dictation::start_fn_coordinator(parts.app, std::move(receiver));
  if (!coordinator) {
    dictation::emit_error(parts.app,
                          fmt::format("Could not start the Fn hotkey coordinator: {}",
                                      coordinator.error()));
    return;
  }
  coordinator->detach();
}

}  // namespace

Result<std::unique_ptr<platform::TrayIcon>> run_setup(SetupParts& parts) {
  auto tray = make_tray(parts);
  if (!tray) return tray;
  providers::start_model_watch(parts.app.runtime(), parts.app.store(), parts.app.providers());
  if (auto panel = parts.configure_listening_hud(); !panel)
    parts.app.write_standard_error(panel.error() + "\n");
  start_hotkey_threads(parts);
  return tray;
}

}  // namespace kestrova::shell
