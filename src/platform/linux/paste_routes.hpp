#pragma once
// Which layers paste: chosen once at start-up from what the session offers. Outside a Wayland
// session the X11 clipboard and XTest do it; on one, XTest reaches only Xwayland windows, so the
// keys go the first way the session offers into native windows too, and the clipboard the way
// that makes our text every client's before the keys arrive.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"

namespace kestrova::platform {

// What the session offers, as probed at start-up.
struct SessionOffers {
  bool wayland_session = false;  // WAYLAND_DISPLAY set
  // Globals of the compositor.
  bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1
  bool wlr_data_control = false;  // zwlr_data_control_manager_v1
  bool ext_data_control = false;  // ext_data_control_manager_v1
  bool kde_fake_input = false;    // org_kde_kwin_fake_input
  // Services on the session bus.
  bool mutter_remote_desktop = false;  // org.gnome.Mutter.RemoteDesktop
  bool portal_remote_desktop = false;  // the desktop portal's RemoteDesktop, with keyboards
  bool uinput_writable = false;        // /dev/uinput
  friend bool operator==(const SessionOffers&, const SessionOffers&) = default;
};

enum class KeyRoute {
  xtest,
  virtual_keyboard,
  mutter_remote_desktop,
  kde_fake_input,
  portal_remote_desktop,
  uinput,
};

enum class ClipboardRoute {
  x11,  // the CLIPBOARD selection through GTK (through Xwayland on a Wayland session)
  ext_data_control,
  wlr_data_control,
  mutter_remote_desktop,
};

struct PasteRoutes {
  KeyRoute keys = KeyRoute::xtest;
  ClipboardRoute clipboard = ClipboardRoute::x11;
  friend bool operator==(const PasteRoutes&, const PasteRoutes&) = default;
};

[[nodiscard]] PasteRoutes choose_paste_routes(const SessionOffers& offers);

// Short names for the diagnostic log: "virtual keyboard", "GNOME remote desktop", ...
[[nodiscard]] std::string_view route_name(KeyRoute route);
[[nodiscard]] std::string_view route_name(ClipboardRoute route);
// "paste route: keys by ..., clipboard by ..."
[[nodiscard]] std::string describe(const PasteRoutes& routes);

// Where the desktop portal's restore token is kept between runs, so the user grants once.
struct PortalTokenStore {
  std::function<std::optional<Secret>()> load;
  std::function<void(const Secret& token)> keep;
};

// The keychain account of the restore token, under the application's service. Only in the
// keychain: the store's mirror file is plain text, and the settings bundle carries none of it.
inline constexpr std::string_view portal_token_account = "portal_restore_token";

// The token kept in this keychain; a token that cannot be read is none (the portal asks again),
// one that cannot be kept is told to `log`.
[[nodiscard]] PortalTokenStore keychain_portal_tokens(
    Keychain& keychain, std::function<void(std::string_view message)> log);

}  // namespace kestrova::platform
