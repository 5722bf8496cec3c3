// The dictation shortcut on KDE: the chord's last key pressed through kwin's fake input on a
// headless kwin of the program's own, to the route's pressed edge (KDE's global shortcut service
// inside kwin, its signal on the session bus, the route's thread). scripts/bench runs it as the
// Wayland session's user.
//
// Goal: median and worst under 10 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "latency_samples.hpp"
#include "platform/hotkey.hpp"
#include "platform/linux/kde_global_shortcuts.hpp"
#include "platform/linux/kwin_fake_input_keys.hpp"
#include "platform/linux/kwin_session.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

// The edges as they come, on the route's thread; the bench waits for the next of a kind.
class EdgeWatch {
 public:
  platform::HotkeyEdgeCallback callback() {
    return [this](bool pressed) {
      const std::lock_guard lock(mutex_);
      (pressed ? presses_ : releases_) += 1;
      if (pressed && !first_press_) first_press_ = Clock::now();
      changed_.notify_all();
    };
  }
  // Forgets the earlier edges' times: the next press is timed.
  void arm() {
    const std::lock_guard lock(mutex_);
    first_press_.reset();
  }
  std::optional<Clock::time_point> wait_press() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, test_support::wait_limit, [&] { return first_press_.has_value(); });
    return first_press_;
  }
  bool wait_releases(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test_support::wait_limit, [&] { return releases_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int presses_ = 0;
  int releases_ = 0;
  std::optional<Clock::time_point> first_press_;
};

void BM_KdeGlobalShortcutPressed(benchmark::State& state) {
  desktop_test::KwinSession kwin(KESTROVA_PACKAGED_ENTRY, "us", "");
  if (!kwin.ready()) {
    state.SkipWithError(("kwin did not start: " + kwin.output()).c_str());
    return;
  }
  test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", kwin.bus_address());
  auto keys = desktop_test::FakeInputKeys::connect();
  if (!keys) {
    state.SkipWithError(keys.error().c_str());
    return;
  }
  EdgeWatch edges;
  auto route = platform::start_kde_global_shortcuts(
      {platform::chord_ctrl | platform::chord_win, "Space"}, edges.callback());
  if (!route) {
    state.SkipWithError(route.error().c_str());
    return;
  }
  bench_support::Samples samples;
  int holds = 0;
  for (auto _ : state) {
    // The modifiers are down before the clock starts: the chord is complete with its last key.
    if (!keys->press(KEY_LEFTCTRL) || !keys->press(KEY_LEFTMETA)) {
      state.SkipWithError("kwin did not take the modifiers");
      break;
    }
    edges.arm();
    const auto pressed = Clock::now();
    keys->send_press(KEY_SPACE);
    const auto edge = edges.wait_press();
    if (!edge) {
      state.SkipWithError("no pressed edge came");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*edge - pressed).count());
    samples.add(*edge - pressed);
    if (!keys->release(KEY_SPACE) || !keys->release(KEY_LEFTMETA) || !keys->release(KEY_LEFTCTRL) ||
        !edges.wait_releases(++holds)) {
      state.SkipWithError("the hold did not end");
      break;
    }
  }
  samples.report(state);
}
BENCHMARK(BM_KdeGlobalShortcutPressed)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
