#pragma once
// The caret query over AT-SPI: the focused accessible object (followed through focus events, else
// found in the active window of the desktop's applications), its Text interface's caret or
// selection and the characters of a range. Offsets count characters.
//
// A whole query, from finding the focused object to reading its text, gets at most
// `query_budget`: each D-Bus call is given only what is left of it, so a hung application or
// accessibility bus costs the paste no more than that. Every failure is the layer's text.

#include <chrono>
#include <memory>

#include "platform/accessibility.hpp"

namespace kestrova::platform {

class AtspiAccessibility final : public Accessibility {
 public:
  static constexpr std::chrono::milliseconds query_budget{250};

  // Connects to the accessibility bus and starts following focus changes. Main thread; without
  // a bus every query fails at once.
  AtspiAccessibility();
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  Result<std::unique_ptr<AccessibleElement>> focused_element() override;

  // Whether the focused object has the role "terminal" (VTE's and Konsole's terminals), found as
  // the caret query finds it and within the same budget; false when nothing can be learnt.
  [[nodiscard]] bool focused_is_terminal();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::platform
