// The shortcut's spec form as the page sends it and as the routes answer it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/chord_key_names.hpp"
#include "platform/hotkey.hpp"

namespace kestrova::platform {
namespace {

struct ParseCase {
  const char* spec;
  std::uint8_t modifiers;
  const char* key;
  // The spec form the chord is answered in.
  const char* answered;
  friend void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.spec; }
};

const ParseCase parse_cases[] = {
    {"Ctrl+Win+Space", chord_ctrl | chord_win, "Space", "Ctrl+Win+Space"},
    {"Ctrl+Alt+Shift+Win+KeyD", chord_ctrl | chord_alt | chord_shift | chord_win, "KeyD",
     "Ctrl+Alt+Shift+Win+KeyD"},
    // Any order is read; the answer puts the modifiers in the page's order.
    {"Win+Shift+Alt+Ctrl+F5", chord_ctrl | chord_alt | chord_shift | chord_win, "F5",
     "Ctrl+Alt+Shift+Win+F5"},
    {"Space+Ctrl", chord_ctrl, "Space", "Ctrl+Space"},
    {"F24", 0, "F24", "F24"},
    {"Alt+Digit0", chord_alt, "Digit0", "Alt+Digit0"},
    {"Ctrl+Ctrl+Backquote", chord_ctrl, "Backquote", "Ctrl+Backquote"},
    // A modifier key named by its code counts for nothing beside the modifier names.
    {"Ctrl+ControlLeft+KeyA", chord_ctrl, "KeyA", "Ctrl+KeyA"},
    {"Shift+NumpadEnter", chord_shift, "NumpadEnter", "Shift+NumpadEnter"},
};

class ParseChord : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseChord, ReadsModifiersAndKeyAndAnswersTheSpecForm) {
  const auto& row = GetParam();
  const auto chord = parse_chord(row.spec);
  ASSERT_TRUE(chord.has_value()) << chord.error();
  EXPECT_EQ(chord->modifiers, row.modifiers);
  EXPECT_EQ(chord->key, row.key);
  EXPECT_EQ(chord_spec(*chord), row.answered);
  // The answer reads back as the same chord.
  EXPECT_EQ(parse_chord(chord_spec(*chord)), chord);
}

INSTANTIATE_TEST_SUITE_P(Specs, ParseChord, testing::ValuesIn(parse_cases));

struct RefusalCase {
  const char* name;
  const char* spec;
  const char* sentence;
  friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

const RefusalCase refusal_cases[] = {
    {"modifiers_only", "Ctrl+Win",
     "A dictation shortcut needs one key besides Ctrl, Alt, Shift and Win."},
    {"modifier_keys_only", "Ctrl+ShiftLeft+MetaRight",
     "A dictation shortcut needs one key besides Ctrl, Alt, Shift and Win."},
    {"empty", "", "The shortcut \"\" has an empty part."},
    {"doubled_plus", "Ctrl++Space", "The shortcut \"Ctrl++Space\" has an empty part."},
    {"trailing_plus", "Ctrl+Space+", "The shortcut \"Ctrl+Space+\" has an empty part."},
    {"two_keys", "Ctrl+KeyA+KeyB",
     "A dictation shortcut holds only one key besides Ctrl, Alt, Shift and Win."},
    {"unknown_key", "Ctrl+Banana",
     "Kestrova cannot use the key \"Banana\" in the dictation shortcut."},
    // A lock key changes its state on every press.
    {"lock_key", "Ctrl+CapsLock",
     "Kestrova cannot use the key \"CapsLock\" in the dictation shortcut."},
    // Names are the page's, letter case included.
    {"lower_case_modifier", "ctrl+Space",
     "Kestrova cannot use the key \"ctrl\" in the dictation shortcut."},
    {"lower_case_key", "Ctrl+space",
     "Kestrova cannot use the key \"space\" in the dictation shortcut."},
    {"blank_inside", "Ctrl + Space",
     "Kestrova cannot use the key \"Ctrl \" in the dictation shortcut."},
};

class RefuseChord : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefuseChord, AnswersTheSentence) {
  const auto& row = GetParam();
  const auto chord = parse_chord(row.spec);
  ASSERT_FALSE(chord.has_value()) << chord_spec(*chord);
  EXPECT_EQ(chord.error(), row.sentence);
}

INSTANTIATE_TEST_SUITE_P(Specs, RefuseChord, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<RefusalCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(ChordKeyNames, EveryNameIsAcceptedAndNamesAreUnique) {
  for (std::size_t i = 0; i < chord_key_names.size(); ++i) {
    const std::string spec = "Ctrl+" + std::string(chord_key_names[i]);
    EXPECT_TRUE(parse_chord(spec).has_value()) << spec;
    for (std::size_t j = i + 1; j < chord_key_names.size(); ++j)
      EXPECT_NE(chord_key_names[i], chord_key_names[j]);
  }
}

TEST(ChordSpec, DefaultReadsAsCtrlWinSpace) {
  const auto chord = parse_chord(default_chord_spec);
  ASSERT_TRUE(chord.has_value());
  EXPECT_EQ(*chord, (Chord{.modifiers = chord_ctrl | chord_win, .key = "Space"}));
}

}  // namespace
}  // namespace kestrova::platform
