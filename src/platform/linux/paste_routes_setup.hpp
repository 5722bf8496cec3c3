#pragma once
// The paste layers of the routes chosen at start-up: what the session offers, probed for real,
// and the clipboard and keyboard objects of the chosen routes (one GNOME remote-desktop session
// shared when both use it).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/paste_chord.hpp"
#include "platform/linux/paste_routes.hpp"

namespace kestrova::platform {

// What the desktop tells of the focus for the paste's chord: the activated toplevel's app id on a
// Wayland session, the X focus's class, and the accessible role where `accessible_terminal` asks.
[[nodiscard]] FocusSignals learn_focus(bool wayland_session,
                                       const std::function<bool()>& accessible_terminal);

// Reads the compositor's globals (a connection of its own, closed again), asks the session bus
// for the services and checks whether /dev/uinput may be written; a keys route after one that is
// offered is left unasked (false). Outside a Wayland session only that fact is filled in.
[[nodiscard]] SessionOffers probe_session_offers();

class PasteLayers {
 public:
  struct Options {
    GtkMainThread& main_thread;
    // Read only when the keys go through the portal.
    PortalTokenStore portal_tokens;
    // Where a failed start of the keyboard is told.
    std::function<void(std::string_view message)> log;
    // Whether the focused accessible object is a terminal (main thread, at each paste).
    std::function<bool()> accessible_terminal;
  };
  PasteLayers(const PasteRoutes& routes, bool wayland_session, Options options);
  ~PasteLayers();
  PasteLayers(const PasteLayers&) = delete;
  PasteLayers& operator=(const PasteLayers&) = delete;

  [[nodiscard]] Clipboard& clipboard() { return *clipboard_; }
  [[nodiscard]] Keyboard& keyboard() { return *keyboard_; }

  // Starts the keyboard ahead of the first paste where its layer needs that (GNOME's session
  // adds its keyboard to the seat only at its first event, uinput's device appears some time
  // after it is made, the portal may ask the user), on a thread of its own: the main loop never
  // waits for it.
  void start_keyboard();

 private:
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Keyboard> keyboard_;
  std::function<Status()> start_;
  std::function<void(std::string_view)> log_;
  std::thread starter_;
};

}  // namespace kestrova::platform
