// One dictation after another against the local HTTPS fake of the providers: the transcription of
// a 60 s recording, then the formatting of its text, through the shared client.
//
// Reported: the median wall time of one pair, the TLS handshakes and TCP connections the server
// saw over the whole run, and the client's own time per request beyond the server's handling of
// it (median), for each of the two requests. The server's handling runs from its having read the
// request headers to its handing over the answer, so the overhead figure also holds the loopback
// hops and the server's header parsing and answer writing: an upper bound of the client's share.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "latency_samples.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "providers/formatting.hpp"
#include "providers/provider_state.hpp"
#include "providers/transcription.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_folder.hpp"
#include "support/wav_file.hpp"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
using test_support::FakeProviderServer;
using test_support::Reply;

// 60 s of 16 kHz mono noise.
std::vector<std::uint8_t> sixty_second_wav() {
  std::vector<std::int16_t> samples(60 * 16000);
  std::uint32_t noise = 12345;
  for (std::int16_t& sample : samples) {
    noise = noise * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(noise >> 20);
  }
  return test_support::mono_wav(samples);
}

using bench_support::median_of;

double ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_DictationPairs(benchmark::State& state, FakeProviderServer::Transport transport) {
  FakeProviderServer server(transport);
  server.keep_contents(false);
  const std::string transcript =
      "so the patient is a fifty two year old male new line blood pressure one thirty over eighty "
      "full stop plan review in two weeks full stop";
  server.set_reply("POST", "/openai/v1/audio/transcriptions",
                   Reply::json(200, "{\"text\":\"" + transcript + "\"}"));
  server.set_reply(
      "POST", "/openai/v1/chat/completions",
      Reply::json(200, R"({"choices":[{"message":{"role":"assistant","content":"The patient is )"
                       R"(a 52-year-old male.\nBlood pressure 130/80. Plan: review in two )"
                       R"(weeks."}}]})"));

  const test_support::TempFolder folder("kestrova-bench");
  std::ofstream(folder.path() / "machine-id") << "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n";
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  store::Store store(store::Store::Options{keychain, clipboard, folder.path() / "data",
                                           folder.path() / "machine-id"});
  (void)store::set_cleanup_mode(store, "professional");

  providers::ProviderState::Options options;
  options.api_hosts.openai = server.base_url();
  options.api_hosts.groq = server.base_url();
  if (!server.ca_file().empty()) options.http.ca_file = server.ca_file();
  {
    providers::ProviderState providers(options);
    const std::vector<std::uint8_t> wav = sixty_second_wav();
    const std::vector<std::string> hints = {"metoprolol", "Zyrtec", "follow-up visit"};

    std::vector<double> pairs;
    std::vector<double> transcribe_client;
    std::vector<double> format_client;
    const Secret key("gsk-bench");
    for (auto _ : state) {
      const auto start = Clock::now();
      auto text = providers::transcribe_with_fallback(providers, store, wav, store::Provider::Groq,
                                                      key, hints);
      const auto transcribed = Clock::now();
      if (!text) {
        state.SkipWithError(text.error().c_str());
        break;
      }
      auto cleaned = providers::format_text_with_fallback(providers, store, *text, std::nullopt,
                                                          store::Provider::Groq, key);
      const auto formatted = Clock::now();
      if (!cleaned) {
        state.SkipWithError(cleaned.error().c_str());
        break;
      }
      benchmark::DoNotOptimize(cleaned->data());
      pairs.push_back(ms(formatted - start));
      transcribe_client.push_back(ms(transcribed - start));
      format_client.push_back(ms(formatted - transcribed));
    }

    const auto seen = server.requests();
    std::vector<double> transcribe_overhead;
    std::vector<double> format_overhead;
    for (std::size_t i = 0; i < pairs.size() && 2 * i + 1 < seen.size(); ++i) {
      transcribe_overhead.push_back(transcribe_client[i] - ms(seen[2 * i].handling));
      format_overhead.push_back(format_client[i] - ms(seen[2 * i + 1].handling));
    }
    state.counters["pair_median_ms"] = median_of(pairs);
    state.counters["tls_handshakes"] = static_cast<double>(server.tls_handshakes());
    state.counters["connections"] = static_cast<double>(server.connections_accepted());
    state.counters["stt_client_overhead_ms"] = median_of(transcribe_overhead);
    state.counters["chat_client_overhead_ms"] = median_of(format_overhead);
    state.counters["upload_MB"] = static_cast<double>(wav.size()) / 1e6;
  }
}

// The HTTPS run is the one that matters; the plain HTTP run shows what TLS adds.
BENCHMARK_CAPTURE(BM_DictationPairs, https, FakeProviderServer::Transport::Https)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DictationPairs, plain_http, FakeProviderServer::Transport::Http)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
