#pragma once
// The fixture of the paste tests on headless mutter: the engine's paste through the
// remote-desktop session's clipboard and keyboard, as the application has them in a GNOME
// session. The headless seat has no keyboard of its own: the session's keyboard is the first.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "dictation/paste.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "platform/linux/wayland_paste_fixture.hpp"
#include "platform/linux/wayland_session.hpp"

namespace kestrova::mutter_test {

// An X11 client takes the clipboard with this text. xclip returns before its copy has reached
// mutter, which takes an X11 selection once it has asked the new owner for its types: done when
// Wayland clients are offered the new text. Mutter's clipboard manager reads the new owner at once,
// and xclip serves a long text to one reader at a time, dropping the others' requests: a look
// through xclip itself could wait forever, and a look through mutter may be dropped the same way,
// so each look is cut short and tried again.
inline bool another_x11_client_copies(const std::string& text) {
  return desktop_test::run_program({"xclip", "-i", "-selection", "clipboard"}, text).has_value() &&
         desktop_test::pump_until([&] {
           return desktop_test::run_program({"timeout", "5", "wl-paste", "--no-newline", "--type",
                                             "text/plain;charset=utf-8"}) == text;
         });
}

class MutterPaste : public wayland_test::RoutePaste {
 protected:
  platform::Clipboard& clipboard() override { return clipboard_; }
  platform::Keyboard& keyboard() override { return keyboard_; }

  // The session the application opens at start-up, ahead of any paste.
  void start_desktop() {
    auto started = desktop_->start();
    ASSERT_TRUE(started) << started.error();
  }

  std::shared_ptr<platform::MutterRemoteDesktop> desktop_ =
      std::make_shared<platform::MutterRemoteDesktop>();
  platform::MutterRemoteDesktopClipboard clipboard_{desktop_};
  platform::MutterRemoteDesktopKeyboard keyboard_{desktop_};
};

}  // namespace kestrova::mutter_test
