// Arbitrary bytes through every text rule, alone and chained as the professional cleanup mode
// runs them: no crash, no sanitizer report, and valid UTF-8 out whenever valid UTF-8 went in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "text_rules/professional_chain.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::text_rules;

void expect_valid(bool input_valid, std::string_view output) {
  if (input_valid && !text::is_valid_utf8(output)) std::abort();
}

// Up to `count` leading parts of the input, so that corrections, custom words and triggers
// taken from it overlap the text in interesting ways.
std::vector<std::string> leading_parts(std::string_view data, std::size_t count) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < count && start < data.size()) {
    std::size_t end = data.find(' ', start);
    if (end == std::string_view::npos) end = data.size();
    if (end > start) parts.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const bool valid = text::is_valid_utf8(data);
  const auto parts = leading_parts(data, 4);

  store::Vocabulary vocabulary;
  vocabulary.words = {"GitHub", "pay-as-you-go", "COVID-19", "A.", "mri2", "Zürich"};
  vocabulary.corrections = {{"cat", "dog"}, {"ΣΟΦΙΑ", "Sofia"}, {"İ", "I"}, {"um ", ""}};
  std::vector<store::Snippet> snippets = {{"sign off", "Kind regards"}, {"2024 plan", "x"}};
  for (const auto& part : parts) {
    vocabulary.words.push_back(part);
    vocabulary.corrections.push_back({part, "X"});
    snippets.push_back({part + " " + part, "y"});
  }

  const auto chain = testing::run_professional_chain(data, vocabulary, snippets);
  expect_valid(valid, chain.corrected);
  expect_valid(valid, chain.heard);
  expect_valid(valid, chain.rule_processed);
  expect_valid(valid, chain.final_text);
  if (chain.near_miss) expect_valid(valid, *chain.near_miss);

  // Each rule alone on the raw bytes, so that no earlier rule hides an input from a later one.
  expect_valid(valid, convert_structure_commands_in_mode(data, professional_mode));
  const auto [body, suffix] =
      strip_trailing_structure_commands_in_mode(std::string(data), professional_mode);
  expect_valid(valid, body);
  if (!data.starts_with(body)) std::abort();
  expect_valid(valid, convert_spoken_full_stops(data));
  expect_valid(valid, convert_spoken_doses(data));
  expect_valid(valid, convert_spoken_headings(data));
  expect_valid(valid, title_case_phrase(data));
  expect_valid(valid, tidy_heading_colons(data));
  expect_valid(valid, match_heading_spacing(data, data));
  expect_valid(valid, apply_taught_spellings(data, vocabulary.words));
  (void)soundex(data);
  (void)snippet_near_match(data, chain.heard);
  for (const auto& word : comparable_words(data)) expect_valid(valid, word);
  for (const char* mode : {"exact", "professional"}) {
    const auto guarded = sane_formatting(data, chain.final_text, false, mode);
    if (guarded) expect_valid(valid, *guarded);
  }
  return 0;
}
