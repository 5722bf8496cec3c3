// The text rules as the dictation pipeline runs them in the professional cleanup mode: 200
// auto-corrections, 500 custom words, 100 snippets, then break commands, doses, full stops,
// headings, the rewrite guard and heading tidying, over transcripts of 1,000, 10,000 and
// 100,000 words.
//
// Goal: the cost grows linearly with the text: at most 12 times the time for 10 times the words.
// The auto-corrections cost (corrections x text) is measured on its own as well.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/types.hpp"
#include "text_rules/corrections.hpp"
#include "text_rules/professional_chain.hpp"

namespace {

using namespace kestrova;

// A small deterministic generator, so every run measures the same text.
class Random {
 public:
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>((state_ >> 33) % bound);
  }

 private:
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::string letters(std::size_t i) {
  std::string out;
  do {
    out.push_back(static_cast<char>('a' + i % 26));
    i /= 26;
  } while (i > 0);
  return out;
}

store::Vocabulary make_vocabulary() {
  store::Vocabulary vocabulary;
  vocabulary.words = {"GitHub", "COVID-19", "pay-as-you-go", "mmHg", "eGFR"};
  for (std::size_t i = vocabulary.words.size(); i < 500; ++i) {
    // Mostly taught words (capitals or hyphens), some plain ones that are never taught.
    if (i % 5 == 0)
      vocabulary.words.push_back(fmt::format("plainterm{}", letters(i)));
    else if (i % 5 == 1)
      vocabulary.words.push_back(fmt::format("Co-{}-Med", letters(i)));
    else
      vocabulary.words.push_back(fmt::format("Zyl{}Tex", letters(i)));
  }
  for (std::size_t i = 0; i < 200; ++i) {
    vocabulary.corrections.push_back(
        {fmt::format("misheard{}", letters(i)), fmt::format("fixed{}", letters(i))});
  }
  vocabulary.corrections[0] = {"amoxicillan", "amoxicillin"};
  return vocabulary;
}

std::vector<store::Snippet> make_snippets() {
  std::vector<store::Snippet> snippets;
  for (std::size_t i = 0; i < 100; ++i) {
    snippets.push_back(
        {fmt::format("insert {} block", letters(i)), fmt::format("Expansion {}", i)});
  }
  return snippets;
}

// Ordinary dictation with the spoken parts the rules act on spread through it.
std::string make_transcript(std::size_t words) {
  static const char* const common[] = {
      "the",  "patient", "was",  "seen",   "today",  "with",    "ongoing", "symptoms",
      "and",  "reports", "mild", "pain",   "in",     "left",    "knee",    "since",
      "last", "week",    "no",   "fever",  "or",     "chills",  "blood",   "pressure",
      "is",   "stable",  "we",   "will",   "review", "results", "of",      "tests",
      "she",  "has",     "been", "taking", "her",    "usual",   "dose",    "daily",
  };
  static const char* const spoken[] = {
      "new line",    "new paragraph", "full stop",         "two point five milligrams",
      "amoxicillan", "git hub",       "covid 19",          "one hundred and twenty five micrograms",
      "misheardb",   "zyl c tex",     "the word new line", "full stop heading plan colon",
  };
  Random random;
  std::string out;
  std::size_t written = 0;
  while (written < words) {
    if (!out.empty()) out.push_back(' ');
    if (random.next(20) == 0) {
      out += spoken[random.next(std::size(spoken))];
    } else {
      out += common[random.next(std::size(common))];
    }
    ++written;
  }
  return out;
}

void BM_ProfessionalChain(benchmark::State& state) {
  const auto vocabulary = make_vocabulary();
  const auto snippets = make_snippets();
  const std::string transcript = make_transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = text_rules::testing::run_professional_chain(transcript, vocabulary, snippets);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(transcript.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ProfessionalChain)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The corrections term alone: one pass over the text per correction.
void BM_Corrections(benchmark::State& state) {
  const auto vocabulary = make_vocabulary();
  const std::string transcript = make_transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = transcript;
    for (const auto& correction : vocabulary.corrections) {
      text = text_rules::replace_case_insensitive(text, correction.from, correction.to);
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Corrections)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
