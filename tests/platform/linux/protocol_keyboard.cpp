#include "platform/linux/protocol_keyboard.hpp"

#include "platform/linux/wayland/virtual_keyboard.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace kestrova::platform::wayland {
namespace {

using KeyboardManagerProxy =
    Proxy<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>;
using VirtualKeyboardProxy = Proxy<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy>;

// Evdev codes, which the protocol carries, are xkb keycodes less 8.
constexpr std::uint32_t evdev_offset = 8;

class ProtocolKeyboard final : public VirtualKeyboard {
 public:
  ProtocolKeyboard(std::unique_ptr<Connection> connection, SeatProxy seat,
                   KeyboardManagerProxy manager, VirtualKeyboardProxy keyboard)
      : connection_(std::move(connection)),
        seat_(std::move(seat)),
        manager_(std::move(manager)),
        keyboard_(std::move(keyboard)) {}
  ~ProtocolKeyboard() override {
    // Objects go before the connection that carries them.
    keyboard_.reset();
    manager_.reset();
    seat_.reset();
    (void)wl_display_flush(connection_->display());
  }
  ProtocolKeyboard(const ProtocolKeyboard&) = delete;
  ProtocolKeyboard& operator=(const ProtocolKeyboard&) = delete;

  Status upload(xkb_keymap* keymap) {
    KESTROVA_TRY(text, keymap_text(keymap));
    KESTROVA_TRY(file, keymap_file(text));
    zwp_virtual_keyboard_v1_keymap(keyboard_.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.get(),
                                   static_cast<std::uint32_t>(text.size() + 1));
    return confirmed();
  }

  Status send_key(std::uint32_t keycode, bool down, std::uint32_t modifiers,
                  std::uint32_t layout) override {
    // Clients take the modifiers from the compositor's state, which the key and this both set.
    zwp_virtual_keyboard_v1_key(
        keyboard_.get(), event_time_ms(), keycode - evdev_offset,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), modifiers, 0, 0, layout);
    return confirmed();
  }

 private:
  Status confirmed() {
    if (wl_display_roundtrip(connection_->display()) < 0) {
      return fail("the compositor refused the virtual keyboard's event");
    }
    return {};
  }

  std::unique_ptr<Connection> connection_;
  SeatProxy seat_;
  KeyboardManagerProxy manager_;
  VirtualKeyboardProxy keyboard_;
};

}  // namespace

Result<std::unique_ptr<VirtualKeyboard>> VirtualKeyboard::attach(xkb_keymap* keymap) {
  KESTROVA_TRY(connection, Connection::open());
  KESTROVA_TRY_STATUS(require_virtual_keyboards(*connection));
  KESTROVA_TRY(seat, connection->bind_seat());
  KeyboardManagerProxy manager(connection->bind<zwp_virtual_keyboard_manager_v1>(
      zwp_virtual_keyboard_manager_v1_interface, 1));
  VirtualKeyboardProxy device(
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager.get(), seat.get()));
  auto keyboard = std::make_unique<ProtocolKeyboard>(std::move(connection), std::move(seat),
                                                     std::move(manager), std::move(device));
  KESTROVA_TRY_STATUS(keyboard->upload(keymap));
  return std::unique_ptr<VirtualKeyboard>(std::move(keyboard));
}

}  // namespace kestrova::platform::wayland
