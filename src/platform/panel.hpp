#pragma once
// The floating listening panel: a click-through window that never takes the keyboard focus.

#include <string_view>

namespace kestrova::platform {

// Every call must be made on the main thread.
class Panel {
 public:
  virtual ~Panel() = default;
  // Places the panel at the bottom centre of the screen under the pointer (else the primary one);
  // does nothing when no screen can be determined.
  virtual void position_bottom_center() = 0;
  // Shows the panel in front of other windows without activating the application.
  virtual void order_front_regardless() = 0;
  virtual void hide() = 0;
};

class PanelRegistry {
 public:
  virtual ~PanelRegistry() = default;
  // The panel registered under the label, or null when none was made. Main thread only.
  [[nodiscard]] virtual Panel* find_panel(std::string_view label) = 0;
};

}  // namespace kestrova::platform
