// The remote-desktop session's clipboard on the headless mutter that scripts/test starts: Wayland
// and X11 clients read what it sets, it reads what they set, it sees another client take the
// selection, and it says why when there is no text; all with no window of its own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "platform/linux/wayland_mutter_session.hpp"
#include "platform/linux/wayland_session.hpp"

namespace kestrova {
namespace {

using desktop_test::pump_until;
using desktop_test::run_program;

// Another client's view of the clipboard and another client taking it, as a Wayland client does
// and as an X11 client does through Xwayland.
struct OtherClient {
  const char* name;
  std::optional<std::string> (*reads)();
  bool (*copies)(const std::string&);
  friend void PrintTo(const OtherClient& client, std::ostream* out) { *out << client.name; }
};

const OtherClient wayland_client{
    "wayland", [] { return wayland_test::selection_seen_by_others(); },
    [](const std::string& text) { return wayland_test::another_client_copies(text); }};
const OtherClient x11_client{
    "x11", [] { return desktop_test::clipboard_seen_by_others(); },
    [](const std::string& text) { return mutter_test::another_x11_client_copies(text); }};

class MutterClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland session";
    // The session's keyboard is the seat's: the Wayland clients of the test need one.
    auto started = desktop_->start();
    ASSERT_TRUE(started) << started.error();
    auto opened = clipboard_.open();
    ASSERT_TRUE(opened) << opened.error();
  }
  void TearDown() override {
    // Taking the clipboard back ends any wl-copy or xclip still serving it.
    if (!IsSkipped()) (void)clipboard_.write_text("");
  }

  std::shared_ptr<platform::MutterRemoteDesktop> desktop_ =
      std::make_shared<platform::MutterRemoteDesktop>();
  platform::MutterRemoteDesktopClipboard clipboard_{desktop_};
};

std::string long_text() {
  // Far more than a pipe holds, so the text goes through in many writes.
  std::string text;
  for (int line = 0; text.size() < 1024 * 1024; ++line) {
    text += "line " + std::to_string(line) + " ünïcödé ✓\n";
  }
  return text;
}

struct TextCase {
  const char* name;
  std::string text;
  OtherClient client;
  friend void PrintTo(const TextCase& row, std::ostream* out) {
    *out << row.name << " through " << row.client.name;
  }
};

class MutterClipboardText : public MutterClipboard,
                            public ::testing::WithParamInterface<TextCase> {};

TEST_P(MutterClipboardText, OtherClientsReadWhatWeSet) {
  const auto& row = GetParam();
  ASSERT_TRUE(clipboard_.write_text(row.text));
  EXPECT_EQ(row.client.reads(), row.text);
  auto ours = clipboard_.read_text();
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(*ours, row.text);
}

TEST_P(MutterClipboardText, WeReadWhatAnotherClientSet) {
  const auto& row = GetParam();
  ASSERT_TRUE(row.client.copies(row.text));
  auto theirs = clipboard_.read_text();
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(*theirs, row.text);
}

std::vector<TextCase> text_cases() {
  std::vector<TextCase> rows;
  for (const auto& client : {wayland_client, x11_client}) {
    rows.push_back({"plain", "plain words", client});
    rows.push_back({"unicode", "Grüße — 日本語 😀", client});
    rows.push_back({"long", long_text(), client});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Texts, MutterClipboardText, ::testing::ValuesIn(text_cases()),
                         [](const ::testing::TestParamInfo<TextCase>& row) {
                           return std::string(row.param.name) + "_" + row.param.client.name;
                         });

class MutterClipboardOther : public MutterClipboard,
                             public ::testing::WithParamInterface<OtherClient> {};

TEST_P(MutterClipboardOther, SeesAnotherClientTakeTheSelectionAndTakesItBack) {
  const auto& client = GetParam();
  ASSERT_TRUE(clipboard_.write_text("ours"));
  ASSERT_TRUE(client.copies("theirs"));
  auto current = clipboard_.read_text();
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*current, "theirs");

  ASSERT_TRUE(clipboard_.write_text("ours again"));
  EXPECT_EQ(client.reads(), "ours again");
}

INSTANTIATE_TEST_SUITE_P(Clients, MutterClipboardOther,
                         ::testing::Values(wayland_client, x11_client),
                         [](const ::testing::TestParamInfo<OtherClient>& row) {
                           return std::string(row.param.name);
                         });

struct MissingTextCase {
  const char* name;
  std::vector<std::string> other_client;  // the command that leaves the selection so
  std::string input;
  const char* error;
  // Whether the command is an X11 client, whose copy reaches mutter a little after it ends.
  bool x11 = false;
  friend void PrintTo(const MissingTextCase& row, std::ostream* out) { *out << row.name; }
};

class MutterClipboardWithoutText : public MutterClipboard,
                                   public ::testing::WithParamInterface<MissingTextCase> {};

TEST_P(MutterClipboardWithoutText, SaysWhy) {
  const auto& row = GetParam();
  ASSERT_TRUE(clipboard_.write_text("about to be replaced"));
  ASSERT_TRUE(run_program(row.other_client, row.input)) << row.other_client.front();
  if (row.x11) {
    ASSERT_TRUE(pump_until([] {
      return wayland_test::selection_types_seen_by_others().value_or("").find("image/png") !=
             std::string::npos;
    }));
  }
  auto read = clipboard_.read_text();
  ASSERT_FALSE(read) << *read;
  EXPECT_EQ(read.error(), row.error);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, MutterClipboardWithoutText,
    ::testing::Values(
        MissingTextCase{"cleared", {"wl-copy", "--clear"}, "", "the clipboard is empty"},
        MissingTextCase{"image",
                        {"wl-copy", "--type", "image/png"},
                        "\x89PNG\r\n",
                        "the clipboard holds no text"},
        MissingTextCase{"x11_image",
                        {"xclip", "-i", "-selection", "clipboard", "-t", "image/png"},
                        "\x89PNG\r\n",
                        "the clipboard holds no text",
                        true}),
    [](const ::testing::TestParamInfo<MissingTextCase>& row) {
      return std::string(row.param.name);
    });

TEST_F(MutterClipboard, CallsFromSeveralThreadsTakeTurns) {
  constexpr std::size_t threads = 4;
  constexpr int rounds = 25;
  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (std::size_t index = 0; index < threads; ++index) {
    workers.emplace_back([&, index] {
      auto& failure = failures[index];
      for (int round = 0; round < rounds; ++round) {
        const auto text = "thread " + std::to_string(index) + " round " + std::to_string(round);
        if (auto written = clipboard_.write_text(text); !written) failure = written.error();
        auto read = clipboard_.read_text();
        if (!read) {
          failure = read.error();
        } else if (read->rfind("thread ", 0) != 0) {
          failure = "read back " + *read;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  auto last = clipboard_.read_text();
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(wayland_test::selection_seen_by_others(), *last);
}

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
  } read{&clipboard_, std::nullopt};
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

}  // namespace
}  // namespace kestrova
