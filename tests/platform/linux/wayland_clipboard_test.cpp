// The data-control clipboard on the headless sway that scripts/test starts: other clients read
// what it sets, it reads what they set, and it sees another client take the selection, all with
// no window and no keyboard focus.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland_session.hpp"

namespace kestrova {
namespace {

using desktop_test::FixtureProgram;
using desktop_test::run_program;
using wayland_test::another_client_copies;
using wayland_test::selection_seen_by_others;

class WaylandClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland session";
    auto opened = clipboard_.open();
    ASSERT_TRUE(opened) << opened.error();
  }

  platform::WaylandDataControlClipboard clipboard_;
};

std::string long_text() {
  // Far more than a pipe holds, so the text goes out over many turns of the connection.
  std::string text;
  for (int line = 0; text.size() < 1024 * 1024; ++line) {
    text += "line " + std::to_string(line) + " ünïcödé ✓\n";
  }
  return text;
}

struct TextCase {
  const char* name;
  std::string text;
  friend void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }
};

class WaylandClipboardText : public WaylandClipboard,
                             public ::testing::WithParamInterface<TextCase> {};

TEST_P(WaylandClipboardText, OtherClientsReadWhatWeSet) {
  const auto& text = GetParam().text;
  ASSERT_TRUE(clipboard_.write_text(text));
  EXPECT_EQ(selection_seen_by_others(), text);
  auto ours = clipboard_.read_text();
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(*ours, text);
}

TEST_P(WaylandClipboardText, WeReadWhatAnotherClientSet) {
  const auto& text = GetParam().text;
  ASSERT_TRUE(another_client_copies(text));
  auto theirs = clipboard_.read_text();
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(*theirs, text);
}

INSTANTIATE_TEST_SUITE_P(Texts, WaylandClipboardText,
                         ::testing::Values(TextCase{"plain", "plain words"},
                                           TextCase{"unicode", "Grüße — 日本語 😀"},
                                           TextCase{"long", long_text()}),
                         [](const ::testing::TestParamInfo<TextCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(WaylandClipboard, SeesAnotherClientTakeTheSelectionAndTakesItBack) {
  ASSERT_TRUE(clipboard_.write_text("ours"));
  ASSERT_TRUE(another_client_copies("theirs"));
  auto current = clipboard_.read_text();
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*current, "theirs");

  ASSERT_TRUE(clipboard_.write_text("ours again"));
  EXPECT_EQ(selection_seen_by_others(), "ours again");
}

struct MissingTextCase {
  const char* name;
  std::vector<std::string> other_client;  // the command that leaves the selection so
  std::string input;
  const char* error;
  friend void PrintTo(const MissingTextCase& row, std::ostream* out) { *out << row.name; }
};

class WaylandClipboardWithoutText : public WaylandClipboard,
                                    public ::testing::WithParamInterface<MissingTextCase> {};

TEST_P(WaylandClipboardWithoutText, SaysWhy) {
  const auto& row = GetParam();
  ASSERT_TRUE(clipboard_.write_text("about to be replaced"));
  ASSERT_TRUE(run_program(row.other_client, row.input)) << row.other_client.front();
  auto read = clipboard_.read_text();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), row.error);
}

INSTANTIATE_TEST_SUITE_P(Selections, WaylandClipboardWithoutText,
                         ::testing::Values(MissingTextCase{"cleared",
                                                           {"wl-copy", "--clear"},
                                                           "",
                                                           "the clipboard is empty"},
                                           MissingTextCase{"image",
                                                           {"wl-copy", "--type", "image/png"},
                                                           "\x89PNG\r\n",
                                                           "the clipboard holds no text"}),
                         [](const ::testing::TestParamInfo<MissingTextCase>& row) {
                           return std::string(row.param.name);
                         });

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Unbounded, the silent owner holds the read for good, the trickle for 4 s a byte, and the
// flood's 1 GiB would all be kept; a password is read as no text at all.
TEST_F(WaylandClipboard, ReadsOfAStallingTricklingFloodingOrSecretOwnerEndInTimeAndSize) {
  struct Case {
    const char* mode;
    std::string answer;  // the text read, or the error
    bool stalls;         // the read waits out its whole time
  };
  const Case cases[] = {
      {"silent", "the program that owns the clipboard did not answer in time", true},
      {"trickle", "the program that owns the clipboard did not answer in time", true},
      {"huge", "the clipboard holds more text than 16 MiB", false},
      {"secret", std::string(platform::clipboard_secret_error), false},
      {"plain", "plain earlier text", false},
  };
  // Room for a loaded machine, well short of what an unbounded read takes.
  constexpr auto slack = std::chrono::milliseconds(2500);
  constexpr long memory_bound_kib = 256 * 1024;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.mode);
    FixtureProgram owner({KESTROVA_CLIPBOARD_OWNER, row.mode});
    ASSERT_TRUE(owner.wait_ready());
    int ticks = 0;
    GSource* timer = g_timeout_source_new(10);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return G_SOURCE_CONTINUE;
        },
        &ticks, nullptr);
    g_source_attach(timer, nullptr);
    const long resident_before = resident_kib();
    // As in a paste: on the thread of the main loop, inside its turn.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    const auto started = std::chrono::steady_clock::now();
    auto read = clipboard_.read_text();
    const auto took = std::chrono::steady_clock::now() - started;
    g_main_context_release(nullptr);
    g_source_destroy(timer);
    g_source_unref(timer);

    EXPECT_EQ(read ? *read : read.error(), row.answer);
    EXPECT_LT(took, platform::clipboard_read_limit + slack);
    if (row.stalls) {
      EXPECT_GE(ticks, 5) << "the main loop stood still during the read";
    }
    EXPECT_LT(resident_kib() - resident_before, memory_bound_kib);
    ASSERT_TRUE(clipboard_.write_text("taken back"));
  }
}

TEST_F(WaylandClipboard, CallsFromSeveralThreadsTakeTurns) {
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
  EXPECT_EQ(selection_seen_by_others(), *last);
}

}  // namespace
}  // namespace kestrova
