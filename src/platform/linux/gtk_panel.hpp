#pragma once
// The listening panel on GTK/X11: the window "hud" turned into a click-through, keep-above window
// on every desktop that never takes the keyboard focus, placed at the bottom centre of the monitor
// under the pointer.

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

// Places the window with hud_bottom_center from what GDK reports. Main thread.
void position_hud_bottom_center(GtkWindow* window);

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

// Turns the "hud" window into the listening panel, registers it and places it, leaving it hidden.
// Main thread, once during set-up; a null window is the missing window.
[[nodiscard]] Status configure_listening_hud(GtkPanelRegistry& panels, GtkWindow* window);

}  // namespace kestrova::platform
