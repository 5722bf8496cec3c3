// The paste chord chosen from what was learnt of the focus, and how the keyboard presses it on
// any route.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/fake/fake_keyboard.hpp"
#include "platform/linux/paste_chord.hpp"

namespace kestrova::platform {
namespace {

struct ChordCase {
  const char* name;
  FocusSignals focus;
  PasteChord chord;
  friend void PrintTo(const ChordCase& row, std::ostream* out) { *out << row.name; }
};

const ChordCase chord_cases[] = {
    {"nothing_learnt", {}, PasteChord::control_v},
    {"gtk_entry_on_x11", {.x11_class = {"gedit", "Gedit"}}, PasteChord::control_v},
    {"vte_by_role_alone", {.accessible_terminal = true}, PasteChord::control_shift_v},
    {"konsole_by_role_on_a_wayland_session_without_toplevels",
     {.accessible_terminal = true, .toplevel_app_id = std::nullopt},
     PasteChord::control_shift_v},
    {"role_counts_even_where_the_app_id_is_unknown_to_us",
     {.accessible_terminal = true, .toplevel_app_id = "org.example.Shell"},
     PasteChord::control_shift_v},
    {"xfce4_terminal_by_class",
     {.x11_class = {"xfce4-terminal", "Xfce4-terminal"}},
     PasteChord::control_shift_v},
    {"gnome_terminal_by_class",
     {.x11_class = {"gnome-terminal-server", "Gnome-terminal"}},
     PasteChord::control_shift_v},
    {"kitty_by_class", {.x11_class = {"kitty", "kitty"}}, PasteChord::control_shift_v},
    {"alacritty_by_class", {.x11_class = {"Alacritty", "Alacritty"}}, PasteChord::control_shift_v},
    {"urxvt_by_class", {.x11_class = {"urxvt", "URxvt"}}, PasteChord::control_shift_v},
    {"class_matched_on_either_name", {.x11_class = {"main", "Tilix"}}, PasteChord::control_shift_v},
    {"foot_by_app_id", {.toplevel_app_id = "foot"}, PasteChord::control_shift_v},
    {"gnome_terminal_by_app_id",
     {.toplevel_app_id = "org.gnome.Terminal"},
     PasteChord::control_shift_v},
    {"konsole_by_app_id", {.toplevel_app_id = "org.kde.konsole"}, PasteChord::control_shift_v},
    {"wezterm_by_app_id",
     {.toplevel_app_id = "org.wezfurlong.wezterm"},
     PasteChord::control_shift_v},
    // The compositor names the activated toplevel: an X focus left on a terminal is stale.
    {"app_id_outweighs_a_stale_x_focus",
     {.toplevel_app_id = "org.gnome.gedit", .x11_class = {"kitty", "kitty"}},
     PasteChord::control_v},
    {"no_activated_toplevel_outweighs_a_stale_x_focus",
     {.toplevel_app_id = "", .x11_class = {"xterm", "XTerm"}},
     PasteChord::control_v},
    {"a_name_that_only_contains_a_terminal_name",
     {.toplevel_app_id = "footnotes"},
     PasteChord::control_v},
    {"xterm_by_class", {.x11_class = {"xterm", "XTerm"}}, PasteChord::none},
    {"uxterm_by_class", {.x11_class = {"uxterm", "UXTerm"}}, PasteChord::none},
    {"xterm_by_app_id_of_its_xwayland_window", {.toplevel_app_id = "XTerm"}, PasteChord::none},
};

class ChordChoice : public ::testing::TestWithParam<ChordCase> {};

TEST_P(ChordChoice, FollowsWhatTheFocusTells) {
  EXPECT_EQ(choose_paste_chord(GetParam().focus), GetParam().chord);
}

INSTANTIATE_TEST_SUITE_P(Focus, ChordChoice, ::testing::ValuesIn(chord_cases),
                         [](const ::testing::TestParamInfo<ChordCase>& row) {
                           return std::string(row.param.name);
                         });

// A keyboard whose route is the fake, with the focus given by the test.
struct ChordedFake {
  explicit ChordedFake(FocusSignals focus) {
    auto route = std::make_unique<fake::FakeKeyboard>();
    keys = route.get();
    keyboard = std::make_unique<ChordKeyboard>(std::move(route), [focus] { return focus; });
  }
  // The core's chord: modifier, v, and the modifier released whenever it was pressed.
  Status paste() {
    auto session = keyboard->create_session();
    if (!session) return fail(session.error());
    auto& chord = **session;
    if (auto down = chord.press(PasteKey::modifier); !down) return down;
    auto v = chord.press(PasteKey::v);
    if (v) v = chord.release(PasteKey::v);
    auto up = chord.release(PasteKey::modifier);
    return v ? up : v;
  }
  fake::FakeKeyboard* keys = nullptr;
  std::unique_ptr<ChordKeyboard> keyboard;
};

struct PressCase {
  const char* name;
  FocusSignals focus;
  std::vector<std::string> events;
  friend void PrintTo(const PressCase& row, std::ostream* out) { *out << row.name; }
};

const PressCase press_cases[] = {
    {"entry_gets_control_v",
     {.x11_class = {"gedit", "Gedit"}},
     {"modifier down", "v down", "v up", "modifier up"}},
    {"terminal_gets_shift_inside_control",
     {.accessible_terminal = true},
     {"modifier down", "shift down", "v down", "v up", "shift up", "modifier up"}},
};

class ChordPresses : public ::testing::TestWithParam<PressCase> {};

TEST_P(ChordPresses, KeysReachTheRouteInOrder) {
  ChordedFake fake(GetParam().focus);
  ASSERT_TRUE(fake.paste());
  EXPECT_EQ(fake.keys->event_names(), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Focus, ChordPresses, ::testing::ValuesIn(press_cases),
                         [](const ::testing::TestParamInfo<PressCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(ChordKeyboard, XtermGetsNoKeyAndASentence) {
  ChordedFake fake(FocusSignals{.x11_class = {"xterm", "XTerm"}});
  auto session = fake.keyboard->create_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), xterm_sentence);
  EXPECT_EQ(fake.keys->sessions_created(), 0U);
}

TEST(ChordKeyboard, ShiftThatFailsLeavesNoModifierHeld) {
  ChordedFake fake(FocusSignals{.accessible_terminal = true});
  fake.keys->fail_press(PasteKey::shift, "no Shift here");
  auto status = fake.paste();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no Shift here");
  EXPECT_EQ(fake.keys->event_names(), (std::vector<std::string>{"modifier down", "modifier up"}));
}

TEST(ChordKeyboard, ModifierIsReleasedWhenShiftsReleaseFails) {
  ChordedFake fake(FocusSignals{.accessible_terminal = true});
  fake.keys->fail_release(PasteKey::shift, "Shift stuck");
  auto status = fake.paste();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Shift stuck");
  EXPECT_EQ(fake.keys->event_names().back(), "modifier up");
}

}  // namespace
}  // namespace kestrova::platform
