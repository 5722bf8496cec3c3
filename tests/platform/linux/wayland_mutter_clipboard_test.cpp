// The remote-desktop session's clipboard on the headless mutter that scripts/test starts: the
// clipboard contract through Wayland and X11 clients, all with no window of its own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard_contract.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "platform/linux/wayland_mutter_session.hpp"
#include "platform/linux/wayland_session.hpp"

namespace kestrova {
namespace {

using clipboard_contract::ClipboardContract;
using clipboard_contract::OtherClient;
using desktop_test::pump_until;
using desktop_test::run_program;

bool offered_as_image() {
  return wayland_test::selection_types_seen_by_others().value_or("").find("image/png") !=
         std::string::npos;
}

struct RemoteDesktopLayer {
  std::optional<std::string> unavailable() {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) return "no Wayland session";
    return std::nullopt;
  }
  // The session's keyboard is the seat's: the Wayland clients of the test need one.
  Status set_up() { return desktop_->start(); }
  // Taking the clipboard back ends any wl-copy or xclip still serving it.
  void tear_down() { (void)clipboard_.write_text(""); }
  platform::Clipboard& clipboard() { return clipboard_; }
  // Another client's view of the clipboard and another client taking it, as a Wayland client
  // does and as an X11 client does through Xwayland.
  std::vector<OtherClient> other_clients() {
    return {
        {"wayland", [] { return wayland_test::selection_seen_by_others(); },
         [](const std::string& text) { return wayland_test::another_client_copies(text); },
         [] {
           return run_program({"wl-copy", "--clear"}).has_value();
         },
         [] {
           return run_program({"wl-copy", "--type", "image/png"}, "\x89PNG\r\n").has_value();
         }},
        // xclip cannot leave the clipboard without an owner; its copy reaches mutter a little
        // after it ends.
        {"x11", [] { return desktop_test::clipboard_seen_by_others(); },
         [](const std::string& text) { return mutter_test::another_x11_client_copies(text); },
         nullptr,
         [] {
           return run_program({"xclip", "-i", "-selection", "clipboard", "-t", "image/png"},
                              "\x89PNG\r\n")
                      .has_value() &&
                  pump_until(offered_as_image);
         }},
    };
  }
  bool wait_until(const std::function<bool()>& condition) { return pump_until(condition); }

  std::shared_ptr<platform::MutterRemoteDesktop> desktop_ =
      std::make_shared<platform::MutterRemoteDesktop>();
  platform::MutterRemoteDesktopClipboard clipboard_{desktop_};
};

class MutterClipboard : public ClipboardContract<RemoteDesktopLayer> {};

// The program's own X11 windows (its settings page) may own the clipboard: a read on the thread
// of the main loop during a paste keeps that loop answering, or the read would wait for itself.
TEST_F(MutterClipboard, ReadsTheTextItsOwnX11WindowsCopiedFromTheMainLoop) {
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the Xwayland display did not answer";
  GtkClipboard* own =
      gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(own, "copied in our own window", -1);
  // Mutter takes the X11 selection once it has asked for its types, answered from the loop.
  ASSERT_TRUE(pump_until(
      [&] { return wayland_test::selection_seen_by_others() == "copied in our own window"; }));

  struct Read {
    platform::Clipboard* clipboard;
    std::optional<Result<std::string>> text;
  } read{&clipboard(), std::nullopt};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Read*>(data);
        job->text = job->clipboard->read_text();
        return G_SOURCE_REMOVE;
      },
      &read);
  ASSERT_TRUE(pump_until([&] { return read.text.has_value(); }));
  ASSERT_TRUE(*read.text) << read.text->error();
  EXPECT_EQ(**read.text, "copied in our own window");
}

// The paste's keys wait the whole settle after its write became the selection, which is never
// before the write was asked for: a settle counted from an earlier change of the clipboard (ours or
// another client's) would end too soon.
TEST_F(MutterClipboard, SettlesTheWholeTimeAfterEachWrite) {
  constexpr std::chrono::milliseconds settle{20};
  struct Case {
    const char* name;
    std::function<bool()> before;  // what happened to the clipboard before this write
  };
  const std::vector<Case> cases{
      {"first write", [] { return true; }},
      {"after our own write",
       [&] {
         return clipboard().write_text("ours before") &&
                wayland_test::selection_seen_by_others() == "ours before";
       }},
      {"after another client's copy",
       [] { return wayland_test::another_client_copies("theirs before"); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.before());
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(clipboard().write_text(row.name));
    clipboard().settle(settle);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, settle);
  }
}

}  // namespace
}  // namespace kestrova

// The suites' macros name them from their own namespace.
namespace kestrova::clipboard_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(RemoteDesktopClipboard, ClipboardContract, RemoteDesktopLayer);
}  // namespace kestrova::clipboard_contract
