#include "platform/linux/wayland/seat_keymap_watch.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/wayland/seat_keyboard.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"
#include "platform/linux/wayland/xkb_keymap.hpp"

namespace kestrova::platform::wayland {
namespace {

class Watch final : public SeatKeymapWatch {
 public:
  explicit Watch(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
  ~Watch() override {
    // Objects go before the connection that carries them.
    seat_keyboard_.reset();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  Status follow() {
    KESTROVA_TRY(seat_keyboard, SeatKeyboard::follow(*connection_));
    seat_keyboard_ = std::move(seat_keyboard);
    return {};
  }

  Result<xkb_keymap*> current() override {
    // The first look asks the compositor; later ones read what it has said since, unasked.
    if (looked_) {
      KESTROVA_TRY_STATUS(read_arrived());
    } else {
      KESTROVA_TRY_STATUS(connection_->roundtrip());
      looked_ = true;
    }
    // The keyboard is asked for once the seat has one; its keymap comes in the next answer.
    if (seat_keyboard_->ask_for_keyboard()) KESTROVA_TRY_STATUS(connection_->roundtrip());
    if (!seat_keyboard_->has_keyboard()) {
      keymap_.reset();
    } else if (const auto& announced = seat_keyboard_->announced();
               announced && seat_keyboard_->announcements() != compiled_) {
      KESTROVA_TRY(keymap, keymap_from_text(*announced));
      keymap_ = std::move(keymap);
      compiled_ = seat_keyboard_->announcements();
    }
    return keymap_.get();
  }

 private:
  // Handles the events already sent, without waiting for more.
  Status read_arrived() {
    wl_display* display = connection_->display();
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return fail(connection_lost);
    }
    pollfd socket{wl_display_get_fd(display), POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&socket, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      if (wl_display_read_events(display) < 0) return fail(connection_lost);
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return fail(connection_lost);
    return {};
  }

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<SeatKeyboard> seat_keyboard_;
  bool looked_ = false;
  // The announcement the keymap was compiled from, counted as the seat keyboard counts them.
  std::uint64_t compiled_ = 0;
  XkbKeymap keymap_;
};

}  // namespace

Result<std::unique_ptr<SeatKeymapWatch>> SeatKeymapWatch::open() {
  KESTROVA_TRY(connection, Connection::open());
  auto watch = std::make_unique<Watch>(std::move(connection));
  KESTROVA_TRY_STATUS(watch->follow());
  return std::unique_ptr<SeatKeymapWatch>(std::move(watch));
}

}  // namespace kestrova::platform::wayland
