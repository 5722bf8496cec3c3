#pragma once
// The joining-space decision the engine takes from the caret query, as rows that every desktop's
// caret suite (X11, and native Wayland entries on sway and mutter) runs against another program's
// text entry: the answer must be the same everywhere.

#include <functional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/linux/desktop_session.hpp"

namespace kestrova::caret_test {

// Waits until the caret query sees the focused object's caret or selection as `seen` says: the
// accessibility bus delivers a change a little after the window made it.
inline bool query_sees(platform::Accessibility& accessibility,
                       const std::function<bool(const platform::TextRange&)>& seen) {
  return desktop_test::pump_until([&] {
    auto focused = accessibility.focused_element();
    if (!focused) return false;
    auto range = (*focused)->selected_text_range();
    return range && *range && seen(**range);
  });
}

inline bool query_sees_caret_at(platform::Accessibility& accessibility, int caret) {
  return query_sees(accessibility,
                    [caret](const platform::TextRange& range) { return range.location == caret; });
}

inline bool query_sees_selection(platform::Accessibility& accessibility, int start, int end) {
  return query_sees(accessibility, [start, end](const platform::TextRange& range) {
    return range == platform::TextRange{start, end - start};
  });
}

struct CaretRow {
  const char* name;
  std::string text;
  int caret;  // in characters
  bool joining_space;
};

inline const std::vector<CaretRow>& caret_rows() {
  static const std::vector<CaretRow> rows{
      {"after a letter", "Hello", 5, true},
      {"after a comma", "Hello,", 6, true},
      {"after a space", "Hello ", 6, false},
      {"at the start of a filled field", "Hello", 0, false},
      {"in an empty field", "", 0, false},
      {"after an opening bracket", "call(", 5, false},
      {"in the middle, after a letter", "Hello world", 3, true},
      {"in the middle, after a space", "Hello world", 6, false},
      {"after a non-ASCII letter", "caf\u00e9", 4, true},
      {"offsets count characters, not UTF-16 units", "\U0001F600a", 2, true},
      {"after an emoji", "ok \U0001F600", 4, false},
  };
  return rows;
}

// A selection counts from its start, not from the caret at its end.
struct SelectionRow {
  const char* name;
  std::string text;
  int start;
  int end;  // the caret
  bool joining_space;
};

inline const std::vector<SelectionRow>& selection_rows() {
  static const std::vector<SelectionRow> rows{
      {"after a space, the caret after a letter", "Hello world", 6, 11, false},
      {"after a comma, the caret after a blank", "Hello,world ", 6, 12, true},
      {"from the start of the field", "Hello", 0, 5, false},
  };
  return rows;
}

}  // namespace kestrova::caret_test
