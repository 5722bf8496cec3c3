// The engine's paste through the real clipboard and XTest into another program's text entry,
// under the X server the test scripts start.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dictation/paste.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/main_loop_probes.hpp"
#include "platform/linux/xtest_keyboard.hpp"
#include "support/scoped_env.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would hide the project's Status type

namespace kestrova {
namespace {

using desktop_test::another_client_copies;
using desktop_test::clipboard_seen_by_others;
using desktop_test::EntryWindow;
using desktop_test::FixtureProgram;
using desktop_test::LoopTicks;
using desktop_test::pump_until;
using desktop_test::resident_kib;

struct PasteCase {
  const char* name;
  const char* layout;  // what setxkbmap sets for the test
  friend void PrintTo(const PasteCase& row, std::ostream* out) { *out << row.layout; }
};

class DesktopPaste : public ::testing::TestWithParam<PasteCase> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(desktop_test::run_program({"setxkbmap", GetParam().layout}))
        << "setxkbmap " << GetParam().layout;
    main_thread_ = std::make_unique<platform::GtkMainThread>();
    clipboard_ = std::make_unique<platform::GtkClipboard>(*main_thread_);
    ASSERT_TRUE(window_.wait_ready()) << "the entry window never took the focus";
  }
  void TearDown() override {
    // A restore still waiting would outlive the clipboard it writes to.
    EXPECT_TRUE(wait_restores_done());
    // Taking the clipboard back ends any xclip still serving it.
    if (clipboard_) (void)clipboard_->write_text("");
    (void)desktop_test::run_program({"setxkbmap", "us"});
  }

  // The engine's own timings: a shorter restore delay could put the earlier text back before
  // the entry fetched ours.
  dictation::PasteServices services() {
    return dictation::PasteServices{*clipboard_, keyboard_, dictation::PasteTimings{}, restores_};
  }
  bool wait_restores_done() {
    return pump_until([&] { return restores_->running() == 0; });
  }

  std::unique_ptr<platform::GtkMainThread> main_thread_;
  std::unique_ptr<platform::GtkClipboard> clipboard_;
  platform::XTestKeyboard keyboard_;
  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
  EntryWindow window_;
};

TEST_P(DesktopPaste, TextReachesTheEntryAndTheEarlierClipboardComesBack) {
  ASSERT_TRUE(another_client_copies("earlier clipboard"));
  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "Hello from Kestrova"));

  EXPECT_TRUE(window_.wait_for_text("Hello from Kestrova")) << window_.last_text().value_or("");
  ASSERT_TRUE(wait_restores_done());
  EXPECT_EQ(clipboard_seen_by_others(), "earlier clipboard");
}

TEST_P(DesktopPaste, AnotherClientsCopyIsNotOverwritten) {
  ASSERT_TRUE(another_client_copies("earlier clipboard"));
  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "dictated words"));
  ASSERT_TRUE(window_.wait_for_text("dictated words"));
  ASSERT_TRUE(another_client_copies("copied meanwhile"));
  ASSERT_EQ(restores_->running(), 1u) << "the copy must land before the restore runs";
  ASSERT_TRUE(wait_restores_done());
  EXPECT_EQ(clipboard_seen_by_others(), "copied meanwhile");
}

TEST_P(DesktopPaste, WithoutEarlierTextThePastedTextStays) {
  // Another program offers an image and no text. Its serving copy takes the clipboard after the
  // program itself has ended, so the clipboard is asked until the image is there.
  ASSERT_TRUE(desktop_test::run_program(
      {"xclip", "-i", "-selection", "clipboard", "-t", "image/png"}, "\x89PNG"));
  Result<std::string> read;
  EXPECT_TRUE(pump_until([&] {
    read = clipboard_->read_text();
    return !read && read.error() == "the clipboard holds no text";
  })) << (read ? "text: " + *read : read.error());

  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "over an image"));
  ASSERT_TRUE(window_.wait_for_text("over an image"));
  EXPECT_EQ(restores_->running(), 0u);
  // The pasted text stays offered to other programs after the paste.
  EXPECT_EQ(clipboard_seen_by_others(), "over an image");
}

// One keyboard object for the whole run, as in the application: its kept connection must follow
// the layout the user switches to between two pastes.
TEST_P(DesktopPaste, AKeptKeyboardFollowsALayoutChange) {
  ASSERT_TRUE(desktop_test::run_program({"setxkbmap", "us"}));
  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "under us"));
  ASSERT_TRUE(window_.wait_for_text("under us")) << window_.last_text().value_or("");
  ASSERT_TRUE(window_.set_text("", 0));

  ASSERT_TRUE(desktop_test::run_program({"setxkbmap", GetParam().layout}));
  ASSERT_TRUE(dictation::paste_text(paste, "after the switch"));
  EXPECT_TRUE(window_.wait_for_text("after the switch")) << window_.last_text().value_or("");
}

INSTANTIATE_TEST_SUITE_P(Layouts, DesktopPaste,
                         ::testing::Values(PasteCase{"us", "us"}, PasteCase{"dvorak", "dvorak"},
                                           PasteCase{"azerty", "fr"},
                                           // No "v" in the active group: the key of the next one.
                                           PasteCase{"cyrillic", "ru,us"}),
                         [](const ::testing::TestParamInfo<PasteCase>& row) {
                           return std::string(row.param.name);
                         });

// The earlier clipboard comes from the tests' own owner program, which answers as its mode says.
class ClipboardOwnerPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    main_thread_ = std::make_unique<platform::GtkMainThread>();
    clipboard_ = std::make_unique<platform::GtkClipboard>(*main_thread_);
    ASSERT_TRUE(window_.wait_ready()) << "the entry window never took the focus";
  }
  void TearDown() override {
    EXPECT_TRUE(pump_until([&] { return restores_->running() == 0; }));
    if (clipboard_) (void)clipboard_->write_text("");
  }
  dictation::PasteServices services() {
    return dictation::PasteServices{*clipboard_, keyboard_, dictation::PasteTimings{}, restores_};
  }
  static std::vector<std::string> owner(const char* mode) {
    return {KESTROVA_CLIPBOARD_OWNER, mode};
  }

  std::unique_ptr<platform::GtkMainThread> main_thread_;
  std::unique_ptr<platform::GtkClipboard> clipboard_;
  platform::XTestKeyboard keyboard_;
  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
  EntryWindow window_;
};

// Unbounded, these reads take 4 s for the trickle's first byte and minutes for the others (GTK's
// own time-outs), and the flood's 1 GiB stays in memory.
TEST_F(ClipboardOwnerPaste, AStallingTricklingFloodingOrVanishingOwnerHoldsNeitherPasteNorLoop) {
  // Room for XTest and a loaded machine, well short of what an unbounded read takes.
  constexpr auto slack = std::chrono::milliseconds(2500);
  // Far below the flood, above what a read within its size limit may leave behind.
  constexpr long memory_bound_kib = 256 * 1024;
  struct Case {
    const char* mode;
    bool stalls;  // the read waits out its whole time; the flood reaches the size limit first
  };
  const Case cases[] = {{"silent", true}, {"trickle", true}, {"huge", false}, {"vanish", true}};
  for (const auto& [mode, stalls] : cases) {
    SCOPED_TRACE(mode);
    FixtureProgram earlier(owner(mode));
    ASSERT_TRUE(earlier.wait_ready());
    const std::string text = std::string("past the ") + mode + " owner";
    const long resident_before = resident_kib();
    LoopTicks ticks;
    auto paste = services();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(dictation::paste_text(paste, text));
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT(took, platform::clipboard_read_limit + dictation::PasteTimings{}.settle + slack);
    if (stalls) {
      EXPECT_GE(ticks.ticks(), 5) << "the main loop stood still during the read";
    }
    EXPECT_LT(resident_kib() - resident_before, memory_bound_kib);
    EXPECT_TRUE(window_.wait_for_text(text)) << window_.last_text().value_or("");
    EXPECT_EQ(restores_->running(), 0u) << "a clipboard that was never read came to be saved";
    ASSERT_TRUE(window_.set_text("", 0));
  }
}

// A password manager's clipboard is pasted over and never put back; a plain one comes back.
TEST_F(ClipboardOwnerPaste, ASecretClipboardIsNeverRestoredAPlainOneIs) {
  struct Case {
    const char* mode;
    const char* pasted;
    const char* afterwards;  // what the clipboard holds once the restore is over
  };
  const Case cases[] = {
      {"secret", "over a password", "over a password"},
      {"plain", "over plain text", "plain earlier text"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.mode);
    FixtureProgram earlier(owner(row.mode));
    ASSERT_TRUE(earlier.wait_ready());
    auto paste = services();
    ASSERT_TRUE(dictation::paste_text(paste, row.pasted));
    EXPECT_TRUE(window_.wait_for_text(row.pasted)) << window_.last_text().value_or("");
    ASSERT_TRUE(pump_until([&] { return restores_->running() == 0; }));
    EXPECT_EQ(clipboard_seen_by_others(), row.afterwards);
    ASSERT_TRUE(window_.set_text("", 0));
  }
}

// Quitting after a restore: the clipboard manager is asked to keep the user's text, which then
// outlives us.
TEST_F(ClipboardOwnerPaste, AtTheEndTheRestoredTextGoesToTheClipboardManager) {
  FixtureProgram manager(owner("keeper"));
  ASSERT_TRUE(manager.wait_ready());
  ASSERT_TRUE(another_client_copies("kept past the end"));
  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "dictated before quitting"));
  ASSERT_TRUE(window_.wait_for_text("dictated before quitting"));
  ASSERT_TRUE(pump_until([&] { return restores_->running() == 0; }));

  clipboard_->hand_over_at_exit();
  EXPECT_TRUE(manager.wait_for_line("kept kept past the end"));
  EXPECT_EQ(clipboard_seen_by_others(), "kept past the end");
}

// An X server of the test's own, which it can stop and start again under the same name.
// What the paste's follow-up work waits for: our text counts as read once another program fetched
// it or can no longer fetch it, and never through our own reads.
TEST(GtkClipboardRead, AnotherProgramsFetchOrCopyOrOurOverwriteEndsTheWait) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
  platform::GtkMainThread main_thread;
  platform::GtkClipboard clipboard(main_thread);
  struct Case {
    const char* name;
    std::function<bool()> release;
  };
  const Case cases[] = {
      {"another program fetches it", [] { return clipboard_seen_by_others() == "ours"; }},
      {"another program copies over it", [] { return another_client_copies("theirs"); }},
      {"we write over it", [&] { return clipboard.write_text("newer").has_value(); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(clipboard.write_text("ours"));
    auto read = std::make_shared<std::atomic<bool>>(false);
    clipboard.when_text_read([read] { *read = true; });
    auto own = clipboard.read_text();
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "ours");
    EXPECT_FALSE(*read) << "our own read counted";
    ASSERT_TRUE(row.release());
    EXPECT_TRUE(pump_until([&] { return read->load(); }));
  }
  (void)clipboard.write_text("");
}

class OwnXServer {
 public:
  OwnXServer() {
    // A free display number, as the server reports it.
    if (auto number = start({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten",
                             "tcp", "-noreset"}))
      name_ = ":" + *number;
  }
  ~OwnXServer() { stop(); }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  bool restart() {
    return start({"Xvfb", name_, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"})
        .has_value();
  }
  // Whether the server holds the key down, asked on a connection of the test's own.
  [[nodiscard]] bool key_down(KeySym symbol) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XCloseDisplay(display);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

 private:
  // Starts the server; the display number it announced (or was given), once it takes clients.
  std::optional<std::string> start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // With -displayfd the server writes the number it took and a line break; a server given its
    // name writes nothing.
    const bool announces = name_.empty();
    gint out_fd = -1;
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, nullptr, announces ? &out_fd : nullptr, nullptr, nullptr))
      return std::nullopt;
    std::string number = announces ? "" : name_.substr(1);
    if (announces) {
      char ch = 0;
      while (read(out_fd, &ch, 1) == 1 && ch != '\n') number += ch;
      close(out_fd);
    }
    const std::string display = ":" + number;
    const bool up = test_support::wait_until([&] {
      Display* opened = XOpenDisplay(display.c_str());
      if (opened != nullptr) XCloseDisplay(opened);
      return opened != nullptr;
    });
    if (!up) return std::nullopt;
    return number;
  }

  GPid pid_ = 0;
  std::string name_;
};

// The sockets this process holds open.
std::size_t open_sockets() {
  std::size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  while (dirent* entry = readdir(folder)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string_view(target).starts_with("socket:"))
      ++count;
  }
  closedir(folder);
  return count;
}

Status press_and_release_control(platform::Keyboard& keyboard) {
  KESTROVA_TRY(session, keyboard.create_session());
  KESTROVA_TRY_STATUS(session->press(platform::PasteKey::modifier));
  return session->release(platform::PasteKey::modifier);
}

// Where the X focus is put for a case: nowhere, on a window of this process (a GTK toplevel, as
// the program's windows are, or a plain window inside it), or on another program's entry.
enum class FocusOn { nothing, own_toplevel, inside_own_toplevel, another_program };

struct FocusCase {
  const char* name;
  FocusOn focus;
  bool wayland_session;
  const char* refusal;  // the sentence of the press of the modifier, or none
  // NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
  friend void PrintTo(const FocusCase& row, std::ostream* out) { *out << row.name; }
};

class XTestFocus : public ::testing::TestWithParam<FocusCase> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(entry_.wait_ready()) << "the entry window never took the focus";
    own_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(own_), 200, 100);
    gtk_widget_show(own_);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(own_); }));
    display_ = gdk_x11_get_default_xdisplay();
    const Window toplevel = GDK_WINDOW_XID(gtk_widget_get_window(own_));
    inner_ = XCreateSimpleWindow(display_, toplevel, 10, 10, 50, 50, 0, 0, 0);
    XMapWindow(display_, inner_);
    XSync(display_, False);
  }
  void TearDown() override {
    if (inner_ != 0) XDestroyWindow(display_, inner_);
    if (own_ != nullptr) gtk_widget_destroy(own_);
  }

  // The window the case puts the focus on; none when it cannot be told.
  std::optional<Window> target(FocusOn focus) {
    switch (focus) {
      case FocusOn::nothing:
        return None;
      case FocusOn::own_toplevel:
        return GDK_WINDOW_XID(gtk_widget_get_window(own_));
      case FocusOn::inside_own_toplevel:
        return inner_;
      case FocusOn::another_program:
        if (auto entry = entry_.x_window()) return static_cast<Window>(*entry);
        return std::nullopt;
    }
    return std::nullopt;
  }
  bool focus_is(Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window;
  }

  EntryWindow entry_;
  GtkWidget* own_ = nullptr;
  Display* display_ = nullptr;
  Window inner_ = 0;
};

TEST_P(XTestFocus, ThePressOfTheModifierGoesOrSaysWhereTheKeysWouldGo) {
  const auto& row = GetParam();
  const auto target_window = target(row.focus);
  ASSERT_TRUE(target_window) << "the entry named no X window";
  const Window window = target_window.value_or(None);
  XSetInputFocus(display_, window, RevertToNone, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(focus_is(window));

  platform::XTestKeyboard keyboard(
      platform::XTestKeyboard::Options{.wayland_session = row.wayland_session});
  auto session = keyboard.create_session();
  ASSERT_TRUE(session) << session.error();
  auto pressed = (*session)->press(platform::PasteKey::modifier);
  if (row.refusal == nullptr) {
    EXPECT_TRUE(pressed) << pressed.error();
    EXPECT_TRUE((*session)->release(platform::PasteKey::modifier));
  } else {
    ASSERT_FALSE(pressed) << "the keys went to the focus";
    EXPECT_EQ(pressed.error(), row.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Focus, XTestFocus,
    ::testing::Values(
        // On X11 the keys go to our own window as they always did (a field of the settings).
        FocusCase{"x11_own_window", FocusOn::own_toplevel, false, nullptr},
        FocusCase{"wayland_another_program", FocusOn::another_program, true, nullptr},
        FocusCase{"wayland_own_window", FocusOn::own_toplevel, true,
                  platform::own_window_focus_sentence},
        FocusCase{"wayland_inside_own_window", FocusOn::inside_own_toplevel, true,
                  platform::own_window_focus_sentence},
        FocusCase{"wayland_nothing", FocusOn::nothing, true, platform::no_x11_focus_sentence}),
    [](const ::testing::TestParamInfo<FocusCase>& row) { return std::string(row.param.name); });

TEST(XTestConnection, KeptBetweenPastesAndMadeAfreshWhenTheServerComesBack) {
  OwnXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const test_support::ScopedEnv display("DISPLAY", server.name());
  platform::XTestKeyboard keyboard;
  const std::size_t sockets = open_sockets();
  for (int paste = 0; paste < 3; ++paste) {
    const Status keys = press_and_release_control(keyboard);
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(open_sockets(), sockets + 1) << "one connection, kept after paste " << paste;
  }

  server.stop();
  EXPECT_FALSE(keyboard.create_session()) << "no X server: no keyboard object";
  ASSERT_TRUE(server.restart());
  auto session = keyboard.create_session();
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE((*session)->press(platform::PasteKey::modifier));
  EXPECT_TRUE(test_support::wait_until([&] { return server.key_down(XK_Control_L); }))
      << "the key reached the new server";
  ASSERT_TRUE((*session)->release(platform::PasteKey::modifier));
  EXPECT_TRUE(test_support::wait_until([&] { return !server.key_down(XK_Control_L); }));
  session->reset();
  EXPECT_EQ(open_sockets(), sockets + 1) << "the dropped connection was closed";
}

}  // namespace
}  // namespace kestrova
