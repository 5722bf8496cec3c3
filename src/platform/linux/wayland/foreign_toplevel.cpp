#include "platform/linux/wayland/foreign_toplevel.hpp"

#include <cstdint>
#include <cstdlib>
#include <list>

#include "platform/linux/wayland/wayland_connection.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace kestrova::platform::wayland {
namespace {

// The manager has no destructor request: stopping it waits for the compositor, which a
// connection that is closed right after does not need.
void forget_manager(zwlr_foreign_toplevel_manager_v1* manager) {
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
}
using ManagerProxy = Proxy<zwlr_foreign_toplevel_manager_v1, forget_manager>;
using HandleProxy = Proxy<zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy>;

// One toplevel; its events apply together at "done".
struct Toplevel {
  HandleProxy handle;
  std::string app_id, pending_app_id;
  bool activated = false, pending_activated = false;
};

void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
  static_cast<Toplevel*>(data)->pending_app_id = app_id;
}
void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* toplevel = static_cast<Toplevel*>(data);
  toplevel->pending_activated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
      toplevel->pending_activated = true;
  }
}
void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* toplevel = static_cast<Toplevel*>(data);
  toplevel->app_id = toplevel->pending_app_id;
  toplevel->activated = toplevel->pending_activated;
}
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  static_cast<Toplevel*>(data)->activated = false;
}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

constexpr zwlr_foreign_toplevel_handle_v1_listener handle_listener{
    on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* handle) {
  auto& toplevels = *static_cast<std::list<Toplevel>*>(data);
  auto& toplevel = toplevels.emplace_back();
  toplevel.handle.reset(handle);
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handle_listener, &toplevel);
}
void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}

constexpr zwlr_foreign_toplevel_manager_v1_listener manager_listener{on_toplevel, on_finished};

}  // namespace

Result<std::optional<std::string>> activated_app_id() {
  // Without a Wayland display the library would try the default socket name.
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) return std::optional<std::string>{};
  KESTROVA_TRY(connection, Connection::open());
  if (!connection->offers(zwlr_foreign_toplevel_manager_v1_interface))
    return std::optional<std::string>{};
  // After the connection, so that every proxy goes before it; the list keeps each in place.
  std::list<Toplevel> toplevels;
  ManagerProxy manager(connection->bind<zwlr_foreign_toplevel_manager_v1>(
      zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (!manager) return std::optional<std::string>{};
  zwlr_foreign_toplevel_manager_v1_add_listener(manager.get(), &manager_listener, &toplevels);
  // The toplevels arrive on the first round trip, their details by the second at the latest.
  KESTROVA_TRY_STATUS(connection->roundtrip());
  KESTROVA_TRY_STATUS(connection->roundtrip());
  for (const auto& toplevel : toplevels) {
    if (toplevel.activated) return std::optional<std::string>{toplevel.app_id};
  }
  return std::optional<std::string>{std::string{}};
}

}  // namespace kestrova::platform::wayland
