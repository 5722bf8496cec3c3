#pragma once
// Keyboard synthesis over the compositor's virtual keyboard protocol (wlroots compositors). The
// sessions type on one virtual keyboard, on a connection of its own, kept from one paste to the
// next: it carries the user's whole keymap, the one the seat's keyboard announces, else the layout
// the XKB_DEFAULT_* variables name. While it types it is the seat's keyboard and its keymap is
// every client's (Xwayland's too), so a keymap of the chord's keys alone would leave the user
// without a layout. A new keymap is compiled and uploaded only when the user's changed, since the
// compositor and every client compile each upload again. The chord presses the keymap's own
// Control_L key and the key that types "v"; a session releases what it left pressed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/files.hpp"
#include "platform/keyboard.hpp"
#include "platform/linux/wayland/xkb_keymap.hpp"

namespace kestrova::platform {

namespace wayland {
class PasteKeyboard;
}

// One session at a time: a second waits until the first is dropped.
class WaylandVirtualKeyboard final : public Keyboard {
 public:
  WaylandVirtualKeyboard();
  ~WaylandVirtualKeyboard() override;
  WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
  WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

  Result<std::unique_ptr<KeyboardSession>> create_session() override;

 private:
  std::mutex mutex_;
  // Made at the first session, and anew after its connection was lost.
  std::unique_ptr<wayland::PasteKeyboard> keyboard_;
};

namespace wayland {

class Connection;

// What every client of the virtual keyboard protocol needs (the tests' keyboards too): the
// compositor offers the protocol, else "the Wayland compositor offers no virtual keyboard"; the
// keymap text in a sealed memory file, as the protocol hands keymaps over; an event's time.
[[nodiscard]] Status require_virtual_keyboards(const Connection& connection);
[[nodiscard]] Result<files::FileDescriptor> keymap_file(const std::string& text);
[[nodiscard]] std::uint32_t event_time_ms();

// The keymap the seat's keyboard announces to a client that asks now (the keymap every client
// holds), or none when the seat has no keyboard or announces no keymap.
[[nodiscard]] Result<XkbKeymap> seat_keymap();

}  // namespace wayland
}  // namespace kestrova::platform
