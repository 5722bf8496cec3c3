#include "platform/linux/wayland/virtual_keyboard.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "platform/linux/wayland/seat_keyboard.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace kestrova::platform {
namespace wayland {
namespace {

using KeyboardManagerProxy =
    Proxy<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>;
using VirtualKeyboardProxy = Proxy<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy>;

// Evdev codes, which the protocol carries, are xkb keycodes less 8.
constexpr std::uint32_t evdev_offset = 8;

}  // namespace

std::uint32_t event_time_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

Result<files::FileDescriptor> keymap_file(const std::string& text) {
  files::FileDescriptor file(memfd_create("kestrova-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return fail("the keymap cannot be handed over: {}", files::error_text(errno));
  // The size counts the terminating NUL.
  const std::size_t size = text.size() + 1;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t step = write(file.get(), text.c_str() + written, size - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return fail("the keymap cannot be handed over: {}", files::error_text(errno));
    written += static_cast<std::size_t>(step);
  }
  (void)fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return file;
}

Status require_virtual_keyboards(const Connection& connection) {
  if (!connection.offers(zwp_virtual_keyboard_manager_v1_interface)) {
    return fail("the Wayland compositor offers no virtual keyboard");
  }
  return {};
}

namespace {

// Asks on a seat object of its own, dropped at the end, so that no later event of the seat
// reaches the listeners' state.
Result<std::optional<std::string>> announced_keymap(Connection& connection) {
  KESTROVA_TRY(seat_keyboard, SeatKeyboard::follow(connection));
  KESTROVA_TRY_STATUS(connection.roundtrip());
  if (!seat_keyboard->has_keyboard()) return std::optional<std::string>{};
  seat_keyboard->ask_for_keyboard();
  KESTROVA_TRY_STATUS(connection.roundtrip());
  return seat_keyboard->announced();
}

}  // namespace

// The keyboard the sessions type on, with the user's keymap as the seat announces it, followed on
// the same connection: each session costs one round trip, and a keymap is compiled and uploaded
// only when the user's changed (not when the compositor announces ours back while ours types).
class PasteKeyboard {
 public:
  static Result<std::unique_ptr<PasteKeyboard>> open() {
    KESTROVA_TRY(connection, Connection::open());
    KESTROVA_TRY_STATUS(require_virtual_keyboards(*connection));
    KESTROVA_TRY(seat_keyboard, SeatKeyboard::follow(*connection));
    std::unique_ptr<PasteKeyboard> keyboard(new PasteKeyboard(std::move(connection)));
    keyboard->seat_keyboard_ = std::move(seat_keyboard);
    keyboard->manager_.reset(keyboard->connection_->bind<zwp_virtual_keyboard_manager_v1>(
        zwp_virtual_keyboard_manager_v1_interface, 1));
    return keyboard;
  }
  ~PasteKeyboard() {
    // Objects go before the connection that carries them.
    device_.reset();
    manager_.reset();
    seat_keyboard_.reset();
    (void)wl_display_flush(connection_->display());
  }
  PasteKeyboard(const PasteKeyboard&) = delete;
  PasteKeyboard& operator=(const PasteKeyboard&) = delete;

  // Brings the keyboard's keymap up to the user's, and gives the chord in it.
  Result<PasteChord> follow_users_keymap() {
    // The seat's capabilities and a keyboard's keymap each come an answer after asking.
    KESTROVA_TRY_STATUS(connection_->roundtrip());
    if (seat_keyboard_->ask_for_keyboard()) KESTROVA_TRY_STATUS(connection_->roundtrip());
    const std::optional<std::string>& announced = seat_keyboard_->announced();
    if (device_ && (!announced || *announced == followed_ || *announced == uploaded_)) {
      return chord_;
    }
    XkbKeymap keymap;
    if (announced) {
      KESTROVA_TRY(compiled, keymap_from_text(*announced));
      keymap = std::move(compiled);
    } else {
      KESTROVA_TRY(named, keymap_from_names({}));
      keymap = std::move(named);
    }
    KESTROVA_TRY(chord, find_paste_chord(keymap.get()));
    KESTROVA_TRY(text, keymap_text(keymap.get()));
    KESTROVA_TRY_STATUS(upload(text));
    followed_ = announced.value_or(std::string());
    uploaded_ = std::move(text);
    chord_ = chord;
    return chord_;
  }

  // Presses or releases the key (an xkb keycode) with the modifiers and layout given, and waits
  // until the compositor took the event.
  Status send_key(std::uint32_t keycode, bool down, std::uint32_t modifiers, std::uint32_t layout) {
    // Clients take the modifiers from the compositor's state, which the key and this both set.
    zwp_virtual_keyboard_v1_key(
        device_.get(), event_time_ms(), keycode - evdev_offset,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(device_.get(), modifiers, 0, 0, layout);
    return confirmed();
  }

 private:
  explicit PasteKeyboard(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  // The keyboard device comes with its first keymap: the compositor adds a virtual keyboard to
  // the seat only once it has one.
  Status upload(const std::string& text) {
    KESTROVA_TRY(file, keymap_file(text));
    if (!device_) {
      device_.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
          manager_.get(), seat_keyboard_->seat()));
    }
    zwp_virtual_keyboard_v1_keymap(device_.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.get(),
                                   static_cast<std::uint32_t>(text.size() + 1));
    return confirmed();
  }

  Status confirmed() {
    if (wl_display_roundtrip(connection_->display()) < 0) {
      return fail("the compositor refused the virtual keyboard's event");
    }
    return {};
  }

  // Declared first, so that it goes last.
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<SeatKeyboard> seat_keyboard_;
  KeyboardManagerProxy manager_;
  VirtualKeyboardProxy device_;
  // The keymap the uploaded keymap came from (empty: the environment's layout), the seat's latest
  // being its keyboard's announced(), with the text uploaded.
  std::string followed_;
  std::string uploaded_;
  PasteChord chord_;
};

Result<XkbKeymap> seat_keymap() {
  KESTROVA_TRY(connection, Connection::open());
  KESTROVA_TRY(announced, announced_keymap(*connection));
  if (!announced) return XkbKeymap{};
  return keymap_from_text(*announced);
}

}  // namespace wayland

namespace {

class VirtualKeyboardSession final : public KeyboardSession {
 public:
  VirtualKeyboardSession(std::unique_lock<std::mutex> turn, wayland::PasteKeyboard& keyboard,
                         wayland::PasteChord chord)
      : turn_(std::move(turn)), keyboard_(keyboard), chord_(chord) {}
  // The keyboard stays on the seat: a key left down would stay down.
  ~VirtualKeyboardSession() override {
    if (v_down_) (void)send(PasteKey::v, false);
    if (shift_down_) (void)send(PasteKey::shift, false);
    if (control_down_) (void)send(PasteKey::modifier, false);
  }
  VirtualKeyboardSession(const VirtualKeyboardSession&) = delete;
  VirtualKeyboardSession& operator=(const VirtualKeyboardSession&) = delete;

  Status press(PasteKey key) override { return send(key, true); }
  Status release(PasteKey key) override { return send(key, false); }

 private:
  Status send(PasteKey key, bool down) {
    std::uint32_t keycode = chord_.v;
    if (key == PasteKey::modifier) {
      control_down_ = down;
      keycode = chord_.control;
    } else if (key == PasteKey::shift) {
      shift_down_ = down;
      keycode = chord_.shift;
    } else {
      v_down_ = down;
    }
    const std::uint32_t modifiers =
        (control_down_ ? chord_.control_mask : 0) | (shift_down_ ? chord_.shift_mask : 0);
    return keyboard_.send_key(keycode, down, modifiers, chord_.layout);
  }

  std::unique_lock<std::mutex> turn_;
  wayland::PasteKeyboard& keyboard_;
  wayland::PasteChord chord_;
  bool control_down_ = false;
  bool shift_down_ = false;
  bool v_down_ = false;
};

}  // namespace

WaylandVirtualKeyboard::WaylandVirtualKeyboard() = default;
WaylandVirtualKeyboard::~WaylandVirtualKeyboard() = default;

Result<std::unique_ptr<KeyboardSession>> WaylandVirtualKeyboard::create_session() {
  std::unique_lock turn(mutex_);
  // A keyboard kept from an earlier paste may have lost its compositor (restarted): the session
  // is then made on a new one.
  const bool kept = keyboard_ != nullptr;
  if (!keyboard_) {
    KESTROVA_TRY(opened, wayland::PasteKeyboard::open());
    keyboard_ = std::move(opened);
  }
  auto chord = keyboard_->follow_users_keymap();
  if (!chord && kept) {
    keyboard_.reset();
    KESTROVA_TRY(opened, wayland::PasteKeyboard::open());
    keyboard_ = std::move(opened);
    chord = keyboard_->follow_users_keymap();
  }
  if (!chord) {
    keyboard_.reset();
    return fail(std::move(chord).error());
  }
  return std::make_unique<VirtualKeyboardSession>(std::move(turn), *keyboard_, *chord);
}

}  // namespace kestrova::platform
