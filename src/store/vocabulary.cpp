#include "store/vocabulary.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"
#include "store/data_files.hpp"
#include "store/hints.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"

namespace kestrova::store {

namespace {

constexpr DataFile<Vocabulary> vocabulary_file{
    {"vocabulary.json", "vocabulary"}, &Store::vocabulary_lock, &normalize_vocabulary};

// Longest piece of a pasted list that is still taken as a word, in characters.
constexpr std::size_t import_word_limit_chars = 60;
// OpenAI takes at most this many custom words as hints.
constexpr std::size_t openai_word_limit = 500;

bool has_letter_or_digit(std::string_view piece) {
  for (std::size_t pos = 0; pos < piece.size();) {
    const text::Decoded decoded = text::decode_at(piece, pos);
    if (text::is_alphanumeric(decoded.ch)) return true;
    pos += decoded.length;
  }
  return false;
}

std::string_view strip_quotes(std::string_view piece) {
  while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
  return piece;
}

std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

std::uint32_t to_count(std::size_t n) {
  return static_cast<std::uint32_t>(n);
}

}  // namespace

Vocabulary normalize_vocabulary(Vocabulary vocabulary) {
  Vocabulary result;
  std::unordered_set<std::string> seen_words;
  for (const std::string& word : vocabulary.words) {
    const std::string_view trimmed = text::trim(word);
    if (trimmed.empty()) continue;
    if (!seen_words.insert(text::full_lower(trimmed)).second) continue;
    result.words.emplace_back(trimmed);
  }
  std::unordered_map<std::string, std::size_t> kept_at;
  for (const Correction& correction : vocabulary.corrections) {
    const std::string_view from = text::trim(correction.from);
    const std::string_view to = text::trim(correction.to);
    if (from.empty() || to.empty()) continue;
    Correction trimmed{std::string(from), std::string(to)};
    const auto [slot, inserted] =
        kept_at.try_emplace(text::full_lower(from), result.corrections.size());
    if (inserted) {
      result.corrections.push_back(std::move(trimmed));
    } else {
      result.corrections[slot->second] = std::move(trimmed);
    }
  }
  return result;
}

Result<std::filesystem::path> vocabulary_path(const Store& app) {
  return data_file_path(app, vocabulary_file.name);
}

Result<Vocabulary> load_vocabulary(const Store& app) {
  return load_data_file(app, vocabulary_file);
}

Status save_vocabulary(const Store& app, const Vocabulary& vocabulary) {
  return save_data_file(app, vocabulary_file, vocabulary);
}

Status edit_vocabulary(const Store& app, const std::function<Status(Vocabulary&)>& change) {
  return edit_data_file(app, vocabulary_file, change);
}

std::vector<std::string> split_vocabulary_text(std::string_view pasted) {
  std::vector<std::string> pieces;
  constexpr std::string_view separators = "\n\r,\t;";
  std::size_t start = 0;
  while (start <= pasted.size()) {
    std::size_t end = pasted.find_first_of(separators, start);
    if (end == std::string_view::npos) end = pasted.size();
    const std::string_view piece =
        text::trim(strip_quotes(text::trim(pasted.substr(start, end - start))));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

Status add_vocab_word(const Store& app, std::string_view word) {
  const std::string_view trimmed = text::trim(word);
  if (trimmed.empty()) return fail("Vocabulary word is empty.");
  const std::string key = text::full_lower(trimmed);
  return edit_vocabulary(app, [&](Vocabulary& vocabulary) -> Status {
    const bool present = std::ranges::any_of(vocabulary.words, [&](const std::string& stored) {
      return text::full_lower(stored) == key;
    });
    if (!present) vocabulary.words.emplace_back(trimmed);
    return {};
  });
}

Status remove_vocab_word(const Store& app, std::string_view word) {
  const std::string_view trimmed = text::trim(word);
  if (trimmed.empty()) return fail("Vocabulary word is empty.");
  const std::string key = text::full_lower(trimmed);
  return edit_vocabulary(app, [&](Vocabulary& vocabulary) -> Status {
    std::erase_if(vocabulary.words,
                  [&](const std::string& stored) { return text::full_lower(stored) == key; });
    return {};
  });
}

Result<VocabImport> add_vocab_words(const Store& app, std::string_view pasted) {
  VocabImport counts;
  KESTROVA_TRY_STATUS(edit_vocabulary(app, [&](Vocabulary& vocabulary) -> Status {
    std::unordered_set<std::string> present;
    for (const std::string& word : vocabulary.words) present.insert(text::full_lower(word));
    for (std::string& piece : split_vocabulary_text(pasted)) {
      if (text::char_count(piece) > import_word_limit_chars || !has_letter_or_digit(piece)) {
        ++counts.skipped;
      } else if (!present.insert(text::full_lower(piece)).second) {
        ++counts.duplicates;
      } else {
        vocabulary.words.push_back(std::move(piece));
        ++counts.added;
      }
    }
    return {};
  }));
  KESTROVA_TRY(reach, vocabulary_reach_report(app));
  counts.saved_total = reach.saved;
  counts.heard_total = reach.heard;
  return counts;
}

Status add_correction(const Store& app, std::string_view from, std::string_view to) {
  const std::string_view trimmed_from = text::trim(from);
  const std::string_view trimmed_to = text::trim(to);
  if (trimmed_from.empty()) return fail("Auto-correction 'heard' text is empty.");
  if (trimmed_to.empty()) return fail("Auto-correction replacement is empty.");
  const std::string key = text::full_lower(trimmed_from);
  return edit_vocabulary(app, [&](Vocabulary& vocabulary) -> Status {
    Correction correction{std::string(trimmed_from), std::string(trimmed_to)};
    const auto found = std::ranges::find_if(vocabulary.corrections, [&](const Correction& stored) {
      return text::full_lower(stored.from) == key;
    });
    if (found != vocabulary.corrections.end()) {
      *found = std::move(correction);
    } else {
      vocabulary.corrections.push_back(std::move(correction));
    }
    return {};
  });
}

Status remove_correction(const Store& app, std::string_view from) {
  const std::string_view trimmed = text::trim(from);
  if (trimmed.empty()) return fail("Auto-correction 'heard' text is empty.");
  const std::string key = text::full_lower(trimmed);
  return edit_vocabulary(app, [&](Vocabulary& vocabulary) -> Status {
    std::erase_if(vocabulary.corrections,
                  [&](const Correction& stored) { return text::full_lower(stored.from) == key; });
    return {};
  });
}

Result<VocabularyReach> vocabulary_reach_report(const Store& app) {
  KESTROVA_TRY(vocabulary, load_vocabulary(app));
  std::vector<std::string_view> terms(builtin_hint_terms.begin(), builtin_hint_terms.end());
  KESTROVA_TRY(snippets, load_snippets(app));
  std::size_t triggers = 0;
  for (const Snippet& snippet : snippets) {
    if (text::is_blank(snippet.trigger)) continue;
    terms.push_back(snippet.trigger);
    ++triggers;
  }
  terms.insert(terms.end(), vocabulary.words.begin(), vocabulary.words.end());

  const Provider provider = active_provider(app);
  const std::size_t saved = vocabulary.words.size();
  std::size_t heard = 0;
  if (provider == Provider::Groq) {
    const std::string prompt = stt_hint_prompt(terms);
    std::size_t pieces = 0;
    if (prompt.size() > hint_prompt_prefix.size()) {
      pieces = count_occurrences(std::string_view(prompt).substr(hint_prompt_prefix.size()),
                                 hint_prompt_separator) +
               1;
    }
    const std::size_t fixed = builtin_hint_terms.size() + triggers;
    heard = pieces > fixed ? pieces - fixed : 0;
  } else {
    heard = std::min(saved, openai_word_limit);
  }
  return VocabularyReach{to_count(saved), to_count(heard), std::string(provider.id())};
}

}  // namespace kestrova::store
