// A page command's round trip through the shell's command router and the program's dispatcher:
// the call's JSON text in, the answer out, on the calling thread (as the web view's message
// handler calls it on the main loop). Goal: median under 1 ms. The same through the test
// bridge's HTTP adds the loopback exchange.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "bridge_fakes.hpp"
#include "bridge_server.hpp"
#include "common/runtime.hpp"
#include "dictation/app.hpp"
#include "platform/fake/fake_accessibility.hpp"
#include "platform/fake/fake_audio_input.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_desktop_services.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "platform/fake/fake_panel.hpp"
#include "platform/fake/fake_shell.hpp"
#include "providers/provider_state.hpp"
#include "shell/bridge_protocol.hpp"
#include "store/store.hpp"
#include "store/templates.hpp"
#include "support/temp_folder.hpp"

namespace kestrova::shell {
namespace {

class NoUpdates final : public Updater {
 public:
  Result<std::optional<UpdateInfo>> check() override { return std::optional<UpdateInfo>{}; }
  Status download_and_install(const UpdateInfo&) override { return fail("no update"); }
};

// The application handle on fakes with a store in a temporary folder, and the router over it.
struct Harness {
  Harness() {
    for (int i = 0; i < 20; ++i) {
      (void)store::save_template(store, fmt::format("Template {}", i),
                                 "Findings:\n\nImpression:\n\nPlan:\n");
    }
  }
  ~Harness() {
    runtime.shutdown();
    shell.stop();
  }

  test_support::TempFolder temp{"kestrova-shell-bench"};
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  store::Store store{
      store::Store::Options{keychain, clipboard, temp.path() / "data", temp.path() / "machine-id"}};
  platform::fake::FakeShell shell;
  platform::fake::FakeKeyboard keyboard;
  platform::fake::FakeAccessibility accessibility;
  platform::fake::FakePanels panels;
  providers::ProviderState providers;
  Runtime runtime{2, 1};
  dictation::App app{dictation::App::Options{
      dictation::PlatformServices{shell, clipboard, keyboard, accessibility, panels}, store,
      providers, runtime, dictation::Recorder(std::make_shared<platform::fake::FakeAudioHost>())}};
  platform::fake::FakeDesktopServices desktop{temp.path() / "Downloads"};
  test_bridge::FakeShellHost host{shell, [](std::string_view, std::string_view) {}};
  test_bridge::MemoryLaunchAtLogin launch_at_login;
  NoUpdates updater;
  Dispatcher dispatcher{CommandContext{app, desktop}};
  ShellCommands shell_commands{ShellServices{host, desktop, launch_at_login, updater, runtime}};
  CommandRouter router{dispatcher, shell_commands, {"kestrova://app"}};
};

void round_trip(benchmark::State& state, std::string_view call) {
  Harness harness;
  benchmark::IterationCount answered = 0;
  for (auto _ : state) {
    harness.router.handle(call, "main", "kestrova://app/index.html",
                          [&answered](std::uint64_t, bool ok, std::string value) {
                            answered += ok ? 1 : 0;
                            benchmark::DoNotOptimize(value);
                          });
  }
  if (answered != state.iterations()) state.SkipWithError("a call was not answered ok");
}

void BM_RouterAnswerOnly(benchmark::State& state) {
  round_trip(state, R"({"id":1,"cmd":"get_active_hotkey","args":{}})");
}
void BM_RouterShellCommand(benchmark::State& state) {
  round_trip(state, R"({"id":1,"cmd":"plugin:app|version","args":{}})");
}
// Reads and parses the templates file of 20 templates and encodes the list.
void BM_RouterTemplatesFromTheStore(benchmark::State& state) {
  round_trip(state, R"({"id":1,"cmd":"get_templates","args":{}})");
}

void BM_BridgeHttpRoundTrip(benchmark::State& state) {
  test_support::TempFolder home{"kestrova-shell-bench-home"};
  test_bridge::BridgeOptions options;
  options.token = "bench-token-0123456789";
  options.home = home.path();
  test_bridge::TestBridge bridge(options);
  if (auto started = bridge.start(); !started) return state.SkipWithError(started.error().c_str());
  httplib::Client client("127.0.0.1", bridge.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string path = "/invoke?token=bench-token-0123456789&window=main";
  const std::string call = R"({"id":1,"cmd":"get_active_hotkey","args":{}})";
  for (auto _ : state) {
    auto answer = client.Post(path, call, "application/json");
    if (!answer || answer->status != 200) return state.SkipWithError("the bridge did not answer");
    benchmark::DoNotOptimize(answer->body);
  }
}

BENCHMARK(BM_RouterAnswerOnly)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_RouterShellCommand)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_RouterTemplatesFromTheStore)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgeHttpRoundTrip)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kestrova::shell

BENCHMARK_MAIN();
