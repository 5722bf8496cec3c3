#include "text_rules/headings.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "text_rules/chars.hpp"

namespace kestrova::text_rules {

namespace {

enum class Style { TitleColon, Upper, Title };

struct Trigger {
  std::string_view word;
  Style style;
};

// Tried in this order wherever a heading may begin.
constexpr Trigger triggers[] = {
    {"heading", Style::TitleColon}, {"header", Style::TitleColon}, {"headline", Style::TitleColon},
    {"title", Style::Upper},        {"subtitle", Style::Title},
};

constexpr std::string_view separators = " ,-.:";
constexpr std::string_view trim_set = ",:- .";
constexpr std::string_view skipped_after_heading = "\t ,.:";
constexpr std::string_view end_word = "colon";
constexpr std::size_t word_limit = 8;

using chars::contains;

// Where the line feeds, full stops and whole-word "colon"s of the text are, found once so that
// each heading attempt costs a lookup instead of a scan of the rest of its line.
class LineIndex {
 public:
  LineIndex(std::string_view text, std::string_view lowered) : size_(text.size()) {
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (text[pos] == '\n') line_feeds_.push_back(pos);
      if (text[pos] == '.') full_stops_.push_back(pos);
    }
    for (std::size_t pos = lowered.find(end_word); pos != std::string_view::npos;
         pos = lowered.find(end_word, pos + 1)) {
      const std::size_t after = pos + end_word.size();
      const bool alone_before =
          pos == 0 || !chars::is_alphanumeric(chars::decode_before(text, pos).ch);
      const bool alone_after =
          after >= text.size() || !chars::is_alphanumeric(text::decode_at(text, after).ch);
      if (alone_before && alone_after) end_words_.push_back(pos);
    }
  }

  std::size_t line_end(std::size_t from) const {
    const auto it = std::ranges::lower_bound(line_feeds_, from);
    return it == line_feeds_.end() ? size_ : *it;
  }

  std::optional<std::size_t> end_word_in(std::size_t from, std::size_t end) const {
    const auto it = std::ranges::lower_bound(end_words_, from);
    if (it == end_words_.end() || *it >= end) return std::nullopt;
    return *it;
  }

  bool has_full_stop(std::size_t from, std::size_t end) const {
    const auto it = std::ranges::lower_bound(full_stops_, from);
    return it != full_stops_.end() && *it < end;
  }

 private:
  std::size_t size_;
  std::vector<std::size_t> line_feeds_;
  std::vector<std::size_t> full_stops_;
  std::vector<std::size_t> end_words_;
};

std::size_t skip_forward(std::string_view text, std::size_t pos, std::string_view set) {
  while (pos < text.size() && contains(set, text[pos])) ++pos;
  return pos;
}

void append_upper_text(std::string& out, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = text::decode_at(text, pos);
    if (chars::is_bad_byte(text, pos, d)) {
      out.append(text, pos, 1);  // an invalid byte is kept as it came
    } else {
      chars::append_upper(out, d.ch);
    }
    pos += d.length;
  }
}

void append_title_case_word(std::string& out, std::string_view word) {
  for (std::size_t pos = 0; pos < word.size();) {
    const auto d = text::decode_at(word, pos);
    if (chars::is_uppercase(d.ch)) {
      out += word;
      return;
    }
    pos += d.length;
  }
  const auto first = text::decode_at(word, 0);
  if (chars::is_bad_byte(word, 0, first)) {
    out.append(word, 0, 1);
  } else {
    chars::append_upper(out, first.ch);
  }
  out.append(word, first.length);
}

// Follows the copied characters: a heading may begin at the start of a line and after a
// sentence end followed by white space.
class OpenFlag {
 public:
  bool open() const { return open_; }

  void after(char32_t ch) {
    if (ch == U'\n') {
      open_ = true;
      sentence_end_ = false;
    } else if (ch == U'.' || ch == U'!' || ch == U'?') {
      open_ = false;
      sentence_end_ = true;
    } else if (chars::is_white_space(ch)) {
      if (sentence_end_) open_ = true;
    } else {
      open_ = false;
      sentence_end_ = false;
    }
  }

  void after_heading() {
    open_ = true;
    sentence_end_ = false;
  }

 private:
  bool open_ = true;
  bool sentence_end_ = false;
};

}  // namespace

std::string title_case_phrase(std::string_view text) {
  std::string out;
  for (const std::string_view word : chars::split_at_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    append_title_case_word(out, word);
  }
  return out;
}

std::string convert_spoken_headings(std::string_view text) {
  const std::string lowered = text::ascii_lower(text);
  const std::string_view low = lowered;
  const LineIndex index(text, low);
  chars::EdgeTrimmer trimmer(text, trim_set);

  // On success appends the heading line and gives the position to continue at.
  auto try_heading = [&](std::string& out, std::size_t p) -> std::optional<std::size_t> {
    for (const Trigger& trigger : triggers) {
      if (!low.substr(p).starts_with(trigger.word)) continue;
      const std::size_t after = p + trigger.word.size();
      if (after >= text.size() || !contains(separators, text[after])) continue;
      const std::size_t start = skip_forward(text, after, separators);
      const std::size_t line_end = index.line_end(start);

      std::size_t raw_end = line_end;
      std::size_t resume = line_end;
      if (const auto colon = index.end_word_in(start, line_end)) {
        raw_end = *colon;
        resume = *colon + end_word.size();
      } else if (index.has_full_stop(start, line_end)) {
        continue;
      }
      const auto trimmed = trimmer.trim(start, raw_end);
      if (!trimmed) continue;
      const std::string_view heading =
          text.substr(trimmed->first, trimmed->second - trimmed->first);
      if (chars::count_words(heading, word_limit) > word_limit) continue;

      if (!out.empty() && out.back() != '\n') {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out.push_back('\n');
      }
      switch (trigger.style) {
        case Style::Upper:
          append_upper_text(out, heading);
          out += "\n\n";
          break;
        case Style::Title:
          out += title_case_phrase(heading);
          out += "\n";
          break;
        case Style::TitleColon:
          out += title_case_phrase(heading);
          out += ":\n";
          break;
      }
      std::size_t next = skip_forward(text, resume, skipped_after_heading);
      if (next < text.size() && text[next] == '\n') ++next;
      return next;
    }
    return std::nullopt;
  };

  std::string out;
  out.reserve(text.size());
  OpenFlag flag;
  std::size_t p = 0;
  while (p < text.size()) {
    if (flag.open()) {
      if (const auto next = try_heading(out, p)) {
        p = *next;
        flag.after_heading();
        continue;
      }
    }
    const auto d = text::decode_at(text, p);
    out.append(text, p, d.length);
    flag.after(d.ch);
    p += d.length;
  }
  return out;
}

}  // namespace kestrova::text_rules
