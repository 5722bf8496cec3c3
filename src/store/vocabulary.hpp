#pragma once
// "vocabulary.json": custom words (speech hints and taught spellings) and auto-corrections, with
// the bulk import of a pasted word list and the report of how many words reach the speech service.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "store/store.hpp"
#include "store/types.hpp"

namespace kestrova::store {

// Words trimmed, blanks dropped, the first spelling of words equal ignoring case kept;
// corrections trimmed, pairs with a blank side dropped, and a later pair whose "from" equals an
// earlier one's ignoring case replacing it in the earlier place.
Vocabulary normalize_vocabulary(Vocabulary vocabulary);

[[nodiscard]] Result<std::filesystem::path> vocabulary_path(const Store& app);
// The normalised vocabulary; a missing file is the empty vocabulary.
[[nodiscard]] Result<Vocabulary> load_vocabulary(const Store& app);
// Writes a normalised copy over the whole file.
[[nodiscard]] Status save_vocabulary(const Store& app, const Vocabulary& vocabulary);
// One read-change-write of the file, serialised with every other edit of it (`change` must not
// save this file itself: the file's lock is held).
[[nodiscard]] Status edit_vocabulary(const Store& app,
                                     const std::function<Status(Vocabulary&)>& change);

// The pieces of a pasted word list: split at newlines, carriage returns, commas, tabs and
// semicolons, trimmed, double quotes stripped from both ends, empty pieces dropped.
std::vector<std::string> split_vocabulary_text(std::string_view pasted);

// Page commands.
[[nodiscard]] Status add_vocab_word(const Store& app, std::string_view word);
[[nodiscard]] Status remove_vocab_word(const Store& app, std::string_view word);
[[nodiscard]] Result<VocabImport> add_vocab_words(const Store& app, std::string_view pasted);
[[nodiscard]] Status add_correction(const Store& app, std::string_view from, std::string_view to);
[[nodiscard]] Status remove_correction(const Store& app, std::string_view from);
[[nodiscard]] Result<VocabularyReach> vocabulary_reach_report(const Store& app);

}  // namespace kestrova::store
