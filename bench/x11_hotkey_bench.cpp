// The dictation shortcut on X11: the chord's key pressed through XTest (Ctrl and Win held) to the
// Pressed edge taken from the channel, as the hold-to-talk coordinator takes it, through the grab
// on the root window and the edge filter. 50 holds; median and worst.
//
// Goal: median and worst under 5 ms.

#include <benchmark/benchmark.h>

#include <chrono>

#include "dictation/hotkey_edges.hpp"
#include "latency_samples.hpp"
#include "platform/linux/x11_hotkey_grab.hpp"
#include "support/x11_keys.hpp"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
using test_support::X11Keys;

void ChordPressToPressedEdge(benchmark::State& state) {
  X11Keys keys;
  if (!keys.ok()) {
    state.SkipWithError("no X display");
    return;
  }
  keys.auto_repeat(true);
  auto [sender, receiver] = dictation::make_fn_edge_channel();
  auto filter = std::make_shared<dictation::HotkeyEdgeFilter>(std::move(sender));
  auto route = platform::start_x11_hotkey_grab(
      platform::Chord{.modifiers = platform::chord_ctrl | platform::chord_win, .key = "Space"},
      dictation::hotkey_edge_callback(filter));
  if (!route) {
    state.SkipWithError(route.error().c_str());
    return;
  }
  keys.press(test_support::x_control_l);
  keys.press(test_support::x_super_l);
  bench_support::Samples samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    keys.press(test_support::x_space);
    const auto edge = receiver.receive();
    samples.add(Clock::now() - start);
    keys.release(test_support::x_space);
    if (edge != dictation::FnEdge::Pressed || receiver.receive() != dictation::FnEdge::Released) {
      state.SkipWithError("the hold did not give one press and one release");
      break;
    }
  }
  keys.release(test_support::x_super_l);
  keys.release(test_support::x_control_l);
  samples.report(state);
}
BENCHMARK(ChordPressToPressedEdge)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
