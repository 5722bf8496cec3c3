// The shortcut's route chosen from what a session offers: one row per session, named after it.

#include "platform/linux/hotkey_routes.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kestrova::platform {
namespace {

using enum HotkeyRouteKind;

struct ChoiceCase {
  const char* name;
  HotkeyOffers offers;
  // The route chosen, then each next one once the one before could not start.
  std::vector<HotkeyRouteKind> routes;
  friend void PrintTo(const ChoiceCase& row, std::ostream* out) { *out << row.name; }
};

const ChoiceCase choice_cases[] = {
    {"nothing_offered", {}, {compositor_binding}},
    {"x11_session", {.x11_session = true}, {x11_grab, compositor_binding}},
    {"x11_session_in_the_input_group",
     {.x11_session = true, .input_devices_readable = true},
     {x11_grab, evdev_chord, compositor_binding}},
    // A device that reports Fn wins everywhere, as before.
    {"apple_keyboard_on_x11",
     {.fn_device_readable = true, .x11_session = true, .input_devices_readable = true},
     {evdev_fn, x11_grab, evdev_chord, compositor_binding}},
    {"apple_keyboard_on_kde",
     {.fn_device_readable = true, .kde_global_shortcuts = true, .input_devices_readable = true},
     {evdev_fn, kde_global_shortcuts, evdev_chord, compositor_binding}},
    // KDE's portal backend binds nothing through the documented calls: its own service first.
    {"kde_plasma_wayland",
     {.kde_global_shortcuts = true, .portal_global_shortcuts = true},
     {kde_global_shortcuts, portal_global_shortcuts, compositor_binding}},
    {"kde_plasma_x11",
     {.kde_global_shortcuts = true, .x11_session = true},
     {kde_global_shortcuts, x11_grab, compositor_binding}},
    {"gnome_48_wayland",
     {.portal_global_shortcuts = true, .gnome_shell = true},
     {portal_global_shortcuts, compositor_binding}},
    {"hyprland_in_the_input_group",
     {.portal_global_shortcuts = true, .input_devices_readable = true},
     {portal_global_shortcuts, evdev_chord, compositor_binding}},
    {"gnome_43_wayland", {.gnome_shell = true}, {compositor_binding}},
    {"gnome_43_wayland_in_the_input_group",
     {.input_devices_readable = true, .gnome_shell = true},
     {evdev_chord, compositor_binding}},
    {"sway", {}, {compositor_binding}},
    {"sway_in_the_input_group",
     {.input_devices_readable = true},
     {evdev_chord, compositor_binding}},
};

class HotkeyRouteChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(HotkeyRouteChoice, FallsBackInOrderToTheCompositorBinding) {
  HotkeyOffers offers = GetParam().offers;
  std::vector<HotkeyRouteKind> chosen;
  while (chosen.size() < 8) {
    const auto route = choose_hotkey_route(offers);
    chosen.push_back(route);
    if (route == compositor_binding) break;
    offers = offers_without(offers, route);
  }
  EXPECT_EQ(chosen, GetParam().routes);
}

INSTANTIATE_TEST_SUITE_P(Sessions, HotkeyRouteChoice, ::testing::ValuesIn(choice_cases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(HotkeyRouteLog, NamesTheRouteAndTheLabel) {
  EXPECT_EQ(describe_hotkey_route(kde_global_shortcuts, "Ctrl+Win+Space"),
            "hotkey route: KDE global shortcuts, Ctrl+Win+Space");
  EXPECT_EQ(describe_hotkey_route(x11_grab, "Ctrl+Alt+KeyD"),
            "hotkey route: X11 grab, Ctrl+Alt+KeyD");
  EXPECT_EQ(describe_hotkey_route(evdev_fn, "Fn"), "hotkey route: Fn key on the input devices, Fn");
  for (auto route : {evdev_fn, kde_global_shortcuts, portal_global_shortcuts, x11_grab, evdev_chord,
                     compositor_binding})
    EXPECT_NE(route_name(route), "unknown");
}

TEST(HotkeyAdvice, SaysWhatToDoOnThisDesktop) {
  const auto gnome = hotkey_advice({.gnome_shell = true}, "Ctrl+Win+Space");
  EXPECT_NE(gnome.find("GNOME 48"), std::string::npos) << gnome;
  EXPECT_NE(gnome.find("input"), std::string::npos) << gnome;
  EXPECT_NE(gnome.find("Ctrl+Win+Space"), std::string::npos) << gnome;
  const auto other = hotkey_advice({}, "Ctrl+Alt+F5");
  EXPECT_NE(other.find("\"kestrova --hotkey-pressed\""), std::string::npos) << other;
  EXPECT_NE(other.find("\"kestrova --hotkey-released\""), std::string::npos) << other;
  EXPECT_NE(other.find("Ctrl+Alt+F5"), std::string::npos) << other;
  EXPECT_EQ(other.find("GNOME"), std::string::npos) << other;
}

}  // namespace
}  // namespace kestrova::platform
