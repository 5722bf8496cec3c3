// The chord routes' edges into the Fn edge channel, and the page's commands on the route in force.

#include "dictation/hotkey_edges.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

#include "dictation/engine_fixture.hpp"
#include "platform/fake/fake_hotkey_route.hpp"
#include "store/settings.hpp"

namespace kestrova::dictation {
namespace {

using testing::EngineTest;

std::vector<FnEdge> drain(FnEdgeReceiver& receiver) {
  std::vector<FnEdge> edges;
  while (auto edge = receiver.receive()) edges.push_back(*edge);
  return edges;
}

constexpr auto P = FnEdge::Pressed;
constexpr auto R = FnEdge::Released;

struct FilterCase {
  const char* name;
  std::vector<bool> route_edges;  // true: pressed
  std::vector<FnEdge> passed;
  friend void PrintTo(const FilterCase& row, std::ostream* out) { *out << row.name; }
};

const FilterCase filter_cases[] = {
    {"one_hold", {true, false}, {P, R}},
    // A 2 s hold on the desktops measured: 35-37 presses, one release.
    {"key_repeat", std::vector<bool>(36, true), {P}},
    {"key_repeat_then_release", {true, true, true, true, false}, {P, R}},
    {"release_before_any_press", {false, false, true, false}, {P, R}},
    {"two_holds_with_repeats", {true, true, false, false, true, true, true, false}, {P, R, P, R}},
    {"nothing", {}, {}},
};

class EdgeFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(EdgeFilter, PassesOnePressAndOneReleasePerHold) {
  auto [sender, receiver] = make_fn_edge_channel();
  auto filter = std::make_shared<HotkeyEdgeFilter>(std::move(sender));
  const auto on_edge = hotkey_edge_callback(filter);
  for (const bool pressed : GetParam().route_edges) on_edge(pressed);
  filter->close();
  EXPECT_EQ(drain(receiver), GetParam().passed);
}

INSTANTIATE_TEST_SUITE_P(Routes, EdgeFilter, ::testing::ValuesIn(filter_cases),
                         [](const ::testing::TestParamInfo<FilterCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(EdgeFilter, TwoRoutesAtOnceStillAlternate) {
  // A route being replaced and its successor may both report the same hold.
  auto [sender, receiver] = make_fn_edge_channel();
  auto filter = std::make_shared<HotkeyEdgeFilter>(std::move(sender));
  auto hold_many_times = [on_edge = hotkey_edge_callback(filter)] {
    for (int i = 0; i < 500; ++i) {
      on_edge(true);
      on_edge(true);
      on_edge(false);
    }
  };
  std::thread first(hold_many_times);
  std::thread second(hold_many_times);
  first.join();
  second.join();
  filter->close();
  const auto edges = drain(receiver);
  ASSERT_FALSE(edges.empty());
  for (std::size_t i = 0; i < edges.size(); ++i)
    EXPECT_EQ(edges[i], i % 2 == 0 ? P : R) << "at " << i;
  EXPECT_EQ(edges.back(), R);
}

class ShortcutCommands : public EngineTest {
 protected:
  void use_fake_route(const char* spec) {
    auto chord = platform::parse_chord(spec);
    ASSERT_TRUE(chord);
    app_.hotkey().use_chord_route(
        std::make_unique<platform::fake::FakeHotkeyRoute>(desk_, *chord, [](bool) {}));
  }
  std::shared_ptr<platform::fake::FakeHotkeyDesk> desk_ =
      std::make_shared<platform::fake::FakeHotkeyDesk>();
};

TEST_F(ShortcutCommands, WithoutAChordRouteTheLabelIsFn) {
  EXPECT_EQ(app_.hotkey().label(), "Fn");
  EXPECT_FALSE(app_.hotkey().changeable());
}

TEST_F(ShortcutCommands, SetHotkeyBindsKeepsAndAnswersTheNewLabel) {
  use_fake_route("Ctrl+Win+Space");
  EXPECT_EQ(app_.hotkey().label(), "Ctrl+Win+Space");
  auto answered = set_hotkey(app_, "Shift+Ctrl+KeyD");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "Ctrl+Shift+KeyD");
  EXPECT_EQ(desk_->bound(), "Ctrl+Shift+KeyD");
  EXPECT_EQ(app_.hotkey().label(), "Ctrl+Shift+KeyD");
  EXPECT_EQ(store::stored_dictation_shortcut(store_), "Ctrl+Shift+KeyD");
}

struct RefusedSpec {
  const char* name;
  const char* spec;
  const char* sentence;
  friend void PrintTo(const RefusedSpec& row, std::ostream* out) { *out << row.name; }
};

class ShortcutRefusals : public ShortcutCommands,
                         public ::testing::WithParamInterface<RefusedSpec> {};

TEST_P(ShortcutRefusals, KeepTheChordInForceAndTheStoredOne) {
  use_fake_route("Ctrl+Win+Space");
  ASSERT_TRUE(store::set_dictation_shortcut(store_, "Ctrl+Win+Space"));
  desk_->take("Ctrl+Alt+Delete");
  auto answered = set_hotkey(app_, GetParam().spec);
  ASSERT_FALSE(answered) << *answered;
  EXPECT_EQ(answered.error(), GetParam().sentence);
  EXPECT_EQ(app_.hotkey().label(), "Ctrl+Win+Space");
  EXPECT_EQ(desk_->bound(), "Ctrl+Win+Space");
  EXPECT_EQ(store::stored_dictation_shortcut(store_), "Ctrl+Win+Space");
}

const RefusedSpec refused_specs[] = {
    {"modifiers_only", "Ctrl+Shift",
     "A dictation shortcut needs one key besides Ctrl, Alt, Shift and Win."},
    {"unknown_key", "Ctrl+Banana",
     "Kestrova cannot use the key \"Banana\" in the dictation shortcut."},
    {"taken_by_another_program", "Alt+Ctrl+Delete",
     "Another program already uses Ctrl+Alt+Delete as its shortcut."},
};

INSTANTIATE_TEST_SUITE_P(Specs, ShortcutRefusals, ::testing::ValuesIn(refused_specs),
                         [](const ::testing::TestParamInfo<RefusedSpec>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace kestrova::dictation
