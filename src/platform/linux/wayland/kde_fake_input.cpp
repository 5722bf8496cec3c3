#include "platform/linux/wayland/kde_fake_input.hpp"

#include <cstdint>
#include <string>

#include "common/product.hpp"
#include "fake-input-client-protocol.h"
#include "platform/linux/wayland/evdev_chord.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"

namespace kestrova::platform {
namespace {

using wayland::Connection;
using FakeInputProxy = wayland::Proxy<org_kde_kwin_fake_input, org_kde_kwin_fake_input_destroy>;

using wayland::EvdevChord;

// keyboard_key came with version 4.
constexpr std::uint32_t keyboard_version = 4;

Status require_fake_input(const Connection& connection) {
  if (!connection.offers(org_kde_kwin_fake_input_interface)) {
    return fail(
        "the compositor does not let Kestrova send keys through its fake input (the installed "
        "kestrova.desktop entry must name it with X-KDE-Wayland-Interfaces="
        "org_kde_kwin_fake_input, and its Exec line must be the path of the running program)");
  }
  return {};
}

class FakeInputSession final : public KeyboardSession {
 public:
  FakeInputSession(std::unique_ptr<Connection> connection, FakeInputProxy device, EvdevChord keys)
      : connection_(std::move(connection)), device_(std::move(device)), keys_(keys) {}
  ~FakeInputSession() override {
    // The object goes before the connection that carries it.
    device_.reset();
    (void)wl_display_flush(connection_->display());
  }
  FakeInputSession(const FakeInputSession&) = delete;
  FakeInputSession& operator=(const FakeInputSession&) = delete;

  Status press(PasteKey key) override { return send(key, WL_KEYBOARD_KEY_STATE_PRESSED); }
  Status release(PasteKey key) override { return send(key, WL_KEYBOARD_KEY_STATE_RELEASED); }

 private:
  Status send(PasteKey key, std::uint32_t state) {
    org_kde_kwin_fake_input_keyboard_key(device_.get(), keys_.code(key), state);
    // Waits until the compositor took the key, so the chord's keys arrive in their order.
    if (wl_display_roundtrip(connection_->display()) < 0) {
      return fail("the compositor refused the fake input's key");
    }
    return {};
  }

  std::unique_ptr<Connection> connection_;
  FakeInputProxy device_;
  EvdevChord keys_;
};

}  // namespace

bool KdeFakeInputKeyboard::offered() {
  auto connection = Connection::open();
  return connection && (*connection)->offers(org_kde_kwin_fake_input_interface);
}

Result<std::unique_ptr<KeyboardSession>> KdeFakeInputKeyboard::create_session() {
  KESTROVA_TRY(connection, Connection::open());
  KESTROVA_TRY_STATUS(require_fake_input(*connection));
  KESTROVA_TRY(keys, wayland::seat_evdev_chord());
  FakeInputProxy device(connection->bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface,
                                                                  keyboard_version));
  if (org_kde_kwin_fake_input_get_version(device.get()) < keyboard_version) {
    return fail("the compositor's fake input has no keyboard keys (it is older than version 4)");
  }
  const std::string application(product::name);
  org_kde_kwin_fake_input_authenticate(device.get(), application.c_str(),
                                       "types the dictated text by pressing Control+V");
  KESTROVA_TRY_STATUS(connection->roundtrip());
  return std::make_unique<FakeInputSession>(std::move(connection), std::move(device), keys);
}

}  // namespace kestrova::platform
