// The main road in a GNOME session: the test build of the application inside the headless mutter
// that scripts/test starts (its Wayland display, its Xwayland, its session bus with the secret
// store, as the session's user), the sound server's null sink as its microphone, the providers at
// the local fake server, and a focused text entry of another program: a native Wayland one, and
// an X11 one through Xwayland. The earlier clipboard is another client's of the entry's kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "e2e/app_process.hpp"
#include "e2e/main_road.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"

namespace kestrova::e2e {
namespace {

using desktop_test::run_program;
using test_support::wait_until;

// Another client takes the clipboard with this text and the session offers it to every client;
// and the clipboard as another client reads it.
struct ClipboardClient {
  bool (*copies)(const std::string& text);
  std::optional<std::string> (*reads)();
};

// Another Wayland client reads the selection. A read that meets a change of owner halfway may hang
// in mutter, so each one is cut short.
std::optional<std::string> wayland_reads() {
  return run_program(
      {"timeout", "5", "wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"});
}

// wl-copy leaves a child serving the text, which may take the selection after the parent ended.
bool wayland_copies(const std::string& text) {
  return run_program({"wl-copy"}, text) && wait_until([&] { return wayland_reads() == text; });
}

// xclip returns before mutter has taken the X11 selection (it asks the new owner for its types
// first): done once Wayland clients are offered the text too.
bool x11_copies(const std::string& text) {
  return run_program({"xclip", "-i", "-selection", "clipboard"}, text) &&
         wait_until([&] { return wayland_reads() == text; });
}

std::optional<std::string> x11_reads() {
  return run_program({"timeout", "5", "xclip", "-o", "-selection", "clipboard"});
}

struct Target {
  const char* name;
  const char* fixture;
  const char* gdk_backend;
  ClipboardClient clipboard;
};

// The target's name in the test's name.
void PrintTo(const Target& target, std::ostream* out) {
  *out << target.name;
}

const Target targets[] = {
    {"WaylandEntry", KESTROVA_WAYLAND_ENTRY_FIXTURE, "wayland", {wayland_copies, wayland_reads}},
    {"X11Entry", KESTROVA_ENTRY_FIXTURE, "x11", {x11_copies, x11_reads}},
};

// The session's display by its full path: the sandbox gives the program a runtime folder of its
// own, where a bare socket name would not be found.
std::string wayland_display_path() {
  const std::string display = std::getenv("WAYLAND_DISPLAY");
  if (display.starts_with('/')) return display;
  return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + display;
}

// The application's diagnostic log (it names the paste routes it chose), for failure messages.
std::string diagnostic_log(const Sandbox& sandbox) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(sandbox.root() / "data", error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().filename() == "kestrova.log")
      return test_support::read_bytes(it->path()).value_or("");
  }
  return "(no log)";
}

// A text entry of another program, started with the display backend given, speaking the entry
// fixture's line protocol.
class Entry {
 public:
  Entry(const Target& target, const Sandbox& sandbox)
      : process_({target.fixture},
                 sandbox.environment({}, {{"GDK_BACKEND", target.gdk_backend},
                                          {"WAYLAND_DISPLAY", wayland_display_path()}})) {}
  bool wait_ready() { return process_.started() && wait_line("ready"); }
  bool wait_for_text(const std::string& text) {
    return wait_line("text " + fixture::escaped(text.c_str()));
  }
  [[nodiscard]] std::string last_text() const {
    const auto& lines = process_.lines();
    const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
      return line.starts_with("text ");
    });
    return last == lines.rend() ? "(no text)" : fixture::unescaped(last->c_str() + 5);
  }

 private:
  bool wait_line(const std::string& wanted) {
    return pump_until([&] { return std::ranges::count(process_.lines(), wanted) > 0; });
  }
  AppProcess process_;
};

class WaylandMainRoadTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland session";
  }
};

TEST_P(WaylandMainRoadTest, SpeechEndsUpCleanedInTheFocusedEntryAndTheClipboardComesBack) {
  const Target& target = GetParam();

  // The seat's keyboard, as a real desktop has one: the headless seat has none of its own, no
  // window takes the focus without one, and the application's session lives only around a
  // dictation.
  platform::MutterRemoteDesktop users_keyboard;
  const auto attached = users_keyboard.start();
  ASSERT_TRUE(attached) << attached.error();

  Sandbox sandbox;
  RoadSpeech speech("hello from the gnome session", "Hello from the GNOME session.", sandbox);
  ASSERT_TRUE(speech.record_speech());

  AppProcess app({KESTROVA_E2E_APP},
                 sandbox.environment({}, {{"KESTROVA_E2E_API", speech.server().base_url()},
                                          {"OPENAI_API_KEY", "sk-wayland-road-test-key-0123456"},
                                          {"WAYLAND_DISPLAY", wayland_display_path()}}));
  ASSERT_TRUE(settings_page_started(app)) << diagnostic_log(sandbox);

  // The entry comes after the application: mutter gives the focus to the newest window.
  Entry entry(target, sandbox);
  ASSERT_TRUE(entry.wait_ready()) << "the entry never took the focus\n" << diagnostic_log(sandbox);
  const std::string before = "on the clipboard before";
  ASSERT_TRUE(target.clipboard.copies(before));

  std::string stopped;
  ASSERT_NO_FATAL_FAILURE(dictate_with_record_button(app, speech, stopped));

  EXPECT_TRUE(entry.wait_for_text(speech.cleaned())) << entry.last_text() << "\n"
                                                     << diagnostic_log(sandbox);
  expect_one_dictation_sent(speech.server());

  std::optional<std::string> clipboard;
  EXPECT_TRUE(wait_until([&] { return (clipboard = target.clipboard.reads()) == before; }))
      << clipboard.value_or("(nothing)");
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(Entries, WaylandMainRoadTest, ::testing::ValuesIn(targets),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace kestrova::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
