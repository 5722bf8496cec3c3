// The caret query in a process that has no accessibility bus: every answer is "no", at once.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "dictation/paste.hpp"
#include "platform/linux/atspi_accessibility.hpp"

namespace kestrova::platform {
namespace {

TEST(CaretWithoutBus, EveryQueryReadsAsNo) {
  // Nothing that could lead to a bus: no session bus, no bus address, no display to ask.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-no-bus", 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("DISPLAY");
  AtspiAccessibility accessibility;
  auto focused = accessibility.focused_element();
  ASSERT_FALSE(focused);
  EXPECT_EQ(focused.error(), "the accessibility bus cannot be reached");
  EXPECT_FALSE(dictation::joining_space_needed(accessibility, "world"));
}

}  // namespace
}  // namespace kestrova::platform
