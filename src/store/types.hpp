#pragma once
// The user's data items and the replies built from them, with their JSON record layouts.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"

namespace kestrova::store {

struct Template {
  std::string name;
  std::string body;
  friend bool operator==(const Template&, const Template&) = default;
};

struct Snippet {
  std::string trigger;
  std::string expansion;
  friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct Correction {
  std::string from;
  std::string to;
  friend bool operator==(const Correction&, const Correction&) = default;
};

struct Vocabulary {
  std::vector<std::string> words;
  std::vector<Correction> corrections;
  friend bool operator==(const Vocabulary&, const Vocabulary&) = default;
};

// The counts reported by a bulk word import.
struct VocabImport {
  std::uint32_t added = 0;
  std::uint32_t duplicates = 0;
  std::uint32_t skipped = 0;
  std::uint32_t saved_total = 0;
  std::uint32_t heard_total = 0;
  friend bool operator==(const VocabImport&, const VocabImport&) = default;
};

// How many custom words exist and how many reach the speech service.
struct VocabularyReach {
  std::uint32_t saved = 0;
  std::uint32_t heard = 0;
  std::string provider;
  friend bool operator==(const VocabularyReach&, const VocabularyReach&) = default;
};

// The key state shown in the settings page; never a whole key.
struct KeyStatus {
  std::string active;
  bool openai_set = false;
  bool groq_set = false;
  std::optional<std::string> openai_masked;
  std::optional<std::string> groq_masked;
  friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
};

}  // namespace kestrova::store

namespace kestrova::json {

template <>
struct Record<store::Template> {
  static constexpr std::string_view name = "Template";
  static constexpr auto fields =
      std::make_tuple(field("name", &store::Template::name), field("body", &store::Template::body));
};

template <>
struct Record<store::Snippet> {
  static constexpr std::string_view name = "Snippet";
  static constexpr auto fields = std::make_tuple(field("trigger", &store::Snippet::trigger),
                                                 field("expansion", &store::Snippet::expansion));
};

template <>
struct Record<store::Correction> {
  static constexpr std::string_view name = "Correction";
  static constexpr auto fields =
      std::make_tuple(field("from", &store::Correction::from), field("to", &store::Correction::to));
};

template <>
struct Record<store::Vocabulary> {
  static constexpr std::string_view name = "Vocabulary";
  static constexpr auto fields =
      std::make_tuple(field("words", &store::Vocabulary::words),
                      field("corrections", &store::Vocabulary::corrections));
};

template <>
struct Record<store::VocabImport> {
  static constexpr std::string_view name = "VocabImport";
  static constexpr auto fields =
      std::make_tuple(field("added", &store::VocabImport::added),
                      field("duplicates", &store::VocabImport::duplicates),
                      field("skipped", &store::VocabImport::skipped),
                      field("saved_total", &store::VocabImport::saved_total),
                      field("heard_total", &store::VocabImport::heard_total));
};

template <>
struct Record<store::VocabularyReach> {
  static constexpr std::string_view name = "VocabularyReach";
  static constexpr auto fields =
      std::make_tuple(field("saved", &store::VocabularyReach::saved),
                      field("heard", &store::VocabularyReach::heard),
                      field("provider", &store::VocabularyReach::provider));
};

template <>
struct Record<store::KeyStatus> {
  static constexpr std::string_view name = "KeyStatus";
  static constexpr auto fields =
      std::make_tuple(field("active", &store::KeyStatus::active),
                      field("openai_set", &store::KeyStatus::openai_set),
                      field("groq_set", &store::KeyStatus::groq_set),
                      field("openai_masked", &store::KeyStatus::openai_masked),
                      field("groq_masked", &store::KeyStatus::groq_masked));
};

}  // namespace kestrova::json
