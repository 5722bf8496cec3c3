#pragma once
// The activated toplevel as a wlroots compositor lists it (zwlr_foreign_toplevel_manager_v1):
// its app id names the program that has the keyboard, native or Xwayland.

#include <optional>
#include <string>

#include "common/result.hpp"

namespace kestrova::platform::wayland {

// The app id of the activated toplevel, read on a connection of its own to WAYLAND_DISPLAY: an
// empty one when no toplevel is activated (or it has no app id), none when the compositor does
// not list its toplevels.
[[nodiscard]] Result<std::optional<std::string>> activated_app_id();

}  // namespace kestrova::platform::wayland
