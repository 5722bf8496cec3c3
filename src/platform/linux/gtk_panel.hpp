#pragma once
// The listening panel: the window "hud" turned into a click-through window that never takes the
// keyboard focus, at the bottom centre of the screen. Where the Wayland compositor has the layer
// shell (wlroots compositors, KDE) it is a layer surface on the overlay layer, which the compositor
// places and never focuses; elsewhere (X11 sessions, GNOME's Wayland through Xwayland) a
// keep-above X11 window on every desktop, placed on the monitor under the pointer, which on a
// Wayland session no window manager handles.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/panel.hpp"

using GtkWindow = struct _GtkWindow;

namespace kestrova::platform {

// A monitor as the display reports it, in physical pixels, y growing downward.
struct MonitorFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// What the placement is chosen from; any query that failed is left empty.
struct HudPlacementInputs {
  std::optional<PixelPoint> cursor = {};
  std::vector<MonitorFrame> monitors = {};  // searched for the one under the cursor
  std::optional<MonitorFrame> primary = {};
  std::optional<MonitorFrame> current = {};  // the panel window's own monitor
};

// The panel's top-left corner: 220 x 64 points, 48 points above the bottom edge of the cursor's
// monitor (else the primary, else the window's), centred; none when no monitor is known.
[[nodiscard]] std::optional<PixelPoint> hud_bottom_center(const HudPlacementInputs& inputs);

// Places the window with hud_bottom_center from what GDK reports; a layer surface is left where
// its compositor keeps it. Main thread.
void position_hud_bottom_center(GtkWindow* window);

// Whether the compositor named by WAYLAND_DISPLAY offers the layer shell; false without one. Only
// GTK's Wayland backend can make the panel a layer surface, so this chooses the backend before
// GTK opens its display. Any thread.
[[nodiscard]] bool compositor_offers_layer_shell();

class GtkPanelRegistry final : public PanelRegistry {
 public:
  GtkPanelRegistry();
  ~GtkPanelRegistry() override;
  GtkPanelRegistry(const GtkPanelRegistry&) = delete;
  GtkPanelRegistry& operator=(const GtkPanelRegistry&) = delete;

  Panel* find_panel(std::string_view label) override;
  // Keeps the window (a reference on it) as the panel under the label. Main thread.
  Panel& add_panel(std::string_view label, GtkWindow* window);

 private:
  std::map<std::string, std::unique_ptr<Panel>, std::less<>> panels_;
};

// Turns the "hud" window into the listening panel, registers it and places it, leaving it hidden:
// a layer surface when its display is a Wayland one with the layer shell, else an X11 window.
// Main thread, once during set-up, before the window was ever shown; a null window is the missing
// window.
[[nodiscard]] Status configure_listening_hud(GtkPanelRegistry& panels, GtkWindow* window);

}  // namespace kestrova::platform
