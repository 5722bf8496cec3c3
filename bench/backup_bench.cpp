// Export and import of a settings bundle with 1,000 templates, 1,000 snippets and 10,000 words,
// and ten times that, on a real store over in-memory fakes and a temporary data folder. The import
// is measured into an empty home and into one that already holds every entry (each one then
// matches a stored entry).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/settings_bundle.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_desktop_services.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "providers/provider_state.hpp"
#include "store/user_data.hpp"
#include "support/temp_folder.hpp"

namespace kestrova::backup {
namespace {

namespace fs = std::filesystem;

struct Home {
  Home() { fs::create_directories(temp.path() / "Downloads"); }

  // `scale` thousand templates and snippets and ten times as many words.
  void fill(std::int64_t scale) {
    const auto count = static_cast<std::size_t>(scale) * 1000;
    std::vector<store::Template> templates;
    std::vector<store::Snippet> snippets;
    store::Vocabulary vocabulary;
    for (std::size_t i = 0; i < count; ++i) {
      templates.push_back({fmt::format("Clinic letter {}", i),
                           fmt::format("Dear colleague,\n\nThank you for seeing patient {}.", i)});
      snippets.push_back({fmt::format("insert block {}", i), fmt::format("Block number {}", i)});
    }
    for (std::size_t i = 0; i < count * 10; ++i)
      vocabulary.words.push_back(fmt::format("Medicine{}", i));
    (void)store::save_templates(store, templates);
    (void)store::save_snippets(store, snippets);
    (void)store::save_vocabulary(store, vocabulary);
  }

  void clear() {
    for (std::string_view name : {"templates.json", "snippets.json", "vocabulary.json"})
      fs::remove(temp.path() / "data" / name);
  }

  test_support::TempFolder temp{"kestrova-backup-bench"};
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  store::Store store{
      store::Store::Options{keychain, clipboard, temp.path() / "data", temp.path() / "id"}};
  providers::ProviderState providers;
  platform::fake::FakeDesktopServices desktop{temp.path() / "Downloads"};
  Services services{store, clipboard, providers};
};

void BM_Export(benchmark::State& state) {
  Home home;
  home.fill(state.range(0));
  for (auto _ : state) {
    auto path = export_settings(home.services, home.desktop);
    if (!path) state.SkipWithError(path.error().c_str());
  }
}

void BM_ImportIntoEmptyHome(benchmark::State& state) {
  Home home;
  home.fill(state.range(0));
  const std::string bundle = settings_bundle_json(home.services).value();
  for (auto _ : state) {
    state.PauseTiming();
    home.clear();
    state.ResumeTiming();
    auto answer = import_settings(home.services, bundle);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
  state.counters["bundle_MB"] = static_cast<double>(bundle.size()) / 1e6;
}

void BM_ImportOverTheSameEntries(benchmark::State& state) {
  Home home;
  home.fill(state.range(0));
  const std::string bundle = settings_bundle_json(home.services).value();
  for (auto _ : state) {
    auto answer = import_settings(home.services, bundle);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
}

// The reading alone, the part of an import that is not the store's.
void BM_ReadBundle(benchmark::State& state) {
  Home home;
  home.fill(state.range(0));
  const std::string bundle = settings_bundle_json(home.services).value();
  for (auto _ : state) benchmark::DoNotOptimize(read_settings_bundle(bundle));
}

BENCHMARK(BM_Export)->ArgName("thousands")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoEmptyHome)
    ->ArgName("thousands")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBundle)->ArgName("thousands")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOverTheSameEntries)
    ->ArgName("thousands")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova::backup

BENCHMARK_MAIN();
