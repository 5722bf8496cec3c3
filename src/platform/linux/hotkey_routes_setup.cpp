#include "platform/linux/hotkey_routes_setup.hpp"

#include <linux/input-event-codes.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/evdev_key_source.hpp"
#include "platform/linux/kde_global_shortcuts.hpp"
#include "platform/linux/portal_global_shortcuts.hpp"
#include "platform/linux/x11_hotkey_grab.hpp"

namespace kestrova::platform {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool desktop_is_gnome() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop != nullptr && std::string_view(desktop).find("GNOME") != std::string_view::npos;
}

// The compositor's own key binding runs our two command-line edges; Kestrova cannot change it.
class CompositorBindingRoute final : public HotkeyRoute {
 public:
  explicit CompositorBindingRoute(const Chord& chord) : label_(chord_spec(chord)) {}
  std::string label() const override { return label_; }
  Result<std::string> rebind(const Chord&) override {
    return fail(
        "On this desktop the dictation shortcut is your compositor's key binding that runs "
        "\"kestrova --hotkey-pressed\" and \"kestrova --hotkey-released\"; change it there.");
  }

 private:
  std::string label_;
};

class RetryingRoute final : public HotkeyRoute {
 public:
  RetryingRoute(std::unique_ptr<HotkeyRoute> in_force, std::vector<HotkeyRouteKind> refused,
                HotkeyEdgeCallback on_edge, RouteStarted started)
      : in_force_(std::move(in_force)),
        refused_(std::move(refused)),
        on_edge_(std::move(on_edge)),
        started_(std::move(started)) {}

  std::string label() const override { return in_force_->label(); }

  Result<std::string> rebind(const Chord& chord) override {
    if (refused_.empty()) return in_force_->rebind(chord);
    std::string why;
    for (const auto kind : refused_) {
      auto route = start_chord_route(kind, chord, on_edge_);
      if (!route) {
        why = route.error();
        continue;
      }
      in_force_ = std::move(*route);
      refused_.clear();
      auto label = in_force_->label();
      if (started_) started_(kind, label);
      return label;
    }
    return fail(why);
  }

 private:
  std::unique_ptr<HotkeyRoute> in_force_;
  std::vector<HotkeyRouteKind> refused_;
  HotkeyEdgeCallback on_edge_;
  RouteStarted started_;
};

}  // namespace

std::unique_ptr<HotkeyRoute> retry_refused_routes(std::unique_ptr<HotkeyRoute> in_force,
                                                  std::vector<HotkeyRouteKind> refused,
                                                  HotkeyEdgeCallback on_edge,
                                                  RouteStarted started) {
  return std::make_unique<RetryingRoute>(std::move(in_force), std::move(refused),
                                         std::move(on_edge), std::move(started));
}

HotkeyOffers probe_hotkey_offers() {
  HotkeyOffers offers;
  offers.fn_device_readable = EvdevKeySource::readable_device_reports(KEY_FN);
  if (offers.fn_device_readable) return offers;
  const bool wayland = set("WAYLAND_DISPLAY");
  offers.x11_session = !wayland && set("DISPLAY");
  offers.gnome_shell = desktop_is_gnome();
  offers.kde_global_shortcuts = kde_global_shortcuts_offered();
  // The portal's answer can wait for the bus to start it; not asked where KDE's service answers.
  if (!offers.kde_global_shortcuts)
    offers.portal_global_shortcuts = portal_global_shortcuts_offered();
  offers.input_devices_readable = EvdevKeySource::readable_device_reports(KEY_SPACE);
  return offers;
}

Result<std::unique_ptr<HotkeyRoute>> start_chord_route(HotkeyRouteKind route, const Chord& chord,
                                                       HotkeyEdgeCallback on_edge) {
  switch (route) {
    case HotkeyRouteKind::kde_global_shortcuts:
      return start_kde_global_shortcuts(chord, std::move(on_edge));
    case HotkeyRouteKind::portal_global_shortcuts:
      return start_portal_global_shortcuts(chord, std::move(on_edge));
    case HotkeyRouteKind::x11_grab:
      return start_x11_hotkey_grab(chord, std::move(on_edge));
    case HotkeyRouteKind::evdev_chord:
      return start_evdev_chord(chord, std::move(on_edge));
    case HotkeyRouteKind::compositor_binding:
      return std::unique_ptr<HotkeyRoute>(std::make_unique<CompositorBindingRoute>(chord));
    case HotkeyRouteKind::evdev_fn:
      break;
  }
  return fail("The Fn key is no chord.");
}

}  // namespace kestrova::platform
