#pragma once
// Keys pressed on the X server through XTest, as a keyboard would press them, and the lock
// modifiers (NumLock, CapsLock) switched on or off the same way.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/linux/xcb_xkb.hpp"

namespace kestrova::test_support {

// X keycodes of the evdev keymap every X server here uses.
inline constexpr std::uint8_t x_control_l = 37;
inline constexpr std::uint8_t x_alt_l = 64;
inline constexpr std::uint8_t x_super_l = 133;
inline constexpr std::uint8_t x_space = 65;
inline constexpr std::uint8_t x_key_d = 40;
inline constexpr std::uint8_t x_caps_lock = 66;
inline constexpr std::uint8_t x_num_lock = 77;
inline constexpr std::uint16_t x_mod_num_lock = XCB_MOD_MASK_2;

class X11Keys {
 public:
  X11Keys() : connection_(xcb_connect(nullptr, nullptr)) {
    xcb_xkb_use_extension_reply_t* used =
        xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr);
    std::free(used);
  }
  ~X11Keys() { xcb_disconnect(connection_); }
  X11Keys(const X11Keys&) = delete;
  X11Keys& operator=(const X11Keys&) = delete;

  [[nodiscard]] bool ok() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* connection() { return connection_; }

  void send(std::uint8_t keycode, bool down) {
    xcb_test_fake_input(connection_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  void press(std::uint8_t keycode) { send(keycode, true); }
  void release(std::uint8_t keycode) { send(keycode, false); }
  void tap(std::uint8_t keycode) {
    press(keycode);
    release(keycode);
  }

  // As "xset r on": held keys repeat.
  void auto_repeat(bool on) {
    const std::uint32_t mode[] = {on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF};
    xcb_change_keyboard_control(connection_, XCB_KB_AUTO_REPEAT_MODE, mode);
    sync();
  }

  [[nodiscard]] std::uint16_t locked_modifiers() {
    auto* state = xcb_xkb_get_state_reply(
        connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    const std::uint16_t locked = state ? state->lockedMods : 0;
    std::free(state);
    return locked;
  }

  // Switches the lock on or off with its key, as the user does.
  void set_lock(std::uint8_t keycode, std::uint16_t mask, bool on) {
    if (((locked_modifiers() & mask) != 0) != on) tap(keycode);
  }

  // Waits until the server has handled everything sent.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace kestrova::test_support
