#include "platform/linux/hotkey_routes.hpp"

#include <fmt/format.h>

namespace kestrova::platform {

HotkeyRouteKind choose_hotkey_route(const HotkeyOffers& offers) {
  if (offers.fn_device_readable) return HotkeyRouteKind::evdev_fn;
  // The desktop's own service first: no grant, and it knows the desktop's other shortcuts.
  if (offers.kde_global_shortcuts) return HotkeyRouteKind::kde_global_shortcuts;
  if (offers.portal_global_shortcuts) return HotkeyRouteKind::portal_global_shortcuts;
  if (offers.x11_session) return HotkeyRouteKind::x11_grab;
  if (offers.input_devices_readable) return HotkeyRouteKind::evdev_chord;
  return HotkeyRouteKind::compositor_binding;
}

HotkeyOffers offers_without(HotkeyOffers offers, HotkeyRouteKind route) {
  switch (route) {
    case HotkeyRouteKind::evdev_fn:
      offers.fn_device_readable = false;
      break;
    case HotkeyRouteKind::kde_global_shortcuts:
      offers.kde_global_shortcuts = false;
      break;
    case HotkeyRouteKind::portal_global_shortcuts:
      offers.portal_global_shortcuts = false;
      break;
    case HotkeyRouteKind::x11_grab:
      offers.x11_session = false;
      break;
    case HotkeyRouteKind::evdev_chord:
      offers.input_devices_readable = false;
      break;
    case HotkeyRouteKind::compositor_binding:
      break;
  }
  return offers;
}

std::string_view route_name(HotkeyRouteKind route) {
  switch (route) {
    case HotkeyRouteKind::evdev_fn:
      return "Fn key on the input devices";
    case HotkeyRouteKind::kde_global_shortcuts:
      return "KDE global shortcuts";
    case HotkeyRouteKind::portal_global_shortcuts:
      return "desktop portal global shortcuts";
    case HotkeyRouteKind::x11_grab:
      return "X11 grab";
    case HotkeyRouteKind::evdev_chord:
      return "chord on the input devices";
    case HotkeyRouteKind::compositor_binding:
      return "compositor key binding";
  }
  return "unknown";
}

std::string describe_hotkey_route(HotkeyRouteKind route, std::string_view label) {
  return fmt::format("hotkey route: {}, {}", route_name(route), label);
}

std::string hotkey_advice(const HotkeyOffers& offers, std::string_view chord) {
  if (offers.gnome_shell)
    return fmt::format(
        "GNOME before version 48 lets no program hold a shortcut anywhere on Wayland, so {} "
        "works only once your user may read the input devices (sudo usermod -aG input $USER, then "
        "log out and in again) or on GNOME 48 or later; the record button of the settings window "
        "still works.",
        chord);
  return fmt::format(
      "This desktop offers Kestrova no global shortcut, so bind {} in your compositor to run "
      "\"kestrova --hotkey-pressed\" when pressed and \"kestrova --hotkey-released\" when "
      "released (the README has the lines for sway), or let your user read the input devices "
      "(sudo usermod -aG input $USER); the record button of the settings window still works.",
      chord);
}

}  // namespace kestrova::platform
