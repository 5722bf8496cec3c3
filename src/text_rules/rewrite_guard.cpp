#include "text_rules/rewrite_guard.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/text.hpp"
#include "text_rules/chars.hpp"

namespace kestrova::text_rules {

namespace {

constexpr std::size_t shortest_checked_dictation = 80;
// Single precision, as the ratios and shares they are compared with.
constexpr float lowest_length_ratio = 0.5F;
constexpr float highest_length_ratio = 2.0F;
constexpr float largest_missing_share = 0.2F;

constexpr std::string_view filler_words[] = {"um",  "uh",  "er",  "ah", "mm",
                                             "umm", "uhh", "erm", "hmm"};

constexpr std::string_view spoken_heading_triggers[] = {"heading", "header", "headline"};
constexpr std::string_view allowed_after_trigger = " ,-:";
constexpr std::string_view heading_trim_set = ",:- ";
constexpr std::string_view end_word = "colon";
constexpr std::size_t heading_word_limit = 8;

using chars::contains;

bool is_blank_line(std::string_view line) {
  return chars::skip_white(line, 0) == line.size();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

// A trimmed line that can be a written heading: two bytes or more, ending in ":".
std::optional<std::string_view> heading_form(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.size() < 2 || !trimmed.ends_with(':')) return std::nullopt;
  return trimmed;
}

struct Spacing {
  std::size_t before = 0;
  std::size_t after = 0;
};

using SpacingTable = std::unordered_map<std::string, Spacing>;

// Line feeds in a run, less the one that merely ends the line.
std::size_t extra_line_feeds(std::size_t line_feeds) {
  return line_feeds == 0 ? 0 : line_feeds - 1;
}

void add_spoken_headings(std::string_view reference, SpacingTable& table) {
  const std::string lowered = text::ascii_lower(reference);
  const std::string_view low = lowered;

  std::vector<std::size_t> line_feeds;
  for (std::size_t pos = 0; pos < low.size(); ++pos) {
    if (low[pos] == '\n') line_feeds.push_back(pos);
  }
  std::vector<std::size_t> end_words;
  for (std::size_t pos = low.find(end_word); pos != std::string_view::npos;
       pos = low.find(end_word, pos + 1)) {
    end_words.push_back(pos);
  }

  for (const std::string_view trigger : spoken_heading_triggers) {
    chars::EdgeTrimmer trimmer(low, heading_trim_set);
    std::size_t cached_after_start = std::string_view::npos;
    std::size_t cached_after = 0;
    for (std::size_t pos = low.find(trigger); pos != std::string_view::npos;
         pos = low.find(trigger, pos + 1)) {
      if (pos > 0 && chars::is_alphanumeric(chars::decode_before(low, pos).ch)) continue;
      const std::size_t start = pos + trigger.size();
      if (start >= low.size() || !contains(allowed_after_trigger, low[start])) continue;

      const auto feed = std::ranges::lower_bound(line_feeds, start);
      const std::size_t line_end = feed == line_feeds.end() ? low.size() : *feed;
      const auto word = std::ranges::lower_bound(end_words, start);
      const bool ends_at_word = word != end_words.end() && *word < line_end;
      const std::size_t text_end = ends_at_word ? *word : line_end;

      const auto trimmed = trimmer.trim(start, text_end);
      if (!trimmed) continue;
      const std::string_view heading = low.substr(trimmed->first, trimmed->second - trimmed->first);
      if (chars::count_words(heading, heading_word_limit) > heading_word_limit) continue;

      std::size_t feeds_before = 0;
      for (std::size_t end = pos; end > 0;) {
        const auto d = chars::decode_before(low, end);
        if (!chars::is_white_space(d.ch)) break;
        if (d.ch == U'\n') ++feeds_before;
        end -= d.length;
      }

      const std::size_t after_start = ends_at_word ? text_end + end_word.size() : line_end;
      if (after_start != cached_after_start) {
        std::size_t feeds_after = 0;
        for (std::size_t p = after_start; p < low.size();) {
          const auto d = text::decode_at(low, p);
          if (!chars::is_white_space(d.ch) && d.ch != U',' && d.ch != U'.' && d.ch != U':') break;
          if (d.ch == U'\n') ++feeds_after;
          p += d.length;
        }
        cached_after_start = after_start;
        cached_after = feeds_after;
      }

      table.insert_or_assign(std::string(heading) + ":", Spacing{extra_line_feeds(feeds_before),
                                                                 extra_line_feeds(cached_after)});
    }
  }
}

void add_written_headings(std::string_view reference, SpacingTable& table) {
  const auto lines = split_lines(reference);
  const std::size_t count = lines.size();
  std::vector<bool> blank(count);
  for (std::size_t k = 0; k < count; ++k) blank[k] = is_blank_line(lines[k]);

  std::vector<std::size_t> blank_above(count, 0);
  for (std::size_t k = 1; k < count; ++k)
    blank_above[k] = blank[k - 1] ? blank_above[k - 1] + 1 : 0;
  std::vector<std::size_t> blank_below(count, 0);
  std::vector<bool> text_follows(count, false);
  for (std::size_t k = count - 1; k-- > 0;) {
    blank_below[k] = blank[k + 1] ? blank_below[k + 1] + 1 : 0;
    text_follows[k] = !blank[k + 1] || text_follows[k + 1];
  }

  for (std::size_t k = 0; k < count; ++k) {
    const auto heading = heading_form(lines[k]);
    if (!heading || !text_follows[k]) continue;
    table.insert_or_assign(text::ascii_lower(*heading), Spacing{blank_above[k], blank_below[k]});
  }
}

}  // namespace

Result<std::string> sane_formatting(std::string_view input, std::string formatted,
                                    bool template_active, std::string_view mode) {
  if (template_active) return formatted;
  const std::size_t input_chars = text::char_count(input);
  if (input_chars < shortest_checked_dictation) return formatted;

  const float ratio =
      static_cast<float>(text::char_count(formatted)) / static_cast<float>(input_chars);
  if (ratio < lowest_length_ratio || ratio > highest_length_ratio) {
    return fail("Formatting returned {:.2f}\u00D7 the dictation \u2014 treating it as a refusal.",
                ratio);
  }
  if (mode == "professional") return formatted;

  const auto expected = comparable_words(input);
  if (expected.empty()) return formatted;
  std::unordered_map<std::string, std::size_t> available;
  for (std::string& word : comparable_words(formatted)) ++available[std::move(word)];
  std::size_t missing = 0;
  for (const std::string& word : expected) {
    const auto it = available.find(word);
    if (it == available.end() || it->second == 0) {
      ++missing;
    } else {
      --it->second;
    }
  }
  const float share = static_cast<float>(missing) / static_cast<float>(expected.size());
  if (share > largest_missing_share) {
    return fail("Formatting dropped {:.0f}% of the words \u2014 treating it as a refusal.",
                share * 100.0F);
  }
  return formatted;
}

std::vector<std::string> comparable_words(std::string_view text) {
  std::vector<std::string> words;
  std::string kept;
  for (const std::string_view part : chars::split_at_white_space(text)) {
    kept.clear();
    for (std::size_t pos = 0; pos < part.size();) {
      const auto d = text::decode_at(part, pos);
      if (chars::is_alphanumeric(d.ch)) kept.append(part, pos, d.length);
      pos += d.length;
    }
    if (kept.empty()) continue;
    std::string word = text::full_lower(kept);
    if (std::ranges::find(filler_words, word) != std::end(filler_words)) continue;
    words.push_back(std::move(word));
  }
  return words;
}

std::string tidy_heading_colons(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (const std::string_view line : split_lines(text)) {
    if (!first) out.push_back('\n');
    first = false;
    const std::size_t end = chars::trim_end_white(line, line.size());
    const bool two_colons = end >= 2 && line[end - 1] == ':' && line[end - 2] == ':' &&
                            !(end >= 3 && line[end - 3] == ':');
    if (two_colons) {
      out += line.substr(0, end - 1);
      out += line.substr(end);
    } else {
      out += line;
    }
  }
  return out;
}

std::string match_heading_spacing(std::string_view reference, std::string_view formatted) {
  SpacingTable table;
  add_spoken_headings(reference, table);
  add_written_headings(reference, table);
  if (table.empty()) return std::string(formatted);

  const auto lines = split_lines(formatted);
  const std::size_t count = lines.size();
  // The first non-blank line at or after each line.
  std::vector<std::size_t> next_text(count + 1, count);
  for (std::size_t k = count; k-- > 0;)
    next_text[k] = is_blank_line(lines[k]) ? next_text[k + 1] : k;

  std::vector<std::string_view> out;
  out.reserve(count);
  auto append_empty = [&out](std::size_t n) { out.insert(out.end(), n, std::string_view()); };
  std::size_t k = 0;
  while (k < count) {
    const std::string_view line = lines[k];
    const auto heading = heading_form(line);
    const auto entry = heading ? table.find(text::ascii_lower(*heading)) : table.end();
    if (entry == table.end()) {
      out.push_back(line);
      ++k;
      continue;
    }
    while (!out.empty() && is_blank_line(out.back())) out.pop_back();
    if (!out.empty()) append_empty(entry->second.before);
    out.push_back(line);
    const std::size_t next = next_text[k + 1];
    if (next < count) {
      append_empty(entry->second.after);
      k = next;
    } else {
      ++k;  // only blank lines follow: they stay as they are
    }
  }

  std::string joined;
  joined.reserve(formatted.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += out[i];
  }
  return joined;
}

}  // namespace kestrova::text_rules
