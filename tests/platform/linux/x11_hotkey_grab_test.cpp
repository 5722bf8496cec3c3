// The shortcut grabbed on the X server, pressed and held through XTest with key repeat on, as the
// user's keyboard would: one press and one release per hold through the edge filter, with the
// lock modifiers in any state; a chord another program holds is refused.

#include "platform/linux/x11_hotkey_grab.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <vector>

#include "dictation/hotkey_edges.hpp"
#include "support/thread_names.hpp"
#include "support/wait.hpp"
#include "support/x11_keys.hpp"

namespace kestrova::platform {
namespace {

using dictation::FnEdge;
using namespace test_support;

// What the route delivered, before the filter.
class RouteEdges {
 public:
  void take(bool pressed) {
    {
      std::lock_guard guard(mutex_);
      (pressed ? presses_ : releases_) += 1;
    }
    changed_.notify_all();
  }
  // True once at least that many presses and releases arrived, within the deadline.
  bool wait_for(int presses, int releases) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, wait_limit,
                             [&] { return presses_ >= presses && releases_ >= releases; });
  }
  int presses() {
    std::lock_guard guard(mutex_);
    return presses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int presses_ = 0;
  int releases_ = 0;
};

// A route whose edges go through the filter into the channel, as at start-up.
struct GrabbedChord {
  explicit GrabbedChord(const char* spec) {
    auto [sender, channel] = dictation::make_fn_edge_channel();
    receiver = std::move(channel);
    filter = std::make_shared<dictation::HotkeyEdgeFilter>(std::move(sender));
    auto on_filter = dictation::hotkey_edge_callback(filter);
    route = start_x11_hotkey_grab(*parse_chord(spec), [this, on_filter](bool pressed) {
      edges.take(pressed);
      on_filter(pressed);
    });
  }
  std::vector<FnEdge> passed() {
    route = fail("gone");  // the route goes before the channel is read to its end
    filter->close();
    std::vector<FnEdge> all;
    while (auto edge = receiver.receive()) all.push_back(*edge);
    return all;
  }

  RouteEdges edges;
  dictation::FnEdgeReceiver receiver;
  std::shared_ptr<dictation::HotkeyEdgeFilter> filter;
  Result<std::unique_ptr<HotkeyRoute>> route = fail("not started");
};

struct LockCase {
  const char* name;
  bool num_lock;
  bool caps_lock;
  friend void PrintTo(const LockCase& row, std::ostream* out) { *out << row.name; }
};

const LockCase lock_cases[] = {
    {"no_lock", false, false},
    {"num_lock", true, false},
    {"caps_lock", false, true},
    {"num_lock_and_caps_lock", true, true},
};

class X11HotkeyGrabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys_.ok()) << "no X display";
    keys_.auto_repeat(true);
  }
  void TearDown() override {
    for (auto key : {x_space, x_key_d, x_control_l, x_alt_l, x_super_l}) keys_.release(key);
    keys_.set_lock(x_num_lock, x_mod_num_lock, false);
    keys_.set_lock(x_caps_lock, XCB_MOD_MASK_LOCK, false);
  }
  // Holds the chord until the desktop's key repeat has pressed it again twice.
  void hold_ctrl_win_space(RouteEdges& edges) {
    keys_.press(x_control_l);
    keys_.press(x_super_l);
    keys_.press(x_space);
    EXPECT_TRUE(edges.wait_for(3, 0)) << "the held chord never repeated";
  }
  X11Keys keys_;
};

class X11HotkeyLocks : public X11HotkeyGrabTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(X11HotkeyLocks, HeldChordGivesOnePressAndOneRelease) {
  keys_.set_lock(x_num_lock, x_mod_num_lock, GetParam().num_lock);
  keys_.set_lock(x_caps_lock, XCB_MOD_MASK_LOCK, GetParam().caps_lock);
  ASSERT_EQ((keys_.locked_modifiers() & x_mod_num_lock) != 0, GetParam().num_lock);
  ASSERT_EQ((keys_.locked_modifiers() & XCB_MOD_MASK_LOCK) != 0, GetParam().caps_lock);

  GrabbedChord chord("Ctrl+Win+Space");
  ASSERT_TRUE(chord.route) << chord.route.error();
  EXPECT_EQ((*chord.route)->label(), "Ctrl+Win+Space");
  hold_ctrl_win_space(chord.edges);
  keys_.release(x_space);
  EXPECT_TRUE(chord.edges.wait_for(3, 1)) << "the release never arrived";
  keys_.release(x_super_l);
  keys_.release(x_control_l);
  EXPECT_EQ(chord.passed(), (std::vector<FnEdge>{FnEdge::Pressed, FnEdge::Released}));
}

INSTANTIATE_TEST_SUITE_P(Locks, X11HotkeyLocks, ::testing::ValuesIn(lock_cases),
                         [](const ::testing::TestParamInfo<LockCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(X11HotkeyGrabTest, LettingGoOfAModifierFirstEndsTheHold) {
  GrabbedChord chord("Ctrl+Win+Space");
  ASSERT_TRUE(chord.route) << chord.route.error();
  hold_ctrl_win_space(chord.edges);
  keys_.release(x_control_l);
  EXPECT_TRUE(chord.edges.wait_for(3, 1)) << "letting go of Ctrl did not end the hold";
  keys_.release(x_space);
  keys_.release(x_super_l);
  EXPECT_EQ(chord.passed(), (std::vector<FnEdge>{FnEdge::Pressed, FnEdge::Released}));
}

TEST_F(X11HotkeyGrabTest, RunsOnAThreadNamedForTheProduct) {
  GrabbedChord chord("Ctrl+Win+Space");
  ASSERT_TRUE(chord.route) << chord.route.error();
  EXPECT_TRUE(has_thread("kestrova-hotkey"));
}

TEST_F(X11HotkeyGrabTest, RebindMovesTheGrabToTheNewChord) {
  GrabbedChord chord("Ctrl+Win+Space");
  ASSERT_TRUE(chord.route) << chord.route.error();
  auto label = (*chord.route)->rebind(*parse_chord("Ctrl+Alt+KeyD"));
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(*label, "Ctrl+Alt+KeyD");
  EXPECT_EQ((*chord.route)->label(), "Ctrl+Alt+KeyD");
  // The old chord is free again: another program may take it.
  X11Keys other;
  EXPECT_EQ(
      xcb_request_check(other.connection(),
                        xcb_grab_key_checked(
                            other.connection(), 1,
                            xcb_setup_roots_iterator(xcb_get_setup(other.connection())).data->root,
                            XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4, x_space, XCB_GRAB_MODE_ASYNC,
                            XCB_GRAB_MODE_ASYNC)),
      nullptr);
  xcb_ungrab_key(other.connection(), x_space,
                 xcb_setup_roots_iterator(xcb_get_setup(other.connection())).data->root,
                 XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4);
  other.sync();

  keys_.press(x_control_l);
  keys_.press(x_alt_l);
  keys_.tap(x_key_d);
  EXPECT_TRUE(chord.edges.wait_for(1, 1));
  keys_.release(x_alt_l);
  keys_.release(x_control_l);
  EXPECT_EQ(chord.passed(), (std::vector<FnEdge>{FnEdge::Pressed, FnEdge::Released}));
}

// Another client holds the chord's grab, for one lock state or all.
class GrabbedElsewhere : public X11HotkeyGrabTest {
 protected:
  void grab_elsewhere(std::uint16_t mask, std::uint8_t keycode) {
    const xcb_window_t root =
        xcb_setup_roots_iterator(xcb_get_setup(other_.connection())).data->root;
    auto* error = xcb_request_check(
        other_.connection(), xcb_grab_key_checked(other_.connection(), 1, root, mask, keycode,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);
  }
  X11Keys other_;
};

TEST_F(GrabbedElsewhere, StartIsRefusedWithASentence) {
  grab_elsewhere(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4, x_space);
  GrabbedChord chord("Ctrl+Win+Space");
  ASSERT_FALSE(chord.route);
  EXPECT_EQ(chord.route.error(), "Another program already uses Ctrl+Win+Space as its shortcut.");
}

TEST_F(GrabbedElsewhere, OnlyWithNumLockStillRefusesAndLeavesNoGrabBehind) {
  grab_elsewhere(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4 | x_mod_num_lock, x_space);
  {
    GrabbedChord chord("Ctrl+Win+Space");
    ASSERT_FALSE(chord.route);
  }
  // The combinations that were grabbed before the refusal were let go.
  X11Keys third;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(third.connection())).data->root;
  EXPECT_EQ(xcb_request_check(third.connection(),
                              xcb_grab_key_checked(third.connection(), 1, root,
                                                   XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4, x_space,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            nullptr);
}

TEST_F(GrabbedElsewhere, RebindToItIsRefusedAndTheOldChordStays) {
  grab_elsewhere(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, x_key_d);
  GrabbedChord chord("Ctrl+Win+Space");
  ASSERT_TRUE(chord.route) << chord.route.error();
  auto label = (*chord.route)->rebind(*parse_chord("Alt+Ctrl+KeyD"));
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error(), "Another program already uses Ctrl+Alt+KeyD as its shortcut.");
  EXPECT_EQ((*chord.route)->label(), "Ctrl+Win+Space");
  hold_ctrl_win_space(chord.edges);
  keys_.release(x_space);
  EXPECT_TRUE(chord.edges.wait_for(3, 1));
}

}  // namespace
}  // namespace kestrova::platform
