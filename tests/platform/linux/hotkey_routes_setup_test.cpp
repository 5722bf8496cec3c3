// The compositor's binding as the route in force: its label is the chord, a change is refused with
// where to make it, and a route that refused the chord at start is tried again with a new one.

#include "platform/linux/hotkey_routes_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace kestrova::platform {
namespace {

const Chord ctrl_win_space{.modifiers = chord_ctrl | chord_win, .key = "Space"};
const Chord ctrl_alt_d{.modifiers = chord_ctrl | chord_alt, .key = "KeyD"};

std::unique_ptr<HotkeyRoute> compositor_binding(const Chord& chord) {
  auto route = start_chord_route(HotkeyRouteKind::compositor_binding, chord, [](bool) {});
  EXPECT_TRUE(route) << route.error();
  return route ? std::move(*route) : nullptr;
}

TEST(CompositorBindingRoute, AnswersTheChordAndSaysWhereToChangeIt) {
  auto route = compositor_binding(ctrl_win_space);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->label(), "Ctrl+Win+Space");
  auto changed = route->rebind(ctrl_alt_d);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "On this desktop the dictation shortcut is your compositor's key binding that runs "
            "\"kestrova --hotkey-pressed\" and \"kestrova --hotkey-released\"; change it there.");
  EXPECT_EQ(route->label(), "Ctrl+Win+Space");
}

TEST(RetryRefusedRoutes, WithNoneRefusedTheBindingInForceAnswers) {
  std::vector<std::string> started;
  auto route = retry_refused_routes(
      compositor_binding(ctrl_win_space), {}, [](bool) {},
      [&](HotkeyRouteKind, std::string_view label) { started.emplace_back(label); });
  auto changed = route->rebind(ctrl_alt_d);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().find("change it there"), std::string::npos) << changed.error();
  EXPECT_TRUE(started.empty());
}

TEST(RetryRefusedRoutes, ARouteThatStillCannotStartGivesItsSentenceAndTheChordStays) {
  // No display: the grab cannot start, whatever the chord.
  const test_support::ScopedEnv no_display("DISPLAY", std::nullopt);
  std::vector<std::string> started;
  auto route = retry_refused_routes(
      compositor_binding(ctrl_win_space), {HotkeyRouteKind::x11_grab}, [](bool) {},
      [&](HotkeyRouteKind, std::string_view label) { started.emplace_back(label); });
  auto changed = route->rebind(ctrl_alt_d);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "Kestrova cannot reach the X display for its shortcut (is DISPLAY set?).");
  EXPECT_EQ(route->label(), "Ctrl+Win+Space");
  EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace kestrova::platform
