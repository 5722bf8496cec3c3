// The engine's paste through the Wayland layers into a native Wayland entry of another program,
// timed from the paste starting to the text being in the entry: on mutter through its
// remote-desktop session (keyboard and clipboard), on sway through the virtual keyboard and the
// data-control clipboard. scripts/bench starts each compositor and runs this program on it, as the
// session's user; a benchmark whose compositor is not the one running skips.
//
// Goal, as under X11: median and worst at most the settle delay (20 ms) + 5 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "dictation/paste.hpp"
#include "latency_samples.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/protocol_keyboard.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
using bench_support::Samples;

bool session_is(benchmark::State& state, std::string_view compositor) {
  const char* running = std::getenv("KESTROVA_WAYLAND_SESSION");
  if (std::getenv("WAYLAND_DISPLAY") != nullptr && running != nullptr && running == compositor) {
    return true;
  }
  const std::string why = "no " + std::string(compositor) + " session (scripts/bench starts one)";
  state.SkipWithError(why.c_str());
  return false;
}

// The fixture's entry only grows (it takes no commands): each paste appends, and the entry's text
// after it is every text pasted so far.
void paste_rounds(benchmark::State& state, platform::Clipboard& clipboard,
                  platform::Keyboard& keyboard) {
  desktop_test::EntryWindow window;
  if (!window.wait_ready()) {
    state.SkipWithError("the entry window never took the focus");
    return;
  }
  // The engine's settle; the restore comes back sooner than the engine's so that the rounds do not
  // take minutes, and each round waits for it outside the timed span: every paste then starts
  // with our earlier text on the clipboard, as a paste shortly after another does.
  const dictation::PasteTimings timings{.settle = dictation::PasteTimings{}.settle,
                                        .restore_delay = std::chrono::milliseconds(250)};
  auto restores = std::make_shared<dictation::RestoreThreads>();
  dictation::PasteServices services{clipboard, keyboard, timings, restores};
  Samples samples;
  std::string entry;
  int round = 0;
  for (auto _ : state) {
    const std::string text = fmt::format("words {} ", ++round);
    entry += text;
    const auto started = Clock::now();
    if (auto pasted = dictation::paste_text(services, text); !pasted) {
      state.SkipWithError(("the paste failed: " + pasted.error()).c_str());
      break;
    }
    if (!window.wait_for_text(entry)) {
      const std::string error = "round " + std::to_string(round) + ": the entry holds \"" +
                                window.last_text().value_or("") + "\"";
      state.SkipWithError(error.c_str());
      break;
    }
    const auto took = Clock::now() - started;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.add(took);
    if (!desktop_test::pump_until([&] { return restores->running() == 0; })) {
      state.SkipWithError("the earlier clipboard never came back");
      break;
    }
  }
  // The restore threads use the clipboard: none may outlive it.
  (void)desktop_test::pump_until([&] { return restores->running() == 0; });
  samples.report(state);
}

void BM_MutterRemoteDesktopPaste(benchmark::State& state) {
  if (!session_is(state, "mutter")) return;
  auto desktop = std::make_shared<platform::MutterRemoteDesktop>();
  // As the application does at start-up: the session's keyboard is then the seat's, and the
  // entry window gets the focus.
  if (auto started = desktop->start(); !started) {
    state.SkipWithError(("no remote-desktop session: " + started.error()).c_str());
    return;
  }
  platform::MutterRemoteDesktopClipboard clipboard(desktop);
  platform::MutterRemoteDesktopKeyboard keyboard(desktop);
  paste_rounds(state, clipboard, keyboard);
}
BENCHMARK(BM_MutterRemoteDesktopPaste)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_WlrootsVirtualKeyboardPaste(benchmark::State& state) {
  if (!session_is(state, "sway")) return;
  // The headless seat has no keyboard: this one stands in for the user's, whose keymap the paste
  // keys take.
  auto keymap = platform::wayland::keymap_from_names({"us", ""});
  if (!keymap) {
    state.SkipWithError(keymap.error().c_str());
    return;
  }
  auto users_keyboard = platform::wayland::VirtualKeyboard::attach(keymap->get());
  if (!users_keyboard) {
    state.SkipWithError(("no keyboard for the seat: " + users_keyboard.error()).c_str());
    return;
  }
  platform::WaylandDataControlClipboard clipboard;
  platform::WaylandVirtualKeyboard keyboard;
  paste_rounds(state, clipboard, keyboard);
}
BENCHMARK(BM_WlrootsVirtualKeyboardPaste)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
