#pragma once
// Keyboard synthesis through the desktop portal's RemoteDesktop interface
// (org.freedesktop.portal.RemoteDesktop on the session bus), for desktops whose compositor lets
// no client type by itself. The portal asks the user, in a dialog of the desktop's, to allow
// keyboard control; it is asked to remember the grant (persist_mode 2) and then hands back a
// restore token with which a later start needs no dialog. Each start gives a new token, which
// goes to the caller's keeper for its store. One portal session serves every keyboard object:
// started by the first (or by start()), started again after the desktop closed it. The chord is
// Control_L and v by keysym, which the desktop types in the user's own layout.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/secret.hpp"
#include "platform/keyboard.hpp"

namespace kestrova::platform {

class PortalRemoteDesktopKeyboard final : public Keyboard {
 public:
  // Receives each new restore token, for the caller to keep; called on the thread that started
  // the session, while it holds the keyboard, so it must not use the keyboard itself.
  using TokenKeeper = std::function<void(const Secret& token)>;

  // `restore_token` is the one kept from the last start, if any.
  PortalRemoteDesktopKeyboard(std::optional<Secret> restore_token, TokenKeeper keep_token);
  ~PortalRemoteDesktopKeyboard() override;
  PortalRemoteDesktopKeyboard(const PortalRemoteDesktopKeyboard&) = delete;
  PortalRemoteDesktopKeyboard& operator=(const PortalRemoteDesktopKeyboard&) = delete;

  // Whether the session bus has a portal that offers remote keyboards.
  [[nodiscard]] static bool offered();

  // Starts the portal session now if none runs (the desktop may show its dialog, and this waits
  // for the user's answer); the first keyboard object does it otherwise.
  [[nodiscard]] Status start();
  // Keyboard objects take turns: one holds the portal session at a time.
  Result<std::unique_ptr<KeyboardSession>> create_session() override;

  // Whether no session runs: never started, or ended by the desktop since.
  [[nodiscard]] bool ended();

  class Portal;

 private:
  Status start_locked();

  std::mutex mutex_;
  std::unique_ptr<Portal> portal_;
  std::optional<Secret> restore_token_;
  TokenKeeper keep_token_;
};

}  // namespace kestrova::platform
