#include "platform/linux/x11_focus.hpp"

#include <string_view>

#include "platform/linux/xcb_handles.hpp"

namespace kestrova::platform {
namespace {

constexpr int ancestors_asked = 8;

// The two NUL-ended strings of the property.
std::vector<std::string> split_class(std::string_view value) {
  std::vector<std::string> names;
  while (!value.empty() && names.size() < 2) {
    const auto end = value.find('\0');
    names.emplace_back(value.substr(0, end));
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return names;
}

std::vector<std::string> class_of(xcb_connection_t* connection, xcb_window_t window) {
  ReplyHandle<xcb_get_property_reply_t> property(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
      nullptr));
  if (!property || property->format != 8) return {};
  const auto length = xcb_get_property_value_length(property.get());
  if (length <= 0) return {};
  return split_class({static_cast<const char*>(xcb_get_property_value(property.get())),
                      static_cast<std::size_t>(length)});
}

xcb_window_t parent_of(xcb_connection_t* connection, xcb_window_t window, xcb_window_t& root) {
  ReplyHandle<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  if (!tree) return XCB_NONE;
  root = tree->root;
  return tree->parent;
}

}  // namespace

std::vector<std::string> x11_focus_class() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {};
  ConnectionHandle connection(xcb_connect(display, nullptr));
  if (xcb_connection_has_error(connection.get())) return {};
  ReplyHandle<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return {};
  std::vector<std::string> names;
  (void)window_or_ancestor(connection.get(), focus->focus, [&](xcb_window_t window) {
    names = class_of(connection.get(), window);
    return !names.empty();
  });
  return names;
}

bool window_or_ancestor(xcb_connection_t* connection, xcb_window_t window,
                        const std::function<bool(xcb_window_t)>& found) {
  xcb_window_t root = XCB_NONE;
  for (int step = 0; step < ancestors_asked && window != XCB_NONE; ++step) {
    if (found(window)) return true;
    window = parent_of(connection, window, root);
    if (window == root) break;
  }
  return false;
}

}  // namespace kestrova::platform
