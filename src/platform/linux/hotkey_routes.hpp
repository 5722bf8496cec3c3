#pragma once
// Which route watches the dictation shortcut: chosen once at start-up from what the session
// offers. The Fn key where a device reports it; else the chord, through the desktop's own shortcut
// service where there is one, a grab on X11, the input devices where they can be read, and
// otherwise the compositor's key binding running our two command-line edges.

#include <string>
#include <string_view>

namespace kestrova::platform {

// What the session offers the shortcut, as probed at start-up.
struct HotkeyOffers {
  bool fn_device_readable = false;       // a readable device under /dev/input reports KEY_FN
  bool kde_global_shortcuts = false;     // org.kde.kglobalaccel on the session bus
  bool portal_global_shortcuts = false;  // the desktop portal's GlobalShortcuts
  bool x11_session = false;              // an X display and no Wayland one
  bool input_devices_readable = false;   // keyboards under /dev/input can be read
  bool gnome_shell = false;              // the desktop is GNOME's (for the advice)
  friend bool operator==(const HotkeyOffers&, const HotkeyOffers&) = default;
};

enum class HotkeyRouteKind {
  evdev_fn,
  kde_global_shortcuts,
  portal_global_shortcuts,
  x11_grab,
  evdev_chord,
  compositor_binding,
};

[[nodiscard]] HotkeyRouteKind choose_hotkey_route(const HotkeyOffers& offers);

// The same offers without the route, for the next choice once that route could not start.
[[nodiscard]] HotkeyOffers offers_without(HotkeyOffers offers, HotkeyRouteKind route);

// Short names for the diagnostic log: "KDE global shortcuts", "X11 grab", ...
[[nodiscard]] std::string_view route_name(HotkeyRouteKind route);
// "hotkey route: KDE global shortcuts, Ctrl+Win+Space"
[[nodiscard]] std::string describe_hotkey_route(HotkeyRouteKind route, std::string_view label);

// What the user can do where only the compositor's binding is left; names the chord.
[[nodiscard]] std::string hotkey_advice(const HotkeyOffers& offers, std::string_view chord);

}  // namespace kestrova::platform
