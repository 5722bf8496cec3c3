#pragma once
// Starting the application when the user signs in.

#include "common/result.hpp"

namespace kestrova::platform {

// Every error is the layer's own text.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  [[nodiscard]] virtual Result<bool> is_enabled() = 0;
  [[nodiscard]] virtual Status enable() = 0;
  [[nodiscard]] virtual Status disable() = 0;
};

}  // namespace kestrova::platform
