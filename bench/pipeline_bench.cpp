// The dictation pipeline's own time, from "stop" to the paste job posted to the main thread, for
// 60 s and 300 s recordings, with a local fake provider that answers at once. The parts are
// measured alone too: the recorder's conversion, the text rules and the two HTTP exchanges, so
// that "the rest" is the whole minus those.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "dictation/app.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/pipeline_stages.hpp"
#include "latency_samples.hpp"
#include "platform/fake/fake_accessibility.hpp"
#include "platform/fake/fake_audio_input.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "platform/fake/fake_panel.hpp"
#include "platform/fake/fake_shell.hpp"
#include "providers/formatting.hpp"
#include "providers/provider_state.hpp"
#include "providers/transcription.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"
#include "store/vocabulary.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_folder.hpp"
#include "text_rules/rewrite_guard.hpp"
#include "text_rules/snippet_match.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Microphones: the one the recorder needs no work for, and a common desktop one.
struct Device {
  std::uint32_t rate;
  std::uint16_t channels;
};
constexpr Device devices[] = {{16000, 1}, {48000, 2}};

SampleList tone(std::int64_t seconds, Device device) {
  const auto frames = static_cast<std::size_t>(seconds) * device.rate;
  SampleList out(frames * device.channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float x = 0.3F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 *
                                                       static_cast<double>(i) / device.rate));
    for (std::size_t c = 0; c < device.channels; ++c) out[i * device.channels + c] = x;
  }
  return out;
}

std::vector<float> flat(const SampleList& list) {
  std::vector<float> out;
  out.reserve(list.size());
  for (std::size_t b = 0; b < list.block_count(); ++b) {
    const std::span<const float> block = list.block(b);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// About 150 spoken words a minute, with the spoken commands of a professional dictation.
std::string transcript(std::int64_t seconds) {
  static constexpr std::string_view sentence =
      "the patient reports mild pain in the left knee after walking give two point five "
      "milligrams of ibuprofen twice daily and review at the clinic full stop new line ";
  std::string out = "heading history colon ";
  const auto words = static_cast<std::size_t>(seconds) * 150 / 60;
  std::size_t count = 0;
  while (count < words) {
    out += sentence;
    count += 27;
    if (count % 108 == 0) out += "new paragraph heading plan colon ";
  }
  return out;
}

// Records when the first job after arm() was posted: the paste job.
class TimingShell final : public platform::Shell {
 public:
  explicit TimingShell(platform::fake::FakeShell& inner) : inner_(inner) {}
  Status post_to_main(std::function<void()> job) override {
    {
      std::lock_guard guard(mutex_);
      if (armed_ && !posted_) posted_ = Clock::now();
    }
    return inner_.post_to_main(std::move(job));
  }
  Status emit_to_all(std::string_view event, std::string_view payload) override {
    {
      std::lock_guard guard(mutex_);
      if (armed_) emits_.push_back(Clock::now());
    }
    return inner_.emit_to_all(event, payload);
  }
  Status show_window(std::string_view label) override { return inner_.show_window(label); }
  Status hide_window(std::string_view label) override { return inner_.hide_window(label); }
  void arm() {
    std::lock_guard guard(mutex_);
    armed_ = true;
    posted_.reset();
    emits_.clear();
  }
  // When the statuses of the armed run were sent ("transcribing…", "formatting…", ...).
  std::vector<Clock::time_point> emits() {
    std::lock_guard guard(mutex_);
    return emits_;
  }
  std::optional<Clock::time_point> posted() {
    std::lock_guard guard(mutex_);
    armed_ = false;
    return posted_;
  }

 private:
  platform::fake::FakeShell& inner_;
  std::mutex mutex_;
  bool armed_ = false;
  std::optional<Clock::time_point> posted_;
  std::vector<Clock::time_point> emits_;
};

// A store with the user's data of a busy user: 60 custom words, 20 corrections, 40 snippets.
void fill_user_data(const store::Store& store) {
  store::Vocabulary vocabulary;
  for (int i = 0; i < 60; ++i) vocabulary.words.push_back(fmt::format("Term{}X", i));
  for (int i = 0; i < 20; ++i) {
    vocabulary.corrections.push_back({fmt::format("hurd{}", i), fmt::format("heard{}", i)});
  }
  (void)store::save_vocabulary(store, vocabulary);
  std::vector<store::Snippet> snippets;
  for (int i = 0; i < 40; ++i) {
    snippets.push_back({fmt::format("insert block number {}", i), fmt::format("Block {}", i)});
  }
  (void)store::save_snippets(store, snippets);
  (void)store::set_cleanup_mode(store, "professional");
  (void)store::save_api_key(store, "groq", "gsk-bench-key-0123456789");
}

providers::ProviderState::Options options_for(const test_support::FakeProviderServer& server) {
  providers::ProviderState::Options options;
  options.api_hosts = {server.base_url(), server.base_url()};
  return options;
}

struct Bench {
  explicit Bench(std::int64_t seconds, Device device)
      : app(App::Options{PlatformServices{timing_shell, clipboard, keyboard, accessibility, panels},
                         store, providers, runtime, Recorder(audio, samples), timings(),
                         [](std::string_view) {}}) {
    ::unsetenv("OPENAI_API_KEY");
    fill_user_data(store);
    clipboard.put_non_text();  // no restore threads
    audio->set_config({device.channels, device.rate, platform::SampleFormat::f32});
    const auto text = transcript(seconds);
    server.set_reply(
        "POST", "/openai/v1/audio/transcriptions",
        test_support::Reply::json(200, fmt::format(R"({{"text":{}}})", json::quote(text))));
    // The model gives back the rule-processed text, so that the guard accepts it.
    auto rules = rule_process(store, text);
    server.set_reply("POST", "/openai/v1/chat/completions",
                     test_support::Reply::json(
                         200, fmt::format(R"({{"choices":[{{"message":{{"content":{}}}}}]}})",
                                          json::quote(rules.text))));
    recording = tone(seconds, device);
  }
  ~Bench() {
    shell.wait_idle();
    runtime.shutdown();
    shell.stop();
  }

  static Timings timings() {
    Timings t;
    t.paste_settle = 0ms;
    // The panel's delayed placements would otherwise be posted in the middle of a measured run.
    t.hud_repositions = {0ms, 0ms, 0ms};
    return t;
  }

  // Fills the recorder as a live recording would, outside the measured time.
  void start_recording_with_audio() {
    audio->deliver_on_audio_thread(platform::fake::ScriptedBuffer(flat(recording)), 0us, 1);
    (void)start_recording_internal(app);
    while (audio->samples_delivered() < delivered + recording.size()) std::this_thread::yield();
    delivered += recording.size();
    { auto settled = samples->lock(); }  // the append has finished
    std::this_thread::sleep_for(5ms);    // the placements of the shown panel are posted
    shell.wait_idle();
  }

  test_support::TempFolder temp{"kestrova-bench"};
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  store::Store store{store::Store::Options{keychain, clipboard, temp.path(), temp.path() / "id"}};
  platform::fake::FakeShell shell;
  TimingShell timing_shell{shell};
  platform::fake::FakeKeyboard keyboard;
  platform::fake::FakeAccessibility accessibility;
  platform::fake::FakePanels panels;
  std::shared_ptr<platform::fake::FakeAudioHost> audio =
      std::make_shared<platform::fake::FakeAudioHost>();
  std::shared_ptr<SampleBuffer> samples = std::make_shared<SampleBuffer>();
  test_support::FakeProviderServer server{test_support::FakeProviderServer::Transport::Http};
  providers::ProviderState providers{options_for(server)};
  Runtime runtime{4, 2};
  App app;
  SampleList recording;
  std::size_t delivered = 0;
};

using bench_support::median_of;

// The whole run from "stop" to the paste job posted, cut by the run's own status events into
//   to_transcribing: lock, recorder conversion, provider, vocabulary and snippet reads (no HTTP);
//   transcribing:    the transcription exchange, corrections, the second snippet read, matching;
//   formatting:      template read, rules, the cleanup exchange, guard and finishing.
// In each iteration the conversion and the text stages then run again alone on the same input,
// and the two exchanges are replayed on the blocking pool with the same WAV and text.
// own_ms = to_transcribing + formatting + rules: everything but the two exchanges, with the
// small cleanup exchange counted in (an upper bound).
void BM_StopToPastePosted(benchmark::State& state) {
  const auto device = devices[state.range(1)];
  Bench bench(state.range(0), device);
  const auto text = transcript(state.range(0));
  const auto vocabulary = store::load_vocabulary(bench.store).value();
  const auto snippets = store::load_snippets(bench.store).value();
  const Secret key("gsk-bench-key-0123456789");
  std::vector<double> to_transcribing, transcribing, formatting, conversion, rules, http;
  using Ms = std::chrono::duration<double, std::milli>;
  for (auto _ : state) {
    bench.start_recording_with_audio();
    bench.timing_shell.arm();
    std::promise<Result<std::string>> answered;
    const auto start = Clock::now();
    process_recording(bench.app, [&](Result<std::string> r) { answered.set_value(std::move(r)); });
    auto result = answered.get_future().get();
    auto posted = bench.timing_shell.posted();
    const auto emits = bench.timing_shell.emits();
    if (!result || !posted || emits.size() < 2) {
      state.SkipWithError(result ? "the run did not reach the paste" : result.error().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*posted - start).count());
    to_transcribing.push_back(Ms(emits[0] - start).count());
    transcribing.push_back(Ms(emits[1] - emits[0]).count());
    formatting.push_back(Ms(*posted - emits[1]).count());

    SampleList copy = bench.recording;
    auto t = Clock::now();
    auto wav = samples_to_wav(std::move(copy), device.rate, device.channels);
    conversion.push_back(Ms(Clock::now() - t).count());

    t = Clock::now();
    auto hints = build_hint_words(vocabulary, snippets);
    auto corrected = apply_vocabulary(text, vocabulary);
    auto heard = text_rules::normalize_transcript_for_snippet(corrected);
    benchmark::DoNotOptimize(find_fired_snippet(snippets, heard));
    benchmark::DoNotOptimize(text_rules::snippet_near_miss(snippet_candidates(snippets), heard));
    auto processed = rule_process(bench.store, std::move(corrected));
    auto accepted =
        text_rules::sane_formatting(processed.text, processed.text, false, "professional");
    benchmark::DoNotOptimize(finish_text(processed, accepted.value_or(processed.text)));
    rules.push_back(Ms(Clock::now() - t).count());

    std::promise<double> exchanged;
    bench.runtime.spawn_blocking([&] {
      const auto begin = Clock::now();
      auto heard_again = providers::transcribe_with_fallback(bench.providers, bench.store, *wav,
                                                             store::Provider::Groq, key, hints);
      auto cleaned = providers::format_text_with_fallback(
          bench.providers, bench.store, processed.text, std::nullopt, store::Provider::Groq, key);
      benchmark::DoNotOptimize(heard_again);
      benchmark::DoNotOptimize(cleaned);
      exchanged.set_value(Ms(Clock::now() - begin).count());
    });
    http.push_back(exchanged.get_future().get());
    bench.server.clear_requests();
  }
  state.counters["to_transcribing_ms"] = median_of(to_transcribing);
  state.counters["transcribing_ms"] = median_of(transcribing);
  state.counters["formatting_ms"] = median_of(formatting);
  state.counters["conversion_ms"] = median_of(conversion);
  state.counters["rules_ms"] = median_of(rules);
  state.counters["http_replay_ms"] = median_of(http);
  state.counters["own_ms"] = median_of(to_transcribing) + median_of(formatting) + median_of(rules);
}

void BM_RecorderConversion(benchmark::State& state) {
  const auto device = devices[state.range(1)];
  const auto recording = tone(state.range(0), device);
  for (auto _ : state) {
    state.PauseTiming();
    SampleList copy = recording;
    state.ResumeTiming();
    auto wav = samples_to_wav(std::move(copy), device.rate, device.channels);
    benchmark::DoNotOptimize(wav);
  }
}

// Every rule the pipeline applies between the transcript and the paste, in the professional mode.
void BM_Rules(benchmark::State& state) {
  Bench bench(state.range(0), devices[0]);
  const auto text = transcript(state.range(0));
  auto vocabulary = store::load_vocabulary(bench.store).value();
  auto snippets = store::load_snippets(bench.store).value();
  const auto model_answer = rule_process(bench.store, text).text;
  for (auto _ : state) {
    auto hints = build_hint_words(vocabulary, snippets);
    auto corrected = apply_vocabulary(text, vocabulary);
    auto heard = text_rules::normalize_transcript_for_snippet(corrected);
    auto fired = find_fired_snippet(snippets, heard);
    auto miss = text_rules::snippet_near_miss(snippet_candidates(snippets), heard);
    auto rules = rule_process(bench.store, std::move(corrected));
    auto accepted = text_rules::sane_formatting(rules.text, model_answer, false, "professional");
    auto final_text = finish_text(rules, accepted.value_or(rules.text));
    benchmark::DoNotOptimize(hints);
    benchmark::DoNotOptimize(fired);
    benchmark::DoNotOptimize(miss);
    benchmark::DoNotOptimize(final_text);
  }
}

// The two requests to the local service alone: the WAV upload and the cleanup request.
void BM_HttpExchanges(benchmark::State& state) {
  Bench bench(state.range(0), devices[0]);
  auto wav = samples_to_wav(tone(state.range(0), devices[0]), 16000, 1).value();
  const auto rules = rule_process(bench.store, transcript(state.range(0)));
  std::vector<std::string> hints;
  const Secret key("gsk-bench-key-0123456789");
  for (auto _ : state) {
    auto heard = providers::transcribe_with_fallback(bench.providers, bench.store, wav,
                                                     store::Provider::Groq, key, hints);
    auto cleaned = providers::format_text_with_fallback(bench.providers, bench.store, rules.text,
                                                        std::nullopt, store::Provider::Groq, key);
    if (!heard || !cleaned) {
      state.SkipWithError("the fake service did not answer");
      break;
    }
    benchmark::DoNotOptimize(cleaned);
    state.PauseTiming();
    bench.server.clear_requests();
    state.ResumeTiming();
  }
}

void recordings(benchmark::internal::Benchmark* b) {
  b->ArgNames({"seconds", "device"});
  for (std::int64_t seconds : {60, 300}) {
    for (std::int64_t device : {0, 1}) b->Args({seconds, device});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StopToPastePosted)->Apply(recordings)->UseManualTime()->Iterations(20);
BENCHMARK(BM_RecorderConversion)->Apply(recordings);
BENCHMARK(BM_Rules)->ArgNames({"seconds"})->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpExchanges)
    ->ArgNames({"seconds"})
    ->Arg(60)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova::dictation

BENCHMARK_MAIN();
