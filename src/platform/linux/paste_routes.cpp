#include "platform/linux/paste_routes.hpp"

#include <fmt/format.h>

#include "common/product.hpp"

namespace kestrova::platform {
namespace {

KeyRoute choose_keys(const SessionOffers& offers) {
  if (offers.virtual_keyboard) return KeyRoute::virtual_keyboard;
  if (offers.mutter_remote_desktop) return KeyRoute::mutter_remote_desktop;
  if (offers.kde_fake_input) return KeyRoute::kde_fake_input;
  if (offers.portal_remote_desktop) return KeyRoute::portal_remote_desktop;
  if (offers.uinput_writable) return KeyRoute::uinput;
  return KeyRoute::xtest;
}

ClipboardRoute choose_clipboard(const SessionOffers& offers, KeyRoute keys) {
  // The standard protocol first: the unstable one is its predecessor.
  if (offers.ext_data_control) return ClipboardRoute::ext_data_control;
  if (offers.wlr_data_control) return ClipboardRoute::wlr_data_control;
  // On mutter the X11 CLIPBOARD reaches native clients only once GTK's main loop has answered
  // mutter, and the paste holds that loop until its keys are sent: native windows would paste
  // the text of before. The remote-desktop session's own clipboard is everyone's at once.
  if (keys == KeyRoute::mutter_remote_desktop) return ClipboardRoute::mutter_remote_desktop;
  return ClipboardRoute::x11;
}

}  // namespace

PasteRoutes choose_paste_routes(const SessionOffers& offers) {
  if (!offers.wayland_session) return {};
  const KeyRoute keys = choose_keys(offers);
  return {keys, choose_clipboard(offers, keys)};
}

std::string_view route_name(KeyRoute route) {
  switch (route) {
    case KeyRoute::xtest:
      return "XTest";
    case KeyRoute::virtual_keyboard:
      return "virtual keyboard";
    case KeyRoute::mutter_remote_desktop:
      return "GNOME remote desktop";
    case KeyRoute::kde_fake_input:
      return "KDE fake input";
    case KeyRoute::portal_remote_desktop:
      return "desktop portal remote desktop";
    case KeyRoute::uinput:
      return "uinput";
  }
  return "unknown";
}

std::string_view route_name(ClipboardRoute route) {
  switch (route) {
    case ClipboardRoute::x11:
      return "X11 clipboard";
    case ClipboardRoute::ext_data_control:
      return "data-control (ext)";
    case ClipboardRoute::wlr_data_control:
      return "data-control (wlr)";
    case ClipboardRoute::mutter_remote_desktop:
      return "GNOME remote desktop";
  }
  return "unknown";
}

std::string describe(const PasteRoutes& routes) {
  return fmt::format("paste route: keys by {}, clipboard by {}", route_name(routes.keys),
                     route_name(routes.clipboard));
}

PortalTokenStore keychain_portal_tokens(Keychain& keychain,
                                        std::function<void(std::string_view message)> log) {
  return {
      .load = [&keychain]() -> std::optional<Secret> {
        auto stored = keychain.get(product::identifier, portal_token_account);
        if (!stored) return std::nullopt;
        return std::move(*stored);
      },
      .keep =
          [&keychain, log = std::move(log)](const Secret& token) {
            auto kept = keychain.set(product::identifier, portal_token_account, token.reveal());
            if (!kept && log)
              log(
                  fmt::format("paste keys: the desktop's grant was not kept, so it will ask "
                              "again at the next start: {}",
                              kept.error()));
          },
  };
}

}  // namespace kestrova::platform
