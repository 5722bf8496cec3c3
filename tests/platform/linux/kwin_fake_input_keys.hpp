#pragma once
// Keys pressed on a kwin seat through kwin's fake input protocol as evdev codes, which the
// compositor treats as a keyboard of the user's.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "common/result.hpp"
#include "fake-input-client-protocol.h"
#include "platform/linux/wayland/wayland_connection.hpp"

namespace kestrova::desktop_test {

// Keys on kwin's seat by evdev code, as the user's keyboard would press them. kwin takes them
// from a program its desktop entry names (the session's entry carries the line).
class FakeInputKeys {
 public:
  static Result<FakeInputKeys> connect() {
    KESTROVA_TRY(connection, platform::wayland::Connection::open());
    if (!connection->offers(org_kde_kwin_fake_input_interface))
      return fail("kwin offers this program no fake input");
    auto* device = connection->bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4);
    org_kde_kwin_fake_input_authenticate(device, "Kestrova tests", "presses the shortcut");
    FakeInputKeys keys(std::move(connection), device);
    KESTROVA_TRY_STATUS(keys.connection_->roundtrip());
    return keys;
  }
  FakeInputKeys(FakeInputKeys&& other) noexcept
      : connection_(std::move(other.connection_)), device_(std::exchange(other.device_, nullptr)) {}
  FakeInputKeys& operator=(FakeInputKeys&&) = delete;
  ~FakeInputKeys() {
    if (device_ == nullptr) return;
    org_kde_kwin_fake_input_destroy(device_);
    (void)wl_display_flush(connection_->display());
  }

  // Sends the key and waits until kwin has handled it.
  Status press(std::uint32_t evdev) { return send(evdev, WL_KEYBOARD_KEY_STATE_PRESSED); }
  Status release(std::uint32_t evdev) { return send(evdev, WL_KEYBOARD_KEY_STATE_RELEASED); }
  // Sends the key without waiting (for a clock taken just before kwin reads it).
  void send_press(std::uint32_t evdev) {
    org_kde_kwin_fake_input_keyboard_key(device_, evdev, WL_KEYBOARD_KEY_STATE_PRESSED);
    (void)wl_display_flush(connection_->display());
  }

 private:
  FakeInputKeys(std::unique_ptr<platform::wayland::Connection> connection,
                org_kde_kwin_fake_input* device)
      : connection_(std::move(connection)), device_(device) {}

  Status send(std::uint32_t evdev, std::uint32_t state) {
    org_kde_kwin_fake_input_keyboard_key(device_, evdev, state);
    return connection_->roundtrip();
  }

  std::unique_ptr<platform::wayland::Connection> connection_;
  org_kde_kwin_fake_input* device_;
};

}  // namespace kestrova::desktop_test
