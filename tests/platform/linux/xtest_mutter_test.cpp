// XTest on the headless mutter that scripts/test starts, with its Xwayland: while no window has
// the focus, mutter parks the X focus on a window of its own (its 1x1 window off the screen);
// while a native Wayland window has it, the X focus is none. Keys sent then would reach nothing,
// and the press says so.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "platform/linux/xtest_keyboard.hpp"
#include "support/wait.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#undef Status  // Xlib's macro would hide the project's Status type

namespace kestrova {
namespace {

struct ParkedCase {
  const char* name;
  bool native_window_focused;  // else no window at all
  // Whether mutter puts the X focus on a window of its own then, rather than on None: the case
  // that a check of None alone would get wrong.
  bool on_a_window_of_mutters;
  // NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
  friend void PrintTo(const ParkedCase& row, std::ostream* out) { *out << row.name; }
};

class XTestOnMutter : public ::testing::TestWithParam<ParkedCase> {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr || std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no Wayland session with Xwayland";
    // The seat's keyboard, without which no window takes the focus.
    auto attached = users_keyboard_.start();
    ASSERT_TRUE(attached) << attached.error();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no Xwayland display";
  }
  void TearDown() override {
    window_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The window with the X focus once it is a window (not None, not PointerRoot).
  std::optional<Window> parked_focus() {
    Window focus = None;
    const bool parked = test_support::wait_until([&] {
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      return focus != None && focus != PointerRoot;
    });
    if (!parked) return std::nullopt;
    return focus;
  }
  Window focus_now() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  // What the X server tells of the window, for a failure's message.
  std::string described(Window window) {
    if (window == None) return "None";
    if (window == PointerRoot) return "PointerRoot";
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return "(gone)";
    std::ostringstream text;
    text << "window 0x" << std::hex << window << std::dec << " at " << attributes.x << ","
         << attributes.y << " " << attributes.width << "x" << attributes.height
         << (attributes.c_class == InputOnly ? " input-only" : "")
         << (attributes.map_state == IsViewable ? " viewable" : " not viewable");
    return text.str();
  }

  platform::MutterRemoteDesktop users_keyboard_;
  Display* display_ = nullptr;
  std::optional<desktop_test::EntryWindow> window_;
};

TEST_P(XTestOnMutter, MuttersOwnFocusWindowIsNoFocus) {
  if (GetParam().native_window_focused) {
    window_.emplace();
    ASSERT_TRUE(window_->wait_ready()) << "the entry window never took the focus";
  }
  std::optional<Window> focus = focus_now();
  if (GetParam().on_a_window_of_mutters) {
    focus = parked_focus();
    ASSERT_TRUE(focus) << "mutter left the X focus on None or PointerRoot";
  }

  platform::XTestKeyboard keyboard(platform::XTestKeyboard::Options{.wayland_session = true});
  auto session = keyboard.create_session();
  ASSERT_TRUE(session) << session.error();
  auto pressed = (*session)->press(platform::PasteKey::modifier);
  ASSERT_FALSE(pressed) << "the keys went to " << described(focus.value_or(None));
  EXPECT_EQ(pressed.error(), platform::no_x11_focus_sentence);
}

INSTANTIATE_TEST_SUITE_P(Parked, XTestOnMutter,
                         ::testing::Values(ParkedCase{"native_wayland_window_focused", true, false},
                                           ParkedCase{"no_window", false, true}),
                         [](const ::testing::TestParamInfo<ParkedCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace kestrova
