// The desktop layers under the X server: a paste through the real clipboard and XTest, timed from
// the paste starting on the main thread to the text being in another program's entry, and the
// caret query over the accessibility bus against a live application.
//
// Goals: paste median and worst at most the settle delay (20 ms) + 5 ms; caret query median
// under 2 ms, its worst bounded by the query budget (250 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dictation/paste.hpp"
#include "latency_samples.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/xtest_keyboard.hpp"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
using bench_support::Samples;

bool desktop_ready(benchmark::State& state, desktop_test::EntryWindow& window) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no X display");
    return false;
  }
  if (!window.wait_ready()) {
    state.SkipWithError("the entry window never took the focus");
    return false;
  }
  return true;
}

void BM_PasteIntoEntry(benchmark::State& state) {
  desktop_test::EntryWindow window;
  if (!desktop_ready(state, window)) return;
  platform::GtkMainThread main_thread;
  platform::GtkClipboard clipboard(main_thread);
  platform::XTestKeyboard keyboard;
  dictation::PasteServices services{clipboard, keyboard, {}, nullptr};
  Samples samples;
  int round = 0;
  for (auto _ : state) {
    const std::string text = "pasted words " + std::to_string(++round);
    if (!window.set_text("", 0)) {
      state.SkipWithError("the entry could not be cleared");
      return;
    }
    // An empty clipboard leaves nothing to restore, so no restore can race the next paste.
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    const auto started = Clock::now();
    if (!dictation::paste_text(services, text)) {
      state.SkipWithError("the paste failed");
      return;
    }
    if (!window.wait_for_text(text)) {
      const std::string error = "round " + std::to_string(round) + ": the entry holds \"" +
                                window.last_text().value_or("") + "\"";
      state.SkipWithError(error.c_str());
      return;
    }
    const auto took = Clock::now() - started;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.add(took);
  }
  samples.report(state);
}
BENCHMARK(BM_PasteIntoEntry)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaretQuery(benchmark::State& state) {
  desktop_test::EntryWindow window;
  if (!desktop_ready(state, window)) return;
  if (!window.set_text("Hello", 5)) {
    state.SkipWithError("the entry could not be filled");
    return;
  }
  const auto connect_started = Clock::now();
  platform::AtspiAccessibility accessibility;
  // Until the bus reports the caret where the window put it.
  desktop_test::pump_until([&] { return dictation::joining_space_needed(accessibility, "world"); });
  Samples samples;
  samples.note_cold(Clock::now() - connect_started);
  for (auto _ : state) {
    const auto started = Clock::now();
    const bool joining = dictation::joining_space_needed(accessibility, "world");
    const auto took = Clock::now() - started;
    benchmark::DoNotOptimize(joining);
    if (!joining) {
      state.SkipWithError("the caret query gave no answer");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.add(took);
  }
  samples.report(state);
}
BENCHMARK(BM_CaretQuery)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
