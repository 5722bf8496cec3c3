#pragma once
// The merge shared by the bundle import and the library install: an incoming entry replaces the
// value of the first stored entry whose key is the same ignoring case (the stored key is kept),
// or else is appended; entries with a blank side are skipped. An index of the lower-case keys
// keeps a merge of thousands of entries linear.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/text.hpp"

namespace kestrova::backup {

// How a stored key is compared: as it is (template names, correction sources) or trimmed first
// (snippet triggers).
enum class MatchKey { as_stored, trimmed };

template <class Entry>
class NamedMerge {
 public:
  NamedMerge(std::vector<Entry>& list, std::string Entry::*key, std::string Entry::*value,
             MatchKey match)
      : list_(list), key_(key), value_(value) {
    index_.reserve(list_.size() * 2);
    for (std::size_t i = 0; i < list_.size(); ++i) {
      const std::string& stored = list_[i].*key_;
      index_.emplace(text::full_lower(match == MatchKey::trimmed ? text::trim(stored) : stored), i);
    }
  }

  // 1 when the entry was taken, 0 when skipped for a blank key or value.
  std::uint32_t take(std::string_view key, std::string_view value) {
    key = text::trim(key);
    value = text::trim(value);
    if (key.empty() || value.empty()) return 0;
    auto [found, added] = index_.try_emplace(text::full_lower(key), list_.size());
    if (added) {
      Entry entry{};
      entry.*key_ = std::string(key);
      entry.*value_ = std::string(value);
      list_.push_back(std::move(entry));
    } else {
      list_[found->second].*value_ = std::string(value);
    }
    return 1;
  }

 private:
  std::vector<Entry>& list_;
  std::string Entry::*key_;
  std::string Entry::*value_;
  std::unordered_map<std::string, std::size_t> index_;  // first position of each lower-case key
};

// Words: each non-blank word counts; it is appended only when no stored word equals it ignoring
// case.
class WordMerge {
 public:
  explicit WordMerge(std::vector<std::string>& words) : words_(words) {
    seen_.reserve(words_.size() * 2);
    for (const std::string& word : words_) seen_.insert(text::full_lower(word));
  }

  std::uint32_t take(std::string_view word) {
    word = text::trim(word);
    if (word.empty()) return 0;
    if (seen_.insert(text::full_lower(word)).second) words_.emplace_back(word);
    return 1;
  }

 private:
  std::vector<std::string>& words_;
  std::unordered_set<std::string> seen_;
};

}  // namespace kestrova::backup
