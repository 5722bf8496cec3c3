#pragma once
// The X window that has the keyboard focus, as the paste's chord needs to know it: its WM_CLASS.

#include <string>
#include <vector>

namespace kestrova::platform {

// WM_CLASS (instance, then class) of the focused window or of the nearest ancestor that has one,
// on a connection of its own to DISPLAY; empty when no X window has the focus, the window has no
// class, or there is no X server.
[[nodiscard]] std::vector<std::string> x11_focus_class();

}  // namespace kestrova::platform
