#pragma once
// The X window that has the keyboard focus, as the paste's chord needs to know it: its WM_CLASS.

#include <xcb/xcb.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrova::platform {

// WM_CLASS (instance, then class) of the focused window or of the nearest ancestor that has one,
// on a connection of its own to DISPLAY; empty when no X window has the focus, the window has no
// class, or there is no X server.
[[nodiscard]] std::vector<std::string> x11_focus_class();

// Asks `found` of the window, then of its ancestors below the root (toolkits put their
// properties on the toplevel, while the focus may sit on a child window), until one answers yes.
[[nodiscard]] bool window_or_ancestor(xcb_connection_t* connection, xcb_window_t window,
                                      const std::function<bool(xcb_window_t)>& found);

}  // namespace kestrova::platform
