#include "backup/report_masking.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace kestrova::backup {

namespace {

// The log lines that quote what the user dictated or set up, in the words the pipeline and the
// template store write them:
//   snippet fired: "{trigger}" (heard "{heard}")
//   snippet near miss: heard "{heard}", closest "{trigger}"
//   template active: "{name}" ({count} chars)
//   template skipped: "{name}" not found among {count} installed
// Everything from the marker to the line's fixed ending is rebuilt from masks and the fixed words
// between them, so quotes or separators inside an entry never leave a piece of it behind. A line
// cut short keeps no ending, only its masks.
struct QuotedLine {
  std::string_view marker;  // ends where the first entry starts
  std::string_view first_mask;
  std::string_view between;  // the fixed words before a second entry; empty when there is none
  std::string_view second_mask;
  std::string_view closing;                     // right after the last entry
  std::optional<std::string_view> after_count;  // the words after a count that follows `closing`
};

constexpr std::array<QuotedLine, 4> quoted_lines = {{
    {"snippet fired: \"", snippet_mask, "\" (heard \"", dictated_text_mask, "\")", std::nullopt},
    {"snippet near miss: heard \"", dictated_text_mask, "\", closest \"", snippet_mask, "\"",
     std::nullopt},
    {"template active: \"", template_mask, "", "", "\" (", " chars)"},
    {"template skipped: \"", template_mask, "", "", "\" not found among ", " installed"},
}};

// The fixed ending of the line, when `rest` (what follows the marker) ends in it.
std::optional<std::string_view> fixed_ending(std::string_view rest, const QuotedLine& form) {
  std::string_view entries = rest;
  if (form.after_count) {
    if (!entries.ends_with(*form.after_count)) return std::nullopt;
    entries.remove_suffix(form.after_count->size());
    const std::size_t count_start = entries.find_last_not_of("0123456789") + 1;
    if (count_start == entries.size()) return std::nullopt;
    entries = entries.substr(0, count_start);
  }
  if (!entries.ends_with(form.closing)) return std::nullopt;
  entries.remove_suffix(form.closing.size());
  return rest.substr(entries.size());
}

void mask_quoted_entries(std::string& line) {
  for (const QuotedLine& form : quoted_lines) {
    const std::size_t marker = line.find(form.marker);
    if (marker == std::string::npos) continue;
    const std::size_t start = marker + form.marker.size();
    const std::string_view rest = std::string_view(line).substr(start);
    const std::string ending(fixed_ending(rest, form).value_or(""));
    const std::string_view entries = rest.substr(0, rest.size() - ending.size());
    std::string masked(form.first_mask);
    if (!form.between.empty() && entries.find(form.between) != std::string_view::npos) {
      masked += form.between;
      masked += form.second_mask;
    }
    line.replace(start, std::string::npos, masked + ending);
    return;
  }
}

void mask_known_keys(std::string& line, const std::vector<Secret>& secrets) {
  for (const Secret& secret : secrets) {
    const std::string_view key = secret.reveal();
    for (std::size_t at = line.find(key); at != std::string::npos;
         at = line.find(key, at + key_mask.size())) {
      line.replace(at, key.size(), key_mask);
    }
  }
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool looks_like_key(std::string_view word) {
  constexpr std::size_t prefixed_minimum = 8;
  constexpr std::size_t bare_minimum = 32;
  for (std::string_view prefix : {"sk-", "sk_", "gsk_"}) {
    if (word.starts_with(prefix) && word.size() >= prefix.size() + prefixed_minimum) return true;
  }
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return word.size() >= bare_minimum && std::ranges::any_of(word, is_digit) &&
         std::ranges::any_of(word, is_letter);
}

std::string mask_key_like_words(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (!is_key_char(line[i])) {
      out += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && is_key_char(line[end])) ++end;
    const std::string_view word = line.substr(i, end - i);
    out += looks_like_key(word) ? key_mask : word;
    i = end;
  }
  return out;
}

}  // namespace

ReportMask::ReportMask(std::vector<Secret> known_keys) : known_keys_(std::move(known_keys)) {
  // A key too short to be real would mask ordinary words.
  constexpr std::size_t shortest_key = 6;
  std::erase_if(known_keys_, [](const Secret& key) { return key.size() < shortest_key; });
}

std::string ReportMask::apply(std::string_view line) const {
  std::string out(line);
  mask_quoted_entries(out);
  mask_known_keys(out, known_keys_);
  return mask_key_like_words(out);
}

}  // namespace kestrova::backup
