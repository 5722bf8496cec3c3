// The real listening panel under the X server: it shows without taking the focus from the window
// in front, and clicks at its place reach the window beneath.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/desktop_session.hpp"
#include "platform/linux/gtk_panel.hpp"
#include "support/scoped_env.hpp"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace kestrova::platform {
namespace {

using desktop_test::EntryWindow;
using desktop_test::pump_until;
using desktop_test::run_program;

class DesktopPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(window_.wait_ready()) << "the entry window never took the focus";
    hud_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(hud_, 220, 64);
    gtk_window_set_decorated(hud_, FALSE);
    g_signal_connect(hud_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer mapped) {
                       *static_cast<bool*>(mapped) = true;
                       return FALSE;
                     }),
                     &mapped_);
  }
  void TearDown() override {
    if (hud_ != nullptr) gtk_widget_destroy(GTK_WIDGET(hud_));
  }

  // Shows the panel as the engine does and waits until the X server mapped it where it belongs.
  Panel& show_panel() {
    EXPECT_TRUE(configure_listening_hud(panels_, hud_));
    Panel* panel = panels_.find_panel("hud");
    EXPECT_NE(panel, nullptr);
    mapped_ = false;
    panel->position_bottom_center();
    panel->order_front_regardless();
    panel->position_bottom_center();
    EXPECT_TRUE(pump_until([&] {
      return mapped_ && origin() == PixelPoint{530, 688};
    })) << "panel at "
        << origin().x << "," << origin().y;
    return *panel;
  }

  PixelPoint origin() {
    int x = -1, y = -1;
    if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(hud_)))
      gdk_window_get_origin(own, &x, &y);
    return {x, y};
  }

  GtkWindow* hud_ = nullptr;
  bool mapped_ = false;
  GtkPanelRegistry panels_;
  EntryWindow window_;
};

// The window that holds the X keyboard focus.
unsigned long focused_x_window() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(gdk_x11_get_default_xdisplay(), &focus, &revert);
  return focus;
}

TEST_F(DesktopPanel, ShowsWithoutTakingTheFocus) {
  const auto entry_window = window_.x_window();
  ASSERT_TRUE(entry_window);
  ASSERT_EQ(focused_x_window(), *entry_window);
  show_panel();
  EXPECT_EQ(focused_x_window(), *entry_window);
  ASSERT_TRUE(run_program({"xdotool", "type", "--delay", "20", "typed"}));
  EXPECT_TRUE(window_.wait_for_text("typed")) << window_.last_text().value_or("");
  EXPECT_EQ(focused_x_window(), *entry_window);
}

TEST_F(DesktopPanel, ClicksPassThroughToTheWindowBeneath) {
  show_panel();
  // The middle of the panel on the 1280 x 800 test screen.
  ASSERT_TRUE(run_program({"xdotool", "mousemove", "--sync", "640", "720", "click", "1"}));
  EXPECT_TRUE(window_.wait_for_line("click 640 720"));
}

TEST_F(DesktopPanel, HideTakesItOffTheScreen) {
  Panel& panel = show_panel();
  panel.hide();
  EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(hud_)); }));
  // Placing the hidden panel again does not show it.
  panel.position_bottom_center();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hud_)));
}

// The names of the window's _NET_WM_STATE atoms.
std::vector<std::string> window_states(GtkWindow* window) {
  Display* display = gdk_x11_get_default_xdisplay();
  const Window own = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  if (XGetWindowProperty(display, own, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  return names;
}

TEST_F(DesktopPanel, StaysOutOfTheTaskBarAndTheSwitcher) {
  show_panel();
  const auto states = window_states(hud_);
  for (const char* hint : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                           "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"})
    EXPECT_NE(std::find(states.begin(), states.end(), hint), states.end()) << hint;
}

TEST_F(DesktopPanel, ConfiguringLeavesItOffTheScreen) {
  // The X server tells a connection of its own about every mapping of the window.
  Display* watcher = XOpenDisplay(nullptr);
  ASSERT_NE(watcher, nullptr);
  gtk_widget_realize(GTK_WIDGET(hud_));
  const Window hud = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(hud_)));
  XSelectInput(watcher, hud, StructureNotifyMask);
  XSync(watcher, False);
  ASSERT_TRUE(configure_listening_hud(panels_, hud_));
  // Once the server has taken every request the panel made, and the watcher has its events.
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(hud_)));
  XSync(watcher, False);
  XEvent event{};
  EXPECT_FALSE(XCheckTypedWindowEvent(watcher, hud, MapNotify, &event));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hud_)));
  XCloseDisplay(watcher);
}

struct SessionCase {
  const char* name;
  std::optional<std::string> wayland_display;
  bool managed;  // by the window manager, which some focus on a Wayland session
  // NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
  friend void PrintTo(const SessionCase& row, std::ostream* out) { *out << row.name; }
};

class DesktopPanelInSession : public DesktopPanel,
                              public ::testing::WithParamInterface<SessionCase> {};

// Xwayland's window managers differ in honouring the no-focus hints; one that does not manage
// the panel never focuses it. On X11 the window manager keeps it as before.
TEST_P(DesktopPanelInSession, OnAWaylandSessionNoWindowManagerHandlesIt) {
  const test_support::ScopedEnv wayland("WAYLAND_DISPLAY", GetParam().wayland_display);
  const auto entry_window = window_.x_window();
  ASSERT_TRUE(entry_window);
  show_panel();
  XWindowAttributes attributes{};
  ASSERT_NE(
      XGetWindowAttributes(gdk_x11_get_default_xdisplay(),
                           GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(hud_))), &attributes),
      0);
  EXPECT_EQ(attributes.override_redirect == 0, GetParam().managed);
  EXPECT_EQ(focused_x_window(), entry_window.value_or(0));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopPanelInSession,
    ::testing::Values(SessionCase{"x11", std::nullopt, true},
                      // The panel goes through Xwayland: the compositor has no layer shell.
                      SessionCase{"wayland_without_layer_shell", "kestrova-no-compositor", false}),
    [](const ::testing::TestParamInfo<SessionCase>& row) { return std::string(row.param.name); });

TEST_F(DesktopPanel, MissingWindowIsReportedAndNoPanelIsKept) {
  auto configured = configure_listening_hud(panels_, nullptr);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error(), "Could not find the listening HUD window.");
  EXPECT_EQ(panels_.find_panel("hud"), nullptr);
}

}  // namespace
}  // namespace kestrova::platform
