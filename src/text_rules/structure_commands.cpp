#include "text_rules/structure_commands.hpp"

#include <algorithm>
#include <vector>

#include "common/text.hpp"
#include "store/settings.hpp"
#include "text_rules/chars.hpp"

namespace kestrova::text_rules {

namespace {

struct Command {
  std::string_view phrase;
  std::string_view replacement;
};

// Tried in this order at every position.
constexpr Command commands[] = {
    {"new paragraph", "\n\n"}, {"next paragraph", "\n\n"}, {"new line", "\n"},
    {"next line", "\n"},       {"newline", "\n"},
};

constexpr std::string_view full_stop_phrase = "full stop";
constexpr std::string_view guard_words[] = {"the word", "the words", "literal"};

using chars::contains;

// Whether `s[0, end)` ends with a guard word, A to Z compared without case.
bool ends_with_guard_word(std::string_view s, std::size_t end) {
  return std::ranges::any_of(guard_words, [&](std::string_view guard) {
    return end >= guard.size() &&
           text::equals_ignore_ascii_case(s.substr(end - guard.size(), guard.size()), guard);
  });
}

// A command directly after a guard word, with white space and any run of ":" and "," between
// them, is kept as text.
bool is_guarded(std::string_view lowered, std::size_t p) {
  std::size_t end = chars::trim_end_white(lowered, p);
  while (end > 0 && (lowered[end - 1] == ':' || lowered[end - 1] == ',')) --end;
  end = chars::trim_end_white(lowered, end);
  return ends_with_guard_word(lowered, end);
}

bool starts_word(std::string_view text, std::size_t p) {
  return p == 0 || !chars::is_alphanumeric(chars::decode_before(text, p).ch);
}

bool ends_word(std::string_view text, std::size_t end) {
  return end >= text.size() || !chars::is_alphanumeric(text::decode_at(text, end).ch);
}

// Removes the spaces before a converted command, then one comma.
void drop_spaces_and_comma(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (!out.empty() && out.back() == ',') out.pop_back();
}

void copy_one_character(std::string& out, std::string_view text, std::size_t& p) {
  const auto d = text::decode_at(text, p);
  out.append(text, p, d.length);
  p += d.length;
}

}  // namespace

std::string convert_structure_commands(const store::Store& store, std::string_view text) {
  return convert_structure_commands_in_mode(text, store::active_cleanup_mode(store));
}

std::string convert_structure_commands_in_mode(std::string_view text, std::string_view mode) {
  if (mode != professional_mode) return std::string(text);

  const std::string lowered = text::ascii_lower(text);
  const std::string_view low = lowered;
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  while (p < text.size()) {
    const Command* accepted = nullptr;
    if (low[p] == 'n' && starts_word(text, p)) {
      for (const Command& command : commands) {
        if (!low.substr(p).starts_with(command.phrase)) continue;
        if (!ends_word(text, p + command.phrase.size())) continue;
        // Phrases are mutually exclusive at one position, so the guard is asked at most once.
        if (is_guarded(low, p)) break;
        accepted = &command;
        break;
      }
    }
    if (accepted == nullptr) {
      copy_one_character(out, text, p);
      continue;
    }
    drop_spaces_and_comma(out);
    out += accepted->replacement;
    std::size_t next = p + accepted->phrase.size();
    while (next < text.size() && contains("!,.:;?", text[next])) ++next;
    p = chars::skip_white(text, next);
  }
  return out;
}

std::pair<std::string, std::string> strip_trailing_structure_commands(const store::Store& store,
                                                                      std::string text) {
  return strip_trailing_structure_commands_in_mode(std::move(text),
                                                   store::active_cleanup_mode(store));
}

std::pair<std::string, std::string> strip_trailing_structure_commands_in_mode(
    std::string text, std::string_view mode) {
  if (mode != professional_mode) return {std::move(text), std::string()};

  // The remaining text is always a prefix of the input, so only its length changes.
  const std::string_view input = text;
  std::size_t current = input.size();
  std::vector<std::string_view> stripped;  // last spoken first
  while (true) {
    std::size_t end = chars::trim_end_white(input, current);
    while (end > 0 && contains(",.!?", input[end - 1])) --end;
    end = chars::trim_end_white(input, end);
    if (end == 0) break;

    const Command* found = nullptr;
    for (const Command& command : commands) {
      const std::size_t size = command.phrase.size();
      if (end >= size &&
          text::equals_ignore_ascii_case(input.substr(end - size, size), command.phrase)) {
        found = &command;
        break;
      }
    }
    if (found == nullptr) break;

    const std::size_t start = end - found->phrase.size();
    if (start > 0) {
      // Narrower guard than inside the text: no ":" or "," between guard word and command.
      if (!chars::is_white_space(chars::decode_before(input, start).ch)) break;
      if (ends_with_guard_word(input, chars::trim_end_white(input, start))) break;
    }
    current = chars::trim_end_white(input, start);
    stripped.push_back(found->replacement);
  }

  if (stripped.empty()) return {std::move(text), std::string()};
  std::string suffix;
  for (auto it = stripped.rbegin(); it != stripped.rend(); ++it) suffix += *it;
  text.resize(current);
  return {std::move(text), std::move(suffix)};
}

std::string convert_spoken_full_stops(std::string_view text) {
  const std::string lowered = text::ascii_lower(text);
  const std::string_view low = lowered;
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  while (p < text.size()) {
    const bool accepted = low[p] == 'f' && low.substr(p).starts_with(full_stop_phrase) &&
                          starts_word(text, p) && ends_word(text, p + full_stop_phrase.size()) &&
                          !is_guarded(low, p);
    if (!accepted) {
      copy_one_character(out, text, p);
      continue;
    }
    drop_spaces_and_comma(out);
    if (out.empty() || out.back() != '.') out.push_back('.');
    std::size_t next = p + full_stop_phrase.size();
    while (next < text.size() && contains("\t !,.:;?", text[next])) ++next;
    if (next < text.size() && !chars::is_white_space(text::decode_at(text, next).ch)) {
      out.push_back(' ');
    }
    p = next;
  }
  return out;
}

}  // namespace kestrova::text_rules
