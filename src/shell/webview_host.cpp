#include "shell/webview_host.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace kestrova::shell {
namespace {

// GDK on X11 counts in logical pixels, each `scale` device pixels across.
std::uint32_t physical_length(int logical, int scale) {
  return static_cast<std::uint32_t>(std::max(0, logical * scale));
}

PhysicalPosition physical_point(int x, int y, int scale) {
  return {x * scale, y * scale};
}

// The monitors with the primary one first, then the others in the display's order.
std::vector<GdkMonitor*> ordered_monitors(GdkDisplay* display) {
  std::vector<GdkMonitor*> list;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) list.push_back(primary);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && monitor != primary) list.push_back(monitor);
  }
  return list;
}

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor described;
  if (const char* model = gdk_monitor_get_model(monitor)) described.name = model;
  described.size = {physical_length(area.width, scale), physical_length(area.height, scale)};
  described.position = physical_point(area.x, area.y, scale);
  described.scale_factor = scale;
  return described;
}

std::optional<std::string> theme_hint() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const std::string name = text::ascii_lower(theme ? theme : "");
  g_free(theme);
  if (prefer_dark || name.find("dark") != std::string::npos) return "dark";
  if (name.empty()) return std::nullopt;
  return "light";
}

WindowState describe_window(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = gtk_widget_get_scale_factor(widget);
  WindowState state;
  if (const char* title = gtk_window_get_title(window)) state.title = title;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  state.inner_size = {physical_length(width, scale), physical_length(height, scale)};
  state.outer_size = state.inner_size;
  state.scale_factor = scale;
  state.visible = gtk_widget_get_visible(widget);
  state.focused = gtk_window_is_active(window);
  state.maximized = gtk_window_is_maximized(window);
  state.decorated = gtk_window_get_decorated(window);
  state.resizable = gtk_window_get_resizable(window);
  state.closable = gtk_window_get_deletable(window);
  state.enabled = gtk_widget_is_sensitive(widget);
  state.always_on_top = false;
  state.theme = theme_hint();

  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface) return state;
  const GdkWindowState flags = gdk_window_get_state(surface);
  state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
  int x = 0, y = 0;
  gdk_window_get_origin(surface, &x, &y);
  state.inner_position = physical_point(x, y, scale);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  state.outer_position = physical_point(frame.x, frame.y, scale);
  state.outer_size = {physical_length(frame.width, scale), physical_length(frame.height, scale)};

  GdkDisplay* display = gdk_window_get_display(surface);
  const auto monitors = ordered_monitors(display);
  GdkMonitor* showing = gdk_display_get_monitor_at_window(display, surface);
  const auto at = std::find(monitors.begin(), monitors.end(), showing);
  if (at != monitors.end()) state.monitor = static_cast<std::size_t>(at - monitors.begin());
  return state;
}

}  // namespace

WebviewHost::WebviewHost(platform::WebviewShell& shell, Listeners& listeners,
                         std::function<Status()> relaunch)
    : shell_(shell), listeners_(listeners), relaunch_(std::move(relaunch)) {}

Status WebviewHost::known_window(std::string_view label) const {
  const auto labels = shell_.labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end())
    return fail(platform::no_window_message(label));
  return {};
}

Status WebviewHost::show_window(std::string_view label) {
  return shell_.show_window(label);
}

Status WebviewHost::hide_window(std::string_view label) {
  return shell_.hide_window(label);
}

Result<WindowState> WebviewHost::window_state(std::string_view label) {
  auto state = main_thread_.call([&]() -> Result<WindowState> {
    platform::WebviewWindow* window = shell_.find_window(label);
    if (!window) return fail(platform::no_window_message(label));
    return describe_window(window->window());
  });
  if (!state) return fail(std::move(state).error());
  return std::move(*state);
}

std::vector<std::string> WebviewHost::window_labels() {
  return shell_.labels();
}

Result<std::vector<Monitor>> WebviewHost::monitors() {
  auto listed = main_thread_.call([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display is open");
    std::vector<Monitor> described;
    for (GdkMonitor* monitor : ordered_monitors(display))
      described.push_back(describe_monitor(monitor));
    return described;
  });
  if (!listed) return fail(std::move(listed).error());
  return std::move(*listed);
}

Result<PhysicalPosition> WebviewHost::cursor_position() {
  auto position = main_thread_.call([]() -> Result<PhysicalPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer is attached");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    return physical_point(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
  });
  if (!position) return fail(std::move(position).error());
  return std::move(*position);
}

Result<std::uint64_t> WebviewHost::listen(std::string_view window, std::string_view event) {
  KESTROVA_TRY_STATUS(known_window(window));
  return listeners_.add(window, event);
}

Status WebviewHost::unlisten(std::string_view window, std::string_view event,
                             std::uint64_t listener) {
  KESTROVA_TRY_STATUS(known_window(window));
  listeners_.remove(window, event, listener);
  return {};
}

Status WebviewHost::emit(std::string_view event, std::string_view json_payload) {
  return shell_.emit_to_all(event, json_payload);
}

Status WebviewHost::relaunch() {
  if (!relaunch_) return fail("relaunching is not available");
  return relaunch_();
}

}  // namespace kestrova::shell
