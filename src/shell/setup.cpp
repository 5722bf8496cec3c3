#include "shell/setup.hpp"

#include "dictation/fn_coordinator.hpp"
#include "dictation/fn_edge.hpp"
#include "dictation/hotkey_edges.hpp"
#include "platform/linux/hotkey_routes_setup.hpp"
#include "providers/model_watch.hpp"
#include "shell/app_run.hpp"
#include "shell/tray.hpp"
#include "shell/tray_glyph.hpp"
#include "store/settings.hpp"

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

// Starts the first chord route that can be set up, in the order of choice; the compositor's
// binding always can. Gives the sentence for the user where only that binding is left.
std::optional<std::string> start_chord_routes(SetupParts& parts, dictation::FnEdgeSender sender) {
  using platform::HotkeyRouteKind;
  const auto on_edge = dictation::hotkey_edge_callback(
      std::make_shared<dictation::HotkeyEdgeFilter>(std::move(sender)));
  // The stored chord always reads as one.
  const auto chord = platform::parse_chord(store::stored_dictation_shortcut(parts.app.store()));
  auto offers = parts.hotkey_offers;
  auto& app = parts.app;
  const auto log_route = [&app](HotkeyRouteKind kind, std::string_view label) {
    dictation::debug_log(app, platform::describe_hotkey_route(kind, label));
  };
  std::string refusal;
  std::vector<HotkeyRouteKind> refused;
  while (true) {
    const auto kind = platform::choose_hotkey_route(offers);
    auto route = platform::start_chord_route(kind, *chord, on_edge);
    if (!route) {
      dictation::debug_log(app, fmt::format("hotkey route {} could not start: {}",
                                            platform::route_name(kind), route.error()));
      if (refusal.empty()) refusal = route.error();
      refused.push_back(kind);
      offers = platform::offers_without(offers, kind);
      continue;
    }
    log_route(kind, (*route)->label());
    if (parts.take_command_line_edges) parts.take_command_line_edges(on_edge);
    if (kind != HotkeyRouteKind::compositor_binding) {
      app.hotkey().use_chord_route(std::move(*route));
      return std::nullopt;
    }
    // Where a route refused this chord, another chord may suit it: the page's change tries it.
    app.hotkey().use_chord_route(
        platform::retry_refused_routes(std::move(*route), refused, on_edge, log_route));
    if (!refusal.empty())
      return fmt::format("{} Choose another shortcut under Dictation shortcut on Home.", refusal);
    return platform::hotkey_advice(offers, platform::chord_spec(*chord));
  }
}

void start_hotkey_threads(SetupParts& parts) {
  auto [sender, receiver] = dictation::make_fn_edge_channel();
  if (platform::choose_hotkey_route(parts.hotkey_offers) == platform::HotkeyRouteKind::evdev_fn) {
    dictation::debug_log(
        parts.app, platform::describe_hotkey_route(platform::HotkeyRouteKind::evdev_fn, "Fn"));
    if (auto tap = dictation::spawn_fn_hotkey_thread(parts.key_source, std::move(sender)); !tap) {
      dictation::emit_error(parts.app, tap.error());
      return;  // the receiving end goes with this scope: no coordinator
    }
  } else if (auto advice = start_chord_routes(parts, std::move(sender))) {
    // The record button still works; the coordinator hears the compositor's binding.
    dictation::emit_error(parts.app, *advice);
  }
  auto coordinator = dictation::start_fn_coordinator(parts.app, std::move(receiver));
  if (!coordinator) {
    dictation::emit_error(parts.app, fmt::format("Could not start the Fn hotkey coordinator: {}",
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
