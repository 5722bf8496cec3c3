// Work carried to the GTK main thread: direct on it, queued from elsewhere, dropped unrun when the
// loop never takes it. Also the keycode search behind the paste chord.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/xtest_keyboard.hpp"
#include "support/wait.hpp"

namespace kestrova::platform {
namespace {

// Iterates the default main context until the future is ready (or a generous deadline).
template <class T>
T pump_for(std::future<T>& result) {
  const auto until = std::chrono::steady_clock::now() + test_support::wait_limit;
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return result.get();
}

TEST(GtkMainThread, RunsDirectlyOnItsOwnThread) {
  GtkMainThread main_thread;
  auto answer = main_thread.call([] { return 42; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 42);
}

TEST(GtkMainThread, CarriesCallsFromOtherThreadsToTheLoop) {
  GtkMainThread main_thread;
  const auto main_id = std::this_thread::get_id();
  auto ran_on = std::async(std::launch::async, [&] {
    return main_thread.call([] { return std::this_thread::get_id(); });
  });
  auto answer = pump_for(ran_on);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, main_id);
}

// Work queued from another thread runs after whatever of the display's own events is waiting
// (GDK dispatches those at the default priority), even when the event came later: an application
// asking for our clipboard is answered before the work posted right after the paste.
TEST(GtkMainThread, QueuedWorkRunsAfterTheDisplaysWaitingEvents) {
  GtkMainThread main_thread;
  std::vector<std::string> order;
  auto queued = std::async(std::launch::async, [&] {
    return main_thread.call([&] { order.push_back("queued work"); });
  });
  // Until the job waits in the loop.
  ASSERT_TRUE(test_support::wait_until([] { return g_main_context_pending(nullptr); }));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back("display event");
        return G_SOURCE_REMOVE;
      },
      &order, nullptr);
  auto answer = pump_for(queued);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(order, (std::vector<std::string>{"display event", "queued work"}));
}

TEST(GtkMainThread, DropsAJobTheLoopNeverTook) {
  GtkMainThread main_thread;
  std::atomic<bool> ran{false};
  auto answer = std::async(std::launch::async, [&] {
                  return main_thread.call([&] { ran = true; }, std::chrono::milliseconds(100));
                }).get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the GTK main loop did not take the request");
  // The loop running later must not run the job: its caller is gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}

TEST(KeycodeSearch, PrefersTheActiveGroup) {
  // Keycode 55 is "v" in group 0 (us), keycode 60 in group 1 (dvorak); group 2 has no "v".
  auto symbol_at = [](int keycode, int group) -> std::uint64_t {
    if (group == 0 && keycode == 55) return 'v';
    if (group == 1 && keycode == 60) return 'v';
    return 0;
  };
  struct Row {
    const char* name;
    std::uint64_t wanted;
    int group;
    int groups;
    std::optional<std::uint8_t> expected;
  } rows[] = {
      {"in the active group", 'v', 1, 3, 60},
      {"in the only group", 'v', 0, 1, 55},
      {"not in the active group: the first other that has it", 'v', 2, 3, 55},
      {"in no group", 'x', 0, 3, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(find_keycode(row.wanted, row.group, row.groups, 8, 255, symbol_at), row.expected)
        << row.name;
  }
}

// On X11 the keys go wherever the focus is, as they always did (our own settings window
// included); on a Wayland session they go only to another program's X11 window.
TEST(XTestFocus, TheKeysGoOnlyWhereTheyPasteIntoAnotherProgram) {
  struct Row {
    const char* name = nullptr;
    XFocus focus = XFocus::none;
    bool wayland_session = false;
    std::optional<std::string> refusal;
  } rows[] = {
      {"X11, no window", XFocus::none, false, std::nullopt},
      {"X11, another program", XFocus::other_program, false, std::nullopt},
      {"X11, our own window", XFocus::own_window, false, std::nullopt},
      {"Wayland, no X window", XFocus::none, true, no_x11_focus_sentence},
      {"Wayland, another program's X window", XFocus::other_program, true, std::nullopt},
      {"Wayland, our own window", XFocus::own_window, true, own_window_focus_sentence},
  };
  for (const auto& row : rows) {
    const auto allowed = keys_may_go_to(row.focus, row.wayland_session);
    EXPECT_EQ(allowed ? std::nullopt : std::optional<std::string>(allowed.error()), row.refusal)
        << row.name;
  }
}

}  // namespace
}  // namespace kestrova::platform
