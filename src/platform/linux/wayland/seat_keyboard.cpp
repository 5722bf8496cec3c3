#include "platform/linux/wayland/seat_keyboard.hpp"

#include <sys/mman.h>

#include <cstring>

#include "common/files.hpp"

namespace kestrova::platform::wayland {
namespace {

void on_seat_name(void*, wl_seat*, const char*) {}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

}  // namespace

void KeyboardRelease::operator()(wl_keyboard* keyboard) const {
  if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(keyboard);
  } else {
    wl_keyboard_destroy(keyboard);
  }
}

Result<std::unique_ptr<SeatKeyboard>> SeatKeyboard::follow(Connection& connection) {
  KESTROVA_TRY(seat, connection.bind_seat());
  std::unique_ptr<SeatKeyboard> keyboard(new SeatKeyboard(std::move(seat)));
  static const wl_seat_listener listener{on_capabilities, on_seat_name};
  wl_seat_add_listener(keyboard->seat_.get(), &listener, keyboard.get());
  return keyboard;
}

SeatKeyboard::~SeatKeyboard() {
  // The keyboard goes before the seat it came from.
  keyboard_.reset();
  seat_.reset();
}

bool SeatKeyboard::ask_for_keyboard() {
  if (!has_keyboard_ || keyboard_) return false;
  keyboard_.reset(wl_seat_get_keyboard(seat_.get()));
  static const wl_keyboard_listener listener{on_keymap, on_enter,     on_leave,
                                             on_key,    on_modifiers, on_repeat_info};
  wl_keyboard_add_listener(keyboard_.get(), &listener, this);
  return true;
}

void SeatKeyboard::on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  auto* self = static_cast<SeatKeyboard*>(data);
  self->has_keyboard_ = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (!self->has_keyboard_) {
    self->keyboard_.reset();
    self->announced_.reset();
  }
}

void SeatKeyboard::on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd,
                             std::uint32_t size) {
  files::FileDescriptor file(fd);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) return;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapped == MAP_FAILED) return;
  const auto* text = static_cast<const char*>(mapped);
  auto* self = static_cast<SeatKeyboard*>(data);
  self->announced_.emplace(text, strnlen(text, size));
  ++self->announcements_;
  munmap(mapped, size);
}

}  // namespace kestrova::platform::wayland
