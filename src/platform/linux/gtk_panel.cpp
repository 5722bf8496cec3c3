#include "platform/linux/gtk_panel.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/linux/wayland/wayland_connection.hpp"

namespace kestrova::platform {
namespace {

constexpr double hud_width = 220;
constexpr double hud_height = 64;
constexpr double hud_bottom_margin = 48;

bool contains(const MonitorFrame& monitor, PixelPoint point) {
  const std::int64_t x = point.x - std::int64_t{monitor.x};
  const std::int64_t y = point.y - std::int64_t{monitor.y};
  return x >= 0 && y >= 0 && x < std::int64_t{monitor.width} && y < std::int64_t{monitor.height};
}

std::optional<MonitorFrame> monitor_under(const HudPlacementInputs& inputs) {
  if (!inputs.cursor) return std::nullopt;
  for (const auto& monitor : inputs.monitors) {
    if (contains(monitor, *inputs.cursor)) return monitor;
  }
  return std::nullopt;
}

// Rounds half away from zero and saturates, as a conversion to a 32-bit pixel must.
std::int32_t to_pixel(double value) {
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

MonitorFrame physical_frame(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorFrame{area.x * scale, area.y * scale,
                      static_cast<std::uint32_t>(area.width * scale),
                      static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
}

std::optional<MonitorFrame> frame_of(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  return physical_frame(monitor);
}

// GDK speaks in logical pixels, one scale for the whole X screen; the placement in physical ones.
HudPlacementInputs placement_inputs(GtkWindow* window, int scale) {
  HudPlacementInputs inputs;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      inputs.cursor = PixelPoint{x * scale, y * scale};
    }
  }
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (auto frame = frame_of(gdk_display_get_monitor(display, i)))
      inputs.monitors.push_back(*frame);
  }
  inputs.primary = frame_of(gdk_display_get_primary_monitor(display));
  if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window))) {
    inputs.current = frame_of(gdk_display_get_monitor_at_window(display, own));
  }
  return inputs;
}

class GtkPanel final : public Panel {
 public:
  explicit GtkPanel(GtkWindow* window) : window_(GTK_WINDOW(g_object_ref(window))) {}
  ~GtkPanel() override { g_object_unref(window_); }
  GtkPanel(const GtkPanel&) = delete;
  GtkPanel& operator=(const GtkPanel&) = delete;

  void position_bottom_center() override { position_hud_bottom_center(window_); }
  void order_front_regardless() override {
    // Shown, never presented: presenting would ask for the focus.
    gtk_widget_show(GTK_WIDGET(window_));
    if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(own);
  }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }

 private:
  GtkWindow* window_;
};

// An empty input shape: every click and scroll goes to the window beneath.
void pass_input_through(GtkWindow* window) {
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nothing);
  cairo_region_destroy(nothing);
}

// Everything that makes the window a panel on X11, set before it is ever shown.
void make_panel_window(GtkWindow* window) {
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_stick(window);
  pass_input_through(window);
}

bool on_layer_shell(GtkWindow* window) {
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))) &&
         gtk_layer_is_supported();
}

// The panel as a layer surface: above every window, fullscreen ones included, anchored to the
// bottom edge alone (so centred along it) at the X11 panel's distance, never given the keyboard.
// Without an output named the compositor puts it on the one it chooses (sway: the focused one).
void make_layer_panel(GtkWindow* window) {
  // The surface's role is given when the window is realized; the shell realizes hidden windows
  // early, so this one is made again (it was never shown).
  if (gtk_widget_get_realized(GTK_WIDGET(window))) gtk_widget_unrealize(GTK_WIDGET(window));
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "kestrova-listening");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, static_cast<int>(hud_bottom_margin));
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_window_set_accept_focus(window, FALSE);
  pass_input_through(window);
}

Status check_x11_window(GtkWindow* window) {
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  if (own == nullptr) return fail("the window could not be realized");
  if (!GDK_IS_X11_WINDOW(own)) return fail("the window is not on an X11 display");
  return {};
}

// On a Wayland session the X11 panel goes through Xwayland, whose window managers differ in
// honouring the no-focus hints (weston's focuses the panel once shown, and the paste's keys then
// reach it): there it is a window no manager handles, which none ever focuses. It is placed and
// raised by the program all the same.
void keep_from_the_window_manager(GtkWindow* window) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return;
  gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(window)), TRUE);
}

}  // namespace

std::optional<PixelPoint> hud_bottom_center(const HudPlacementInputs& inputs) {
  auto monitor = monitor_under(inputs);
  if (!monitor) monitor = inputs.primary;
  if (!monitor) monitor = inputs.current;
  if (!monitor) return std::nullopt;
  const double s = monitor->scale;
  const double x = (static_cast<double>(monitor->width) - hud_width * s) * 0.5 + monitor->x;
  const double y =
      (static_cast<double>(monitor->height) + monitor->y) - hud_height * s - hud_bottom_margin * s;
  return PixelPoint{to_pixel(x), to_pixel(y)};
}

void position_hud_bottom_center(GtkWindow* window) {
  if (window == nullptr || gtk_layer_is_layer_window(window)) return;
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  auto place = hud_bottom_center(placement_inputs(window, scale));
  if (!place) return;
  gtk_window_move(window, place->x / scale, place->y / scale);
}

bool compositor_offers_layer_shell() {
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  const auto offered = wayland::offered_interfaces();
  return std::ranges::find(offered, std::string_view("zwlr_layer_shell_v1")) != offered.end();
}

GtkPanelRegistry::GtkPanelRegistry() = default;
GtkPanelRegistry::~GtkPanelRegistry() = default;

Panel* GtkPanelRegistry::find_panel(std::string_view label) {
  auto found = panels_.find(label);
  return found == panels_.end() ? nullptr : found->second.get();
}

Panel& GtkPanelRegistry::add_panel(std::string_view label, GtkWindow* window) {
  auto& slot = panels_[std::string(label)];
  slot = std::make_unique<GtkPanel>(window);
  return *slot;
}

Status configure_listening_hud(GtkPanelRegistry& panels, GtkWindow* window) {
  if (window == nullptr) return fail("Could not find the listening HUD window.");
  if (on_layer_shell(window)) {
    make_layer_panel(window);
    panels.add_panel("hud", window);
    return {};
  }
  make_panel_window(window);
  if (auto x11 = check_x11_window(window); !x11) {
    return fail("Could not convert the listening HUD to an NSPanel: Failed to get NSWindow: {}",
                x11.error());
  }
  keep_from_the_window_manager(window);
  // Placed once, never shown here: on X11 a show and hide would map the panel on the screen until
  // the hide leaves the client's request buffer, after the rest of the set-up.
  panels.add_panel("hud", window).position_bottom_center();
  return {};
}

}  // namespace kestrova::platform
