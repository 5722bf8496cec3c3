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

std::uint32_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The keymap text in a sealed memory file, as the protocol hands keymaps over.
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
        keyboard_.get(), now_ms(), keycode - evdev_offset,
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

// What the seat's keyboard announces to a client that asks for it.
struct SeatKeyboardState {
  bool has_keyboard = false;
  std::optional<std::string> keymap;
};

void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  static_cast<SeatKeyboardState*>(data)->has_keyboard =
      (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

void on_seat_name(void*, wl_seat*, const char*) {}

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  files::FileDescriptor file(fd);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) return;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapped == MAP_FAILED) return;
  const auto* text = static_cast<const char*>(mapped);
  static_cast<SeatKeyboardState*>(data)->keymap.emplace(text, strnlen(text, size));
  munmap(mapped, size);
}

void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

struct KeyboardRelease {
  void operator()(wl_keyboard* keyboard) const {
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(keyboard);
    } else {
      wl_keyboard_destroy(keyboard);
    }
  }
};

// Asks on a seat object of its own, dropped at the end, so that no later event of the seat
// reaches the listeners' state.
Result<std::optional<std::string>> announced_keymap(Connection& connection) {
  KESTROVA_TRY(seat, connection.bind_seat());
  SeatKeyboardState state;
  static const wl_seat_listener seat_listener{on_capabilities, on_seat_name};
  wl_seat_add_listener(seat.get(), &seat_listener, &state);
  KESTROVA_TRY_STATUS(connection.roundtrip());
  if (!state.has_keyboard) return std::optional<std::string>{};
  std::unique_ptr<wl_keyboard, KeyboardRelease> keyboard(wl_seat_get_keyboard(seat.get()));
  static const wl_keyboard_listener keyboard_listener{on_keymap, on_enter,     on_leave,
                                                      on_key,    on_modifiers, on_repeat_info};
  wl_keyboard_add_listener(keyboard.get(), &keyboard_listener, &state);
  KESTROVA_TRY_STATUS(connection.roundtrip());
  return state.keymap;
}

Status require_virtual_keyboards(const Connection& connection) {
  if (!connection.offers(zwp_virtual_keyboard_manager_v1_interface)) {
    return fail("the Wayland compositor offers no virtual keyboard");
  }
  return {};
}

Result<std::unique_ptr<VirtualKeyboard>> attach_on(std::unique_ptr<Connection> connection,
                                                   xkb_keymap* keymap) {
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

}  // namespace

// The keyboard the sessions type on, with the user's keymap as the seat announces it, followed on
// the same connection: each session costs one round trip, and a keymap is compiled and uploaded
// only when the user's changed (not when the compositor announces ours back while ours types).
class PasteKeyboard {
 public:
  static Result<std::unique_ptr<PasteKeyboard>> open() {
    KESTROVA_TRY(connection, Connection::open());
    KESTROVA_TRY_STATUS(require_virtual_keyboards(*connection));
    KESTROVA_TRY(seat, connection->bind_seat());
    std::unique_ptr<PasteKeyboard> keyboard(new PasteKeyboard(std::move(connection)));
    keyboard->seat_ = std::move(seat);
    static const wl_seat_listener listener{on_capabilities, on_name};
    wl_seat_add_listener(keyboard->seat_.get(), &listener, keyboard.get());
    keyboard->manager_.reset(keyboard->connection_->bind<zwp_virtual_keyboard_manager_v1>(
        zwp_virtual_keyboard_manager_v1_interface, 1));
    return keyboard;
  }
  ~PasteKeyboard() {
    // Objects go before the connection that carries them.
    device_.reset();
    manager_.reset();
    seat_keyboard_.reset();
    seat_.reset();
    (void)wl_display_flush(connection_->display());
  }
  PasteKeyboard(const PasteKeyboard&) = delete;
  PasteKeyboard& operator=(const PasteKeyboard&) = delete;

  // Brings the keyboard's keymap up to the user's, and gives the chord in it.
  Result<PasteChord> follow_users_keymap() {
    // The seat's capabilities and a keyboard's keymap each come an answer after asking.
    KESTROVA_TRY_STATUS(connection_->roundtrip());
    if (has_keyboard_ && !seat_keyboard_) {
      seat_keyboard_.reset(wl_seat_get_keyboard(seat_.get()));
      static const wl_keyboard_listener listener{on_keymap, on_enter,     on_leave,
                                                 on_key,    on_modifiers, on_repeat_info};
      wl_keyboard_add_listener(seat_keyboard_.get(), &listener, this);
      KESTROVA_TRY_STATUS(connection_->roundtrip());
    }
    if (device_ && (!announced_ || *announced_ == followed_ || *announced_ == uploaded_)) {
      return chord_;
    }
    Keymap keymap;
    if (announced_) {
      KESTROVA_TRY(compiled, keymap_from_text(*announced_));
      keymap = std::move(compiled);
    } else {
      KESTROVA_TRY(named, keymap_from_names({}));
      keymap = std::move(named);
    }
    KESTROVA_TRY(chord, find_paste_chord(keymap.get()));
    KESTROVA_TRY(text, keymap_text(keymap.get()));
    KESTROVA_TRY_STATUS(upload(text));
    followed_ = announced_.value_or(std::string());
    uploaded_ = std::move(text);
    chord_ = chord;
    return chord_;
  }

  // Presses or releases the key (an xkb keycode) with the modifiers and layout given, and waits
  // until the compositor took the event.
  Status send_key(std::uint32_t keycode, bool down, std::uint32_t modifiers, std::uint32_t layout) {
    // Clients take the modifiers from the compositor's state, which the key and this both set.
    zwp_virtual_keyboard_v1_key(
        device_.get(), now_ms(), keycode - evdev_offset,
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
      device_.reset(
          zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_.get(), seat_.get()));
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

  static void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    auto* self = static_cast<PasteKeyboard*>(data);
    self->has_keyboard_ = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (!self->has_keyboard_) {
      self->seat_keyboard_.reset();
      self->announced_.reset();
    }
  }
  static void on_name(void*, wl_seat*, const char*) {}
  static void on_keymap(void* data, wl_keyboard* keyboard, std::uint32_t format, int fd,
                        std::uint32_t size) {
    SeatKeyboardState state;
    wayland::on_keymap(&state, keyboard, format, fd, size);
    if (state.keymap) static_cast<PasteKeyboard*>(data)->announced_ = std::move(state.keymap);
  }

  // Declared first, so that it goes last.
  std::unique_ptr<Connection> connection_;
  SeatProxy seat_;
  std::unique_ptr<wl_keyboard, KeyboardRelease> seat_keyboard_;
  KeyboardManagerProxy manager_;
  VirtualKeyboardProxy device_;
  bool has_keyboard_ = false;
  // The keymap the seat announced last, and the one the uploaded keymap came from (empty: the
  // environment's layout) with the text uploaded.
  std::optional<std::string> announced_;
  std::string followed_;
  std::string uploaded_;
  PasteChord chord_;
};

Result<Keymap> seat_keymap() {
  KESTROVA_TRY(connection, Connection::open());
  KESTROVA_TRY(announced, announced_keymap(*connection));
  if (!announced) return Keymap{};
  return keymap_from_text(*announced);
}

Result<std::unique_ptr<VirtualKeyboard>> VirtualKeyboard::attach(xkb_keymap* keymap) {
  KESTROVA_TRY(connection, Connection::open());
  return attach_on(std::move(connection), keymap);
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
