// The paste as the program makes it (routes chosen from what the session offers, the chord from
// what the desktop tells of the focus) into real terminal emulators on X11 and on sway. Each
// terminal runs a recorder of every byte its terminal receives: the dictated text arrives and no
// Control+V (0x16) does, which a shell would take as "insert the next key verbatim".

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dictation/paste.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/paste_chord.hpp"
#include "platform/linux/paste_routes_setup.hpp"

namespace kestrova {
namespace {

using desktop_test::pump_until;
using desktop_test::run_program;

bool on_wayland() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

struct TerminalCase {
  const char* name;
  // The program, then its arguments before the command it runs.
  std::vector<std::string> launcher;
  // Added to the environment: software rendering, the display backend.
  std::vector<std::string> x11_env;
  std::vector<std::string> wayland_env;
  const char* x11_class;  // as xdotool searches it
  const char* app_id;     // as sway names it (an Xwayland window by its class)
  bool accessible_role;   // VTE's terminal role, which the accessibility bus shows on X11
  bool on_x11 = true;
  friend void PrintTo(const TerminalCase& row, std::ostream* out) { *out << row.name; }
};

const TerminalCase terminal_cases[] = {
    {"xfce4_terminal",
     {"xfce4-terminal", "--disable-server", "-x"},
     {},
     {"GDK_BACKEND=wayland"},
     "Xfce4-terminal",
     "xfce4-terminal",
     true},
    {"gnome_terminal",
     {"gnome-terminal", "--wait", "--"},
     {},
     {"GDK_BACKEND=wayland"},
     "Gnome-terminal",
     "gnome-terminal-server",
     true},
    // On sway through Xwayland: Debian's konsole has no Wayland platform plugin without qtwayland5.
    {"konsole",
     {"konsole", "--nofork", "-e"},
     {"QT_QPA_PLATFORM=xcb"},
     {"QT_QPA_PLATFORM=xcb"},
     "konsole",
     "konsole",
     false},
    {"kitty",
     {"kitty"},
     {"LIBGL_ALWAYS_SOFTWARE=1", "KITTY_DISABLE_WAYLAND=1"},
     {"LIBGL_ALWAYS_SOFTWARE=1"},
     "kitty",
     "kitty",
     false},
    {"alacritty",
     {"alacritty", "-e"},
     {"LIBGL_ALWAYS_SOFTWARE=1", "WINIT_UNIX_BACKEND=x11"},
     {"LIBGL_ALWAYS_SOFTWARE=1"},
     "Alacritty",
     "Alacritty",
     false},
    {"foot", {"foot"}, {}, {}, nullptr, "foot", false, false},
};

// A terminal emulator running the recorder, started by the test and ended with it.
class RecordingTerminal {
 public:
  RecordingTerminal(const TerminalCase& terminal, const std::filesystem::path& record)
      : record_(record) {
    std::vector<std::string> args = terminal.launcher;
    args.push_back(KESTROVA_TTY_RECORDER);
    args.push_back(record.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    for (const auto& pair : on_wayland() ? terminal.wayland_env : terminal.x11_env) {
      const auto equals = pair.find('=');
      env = g_environ_setenv(env, pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(),
                             TRUE);
    }
    started_ = g_spawn_async(
        nullptr, argv.data(), env,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &pid_, nullptr);
    g_strfreev(env);
  }
  ~RecordingTerminal() {
    if (!started_) return;
    // The recorder's end closes the window too, for the terminals whose launcher only asked a
    // server for it.
    std::ifstream ready(record_.string() + ".ready");
    if (pid_t recorder = 0; ready >> recorder && recorder > 0) kill(recorder, SIGTERM);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }
  RecordingTerminal(const RecordingTerminal&) = delete;
  RecordingTerminal& operator=(const RecordingTerminal&) = delete;

  bool wait_recording() {
    return started_ &&
           pump_until([&] { return std::filesystem::exists(record_.string() + ".ready"); });
  }
  [[nodiscard]] std::string received() const {
    std::ifstream in(record_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path record_;
  bool started_ = false;
  GPid pid_ = 0;
};

// Gives the terminal's window the keyboard focus: on X11 (no window manager) set by hand, on sway
// asked of the compositor, which answers once the window is there.
bool focus_terminal(const TerminalCase& terminal) {
  if (on_wayland()) {
    auto focus = [&](const char* key) {
      return run_program(
                 {"swaymsg", std::string("[") + key + "=\"^" + terminal.app_id + "$\"] focus"})
          .has_value();
    };
    return pump_until([&] { return focus("app_id") || focus("class"); });
  }
  return run_program({"xdotool", "search", "--sync", "--onlyvisible", "--class",
                      std::string("^") + terminal.x11_class + "$", "windowfocus", "--sync"})
      .has_value();
}

class TerminalPaste : public ::testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!on_wayland() && !GetParam().on_x11) GTEST_SKIP() << "a Wayland-only terminal";
    const std::string program = GetParam().launcher.front();
    gchar* found = g_find_program_in_path(program.c_str());
    const bool installed = found != nullptr;
    g_free(found);
    ASSERT_TRUE(installed) << program << " is not installed";
    main_thread_ = std::make_unique<platform::GtkMainThread>();
    offers_ = platform::probe_session_offers();
    layers_ = std::make_unique<platform::PasteLayers>(
        platform::choose_paste_routes(offers_), offers_.wayland_session,
        platform::PasteLayers::Options{
            .main_thread = *main_thread_,
            .portal_tokens = {},
            .log = {},
            .accessible_terminal = [this] { return accessibility_.focused_is_terminal(); }});
    layers_->start_keyboard();
    folder_ = std::filesystem::temp_directory_path() /
              ("kestrova-terminal-" + std::to_string(getpid()) + "-" + GetParam().name);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (layers_) {
      EXPECT_TRUE(pump_until([&] { return restores_->running() == 0; }));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  dictation::PasteServices services() {
    return dictation::PasteServices{layers_->clipboard(), layers_->keyboard(),
                                    dictation::PasteTimings{}, restores_};
  }

  std::unique_ptr<platform::GtkMainThread> main_thread_;
  platform::SessionOffers offers_;
  platform::AtspiAccessibility accessibility_;
  std::unique_ptr<platform::PasteLayers> layers_;
  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
  std::filesystem::path folder_;
};

TEST_P(TerminalPaste, DictatedTextArrivesWithoutControlV) {
  const auto& terminal = GetParam();
  RecordingTerminal window(terminal, folder_ / "received");
  ASSERT_TRUE(window.wait_recording()) << terminal.name << " never ran the recorder";
  ASSERT_TRUE(focus_terminal(terminal)) << terminal.name << "'s window never took the focus";

  // VTE takes keys only once it has handled the focus, which its accessible object then shows
  // (the X focus moves before that): the role query both waits for it and is checked by it.
  if (terminal.accessible_role && !on_wayland()) {
    EXPECT_TRUE(pump_until([this] { return accessibility_.focused_is_terminal(); }))
        << terminal.name << " never showed a focused terminal on the accessibility bus";
  }

  // The desktop tells a terminal where the program will ask: the compositor's toplevel list on
  // sway, the X focus's class on X11, and VTE's accessible role.
  const auto focus = platform::learn_focus(offers_.wayland_session,
                                           [this] { return accessibility_.focused_is_terminal(); });
  EXPECT_EQ(platform::choose_paste_chord(focus), platform::PasteChord::control_shift_v);
  if (on_wayland()) {
    EXPECT_EQ(focus.toplevel_app_id, std::optional<std::string>(terminal.app_id));
  } else {
    EXPECT_TRUE(std::ranges::any_of(focus.x11_class, platform::names_terminal));
    if (terminal.accessible_role) {
      EXPECT_TRUE(focus.accessible_terminal);
    }
  }

  auto paste = services();
  const std::string text = "echo dictated into " + std::string(terminal.name);
  auto pasted = dictation::paste_text(paste, text);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(pump_until([&] { return window.received().find(text) != std::string::npos; }))
      << terminal.name << " received \"" << window.received() << "\"";
  EXPECT_EQ(window.received().find('\x16'), std::string::npos)
      << terminal.name << " received Control+V";
}

// Named after the session, so the X11 and the sway suites' tests have names of their own.
INSTANTIATE_TEST_SUITE_P(KESTROVA_TERMINAL_SESSION, TerminalPaste,
                         ::testing::ValuesIn(terminal_cases),
                         [](const ::testing::TestParamInfo<TerminalCase>& row) {
                           return std::string(row.param.name);
                         });

// An ordinary text entry on the same road still gets Control+V: Control+Shift+V would be another
// command in many programs.
TEST(KESTROVA_TERMINAL_SESSION, EntryStillGetsControlV) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  platform::GtkMainThread main_thread;
  platform::AtspiAccessibility accessibility;
  const auto offers = platform::probe_session_offers();
  platform::PasteLayers layers(
      platform::choose_paste_routes(offers), offers.wayland_session,
      platform::PasteLayers::Options{
          .main_thread = main_thread, .portal_tokens = {}, .log = {}, .accessible_terminal = [&] {
            return accessibility.focused_is_terminal();
          }});
  layers.start_keyboard();
  desktop_test::EntryWindow window;
  ASSERT_TRUE(window.wait_ready()) << "the entry window never took the focus";
  EXPECT_EQ(platform::choose_paste_chord(platform::learn_focus(
                offers.wayland_session, [&] { return accessibility.focused_is_terminal(); })),
            platform::PasteChord::control_v);
  auto restores = std::make_shared<dictation::RestoreThreads>();
  dictation::PasteServices paste{layers.clipboard(), layers.keyboard(), dictation::PasteTimings{},
                                 restores};
  auto pasted = dictation::paste_text(paste, "plain entry text");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(window.wait_for_text("plain entry text")) << window.last_text().value_or("");
  EXPECT_TRUE(pump_until([&] { return restores->running() == 0; }));
}

}  // namespace
}  // namespace kestrova
