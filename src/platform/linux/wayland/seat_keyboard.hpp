#pragma once
// The seat's keyboard as a client sees it, on one connection: whether the seat has a keyboard, and
// the keymap that keyboard announced last. Events arrive as the connection's owner dispatches it.

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"

namespace kestrova::platform::wayland {

// A keyboard object, released on the compositor's side too where its version allows it.
struct KeyboardRelease {
  void operator()(wl_keyboard* keyboard) const;
};

// Lives no longer than the connection it was made on.
class SeatKeyboard {
 public:
  // Follows the connection's first seat; an error when the compositor has none.
  [[nodiscard]] static Result<std::unique_ptr<SeatKeyboard>> follow(Connection& connection);
  ~SeatKeyboard();
  SeatKeyboard(const SeatKeyboard&) = delete;
  SeatKeyboard& operator=(const SeatKeyboard&) = delete;

  [[nodiscard]] wl_seat* seat() const { return seat_.get(); }
  [[nodiscard]] bool has_keyboard() const { return has_keyboard_; }
  // Asks for the seat's keyboard once the seat has one and it was not asked for yet; true when it
  // asked, the keymap then coming in the compositor's next answer.
  bool ask_for_keyboard();
  // The keymap text the keyboard announced last; none while the seat has no keyboard.
  [[nodiscard]] const std::optional<std::string>& announced() const { return announced_; }
  // How many keymaps the keyboard has announced, so that a reader sees a new one.
  [[nodiscard]] std::uint64_t announcements() const { return announcements_; }

 private:
  explicit SeatKeyboard(SeatProxy seat) : seat_(std::move(seat)) {}
  static void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities);
  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size);

  SeatProxy seat_;
  std::unique_ptr<wl_keyboard, KeyboardRelease> keyboard_;
  bool has_keyboard_ = false;
  std::optional<std::string> announced_;
  std::uint64_t announcements_ = 0;
};

}  // namespace kestrova::platform::wayland
