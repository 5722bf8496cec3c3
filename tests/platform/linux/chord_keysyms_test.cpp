// The chord in the terms of the services that bind symbols: KDE's Qt key codes, the portal's
// trigger text, and the desktops' descriptions of a bound trigger read back into the spec form.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/chord_key_names.hpp"
#include "platform/hotkey.hpp"
#include "platform/linux/chord_keysyms.hpp"

namespace kestrova {
namespace {

using platform::Chord;
using platform::chord_alt;
using platform::chord_ctrl;
using platform::chord_shift;
using platform::chord_win;

struct SymbolCase {
  Chord chord;
  int qt;
  const char* trigger;
  friend void PrintTo(const SymbolCase& row, std::ostream* out) {
    *out << platform::chord_spec(row.chord);
  }
};

class ChordSymbols : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(ChordSymbols, AreTheQtCodeAndTheTriggerText) {
  auto qt = platform::qt_key_code_of(GetParam().chord);
  ASSERT_TRUE(qt) << qt.error();
  EXPECT_EQ(*qt, GetParam().qt) << std::hex << *qt;
  auto trigger = platform::xdg_trigger_of(GetParam().chord);
  ASSERT_TRUE(trigger) << trigger.error();
  EXPECT_EQ(*trigger, GetParam().trigger);
}

// Qt: Shift 0x02000000, Control 0x04000000, Alt 0x08000000, Meta 0x10000000, keypad 0x20000000.
INSTANTIATE_TEST_SUITE_P(
    Chords, ChordSymbols,
    ::testing::Values(
        SymbolCase{{chord_ctrl | chord_win, "Space"}, 0x14000020, "CTRL+LOGO+space"},
        SymbolCase{{chord_alt, "KeyD"}, 0x08000044, "ALT+d"},
        SymbolCase{{chord_ctrl | chord_shift, "Digit7"}, 0x06000037, "SHIFT+CTRL+7"},
        SymbolCase{{chord_win, "F5"}, 0x10000000 | 0x01000034, "LOGO+F5"},
        SymbolCase{{chord_ctrl, "F12"}, 0x04000000 | 0x0100003b, "CTRL+F12"},
        SymbolCase{{chord_ctrl, "Enter"}, 0x04000000 | 0x01000004, "CTRL+Return"},
        SymbolCase{{chord_alt, "PageDown"}, 0x08000000 | 0x01000017, "ALT+Next"},
        SymbolCase{{chord_ctrl, "Slash"}, 0x0400002f, "CTRL+slash"},
        SymbolCase{{chord_ctrl, "Numpad5"}, 0x04000000 | 0x20000035, "CTRL+KP_5"},
        SymbolCase{{chord_ctrl, "NumpadEnter"}, 0x04000000 | 0x21000005, "CTRL+KP_Enter"},
        SymbolCase{{chord_win, "AudioVolumeMute"}, 0x10000000 | 0x01000071, "LOGO+XF86AudioMute"},
        SymbolCase{{0, "ContextMenu"}, 0x01000055, "Menu"}),
    [](const ::testing::TestParamInfo<SymbolCase>& row) {
      std::string name = platform::chord_spec(row.param.chord);
      for (char& c : name) {
        if (c == '+') c = '_';
      }
      return name;
    });

TEST(ChordSymbols, EveryTriggerTextReadsBackAsAChordOfTheSameSymbol) {
  for (const auto key : platform::chord_key_names) {
    const Chord chord{chord_ctrl | chord_alt, std::string(key)};
    auto trigger = platform::xdg_trigger_of(chord);
    if (!trigger) continue;
    const auto read = platform::chord_of_trigger_text(*trigger);
    ASSERT_TRUE(read) << *trigger;
    EXPECT_EQ(read->modifiers, chord.modifiers) << *trigger;
    // Two keys that type one symbol read back as the first of them.
    EXPECT_EQ(platform::keysym_of_key(read->key), platform::keysym_of_key(key))
        << *trigger << " read as " << read->key;
  }
}

TEST(ChordSymbols, EveryQtCodeReadsBackAsAChordOfTheSameCode) {
  for (const auto key : platform::chord_key_names) {
    const Chord chord{chord_win | chord_shift, std::string(key)};
    const auto qt = platform::qt_key_code_of(chord);
    if (!qt) continue;
    const auto read = platform::chord_of_qt_key_code(*qt);
    ASSERT_TRUE(read) << key;
    // Two keys of one symbol read back as the first of them.
    EXPECT_EQ(platform::qt_key_code_of(*read), qt) << key << " read as " << read->key;
    EXPECT_EQ(read->modifiers, chord.modifiers) << key;
  }
  EXPECT_EQ(platform::chord_of_qt_key_code(0x14000020), (Chord{chord_ctrl | chord_win, "Space"}));
  EXPECT_EQ(platform::chord_of_qt_key_code(0), std::nullopt) << "no key";
  EXPECT_EQ(platform::chord_of_qt_key_code(0x04000000), std::nullopt) << "Ctrl alone";
}

struct RefusedKey {
  const char* key;
  // Empty where the form exists.
  const char* qt_refusal;
  const char* trigger_refusal;
  friend void PrintTo(const RefusedKey& row, std::ostream* out) { *out << row.key; }
};

class KeyWithoutSymbol : public ::testing::TestWithParam<RefusedKey> {};

// A US keyboard's F13 types XF86Tools, which Qt names otherwise; its F19 types nothing at all.
TEST_P(KeyWithoutSymbol, IsRefusedWithASentence) {
  const Chord chord{chord_ctrl, GetParam().key};
  auto qt = platform::qt_key_code_of(chord);
  EXPECT_EQ(qt ? std::string() : qt.error(), GetParam().qt_refusal);
  auto trigger = platform::xdg_trigger_of(chord);
  EXPECT_EQ(trigger ? std::string() : trigger.error(), GetParam().trigger_refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyWithoutSymbol,
    ::testing::Values(
        RefusedKey{"F13",
                   "KDE's global shortcuts cannot hold the key \"F13\". Choose another key for "
                   "the dictation shortcut.",
                   ""},
        RefusedKey{"F19", "Kestrova cannot use the key \"F19\" in the dictation shortcut.",
                   "Kestrova cannot use the key \"F19\" in the dictation shortcut."},
        RefusedKey{"IntlRo", "Kestrova cannot use the key \"IntlRo\" in the dictation shortcut.",
                   "Kestrova cannot use the key \"IntlRo\" in the dictation shortcut."}),
    [](const ::testing::TestParamInfo<RefusedKey>& row) { return std::string(row.param.key); });

struct TriggerCase {
  const char* text;
  std::optional<std::string> spec;
  friend void PrintTo(const TriggerCase& row, std::ostream* out) { *out << row.text; }
};

class DesktopTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(DesktopTrigger, ReadsAsTheSpecForm) {
  const auto chord = platform::chord_of_trigger_text(GetParam().text);
  std::optional<std::string> spec;
  if (chord) spec = platform::chord_spec(*chord);
  EXPECT_EQ(spec, GetParam().spec);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, DesktopTrigger,
    ::testing::Values(TriggerCase{"Ctrl+Super+Space", "Ctrl+Win+Space"},
                      TriggerCase{"Meta+Ctrl+Space", "Ctrl+Win+Space"},
                      TriggerCase{"<Control><Super>space", "Ctrl+Win+Space"},
                      TriggerCase{"CTRL+LOGO+space", "Ctrl+Win+Space"},
                      TriggerCase{"Shift+Alt+F9", "Alt+Shift+F9"},
                      TriggerCase{"<Primary><Shift>d", "Ctrl+Shift+KeyD"},
                      TriggerCase{"Alt+D", "Alt+KeyD"}, TriggerCase{"Ctrl+Return", "Ctrl+Enter"},
                      // Not a chord: a modifier alone, two keys, words of no key.
                      TriggerCase{"Ctrl+Alt", std::nullopt}, TriggerCase{"Ctrl+A+B", std::nullopt},
                      TriggerCase{"Press any key", std::nullopt}, TriggerCase{"", std::nullopt}));

}  // namespace
}  // namespace kestrova
