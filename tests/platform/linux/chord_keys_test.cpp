// The chord keys as the kernel's key codes.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <ostream>
#include <set>
#include <string>

#include "platform/chord_key_names.hpp"
#include "platform/linux/chord_keys.hpp"

namespace kestrova::platform {
namespace {

struct KeyCase {
  const char* name;
  std::uint16_t evdev;
  friend void PrintTo(const KeyCase& row, std::ostream* out) { *out << row.name; }
};

// Keys whose evdev names differ from the page's, and the ends of each run.
const KeyCase key_cases[] = {
    {"Space", KEY_SPACE},
    {"KeyA", KEY_A},
    {"KeyQ", KEY_Q},
    {"KeyZ", KEY_Z},
    {"Digit0", KEY_0},
    {"Digit1", KEY_1},
    {"Digit9", KEY_9},
    {"F1", KEY_F1},
    {"F12", KEY_F12},
    {"F13", KEY_F13},
    {"F24", KEY_F24},
    {"Quote", KEY_APOSTROPHE},
    {"Backquote", KEY_GRAVE},
    {"Period", KEY_DOT},
    {"BracketLeft", KEY_LEFTBRACE},
    {"IntlBackslash", KEY_102ND},
    {"Enter", KEY_ENTER},
    {"Escape", KEY_ESC},
    {"ArrowUp", KEY_UP},
    {"ArrowRight", KEY_RIGHT},
    {"PrintScreen", KEY_SYSRQ},
    {"ContextMenu", KEY_COMPOSE},
    {"Numpad0", KEY_KP0},
    {"NumpadEnter", KEY_KPENTER},
    {"NumpadDecimal", KEY_KPDOT},
};

class EvdevCode : public testing::TestWithParam<KeyCase> {};

TEST_P(EvdevCode, OfThePagesName) {
  EXPECT_EQ(evdev_code_of_key(GetParam().name), GetParam().evdev);
}

INSTANTIATE_TEST_SUITE_P(Keys, EvdevCode, testing::ValuesIn(key_cases));

TEST(EvdevCode, EveryChordKeyHasItsOwnCode) {
  std::set<std::uint16_t> seen;
  for (const auto name : chord_key_names) {
    const auto code = evdev_code_of_key(name);
    ASSERT_TRUE(code.has_value()) << name;
    EXPECT_TRUE(seen.insert(*code).second) << name << " shares its code";
    // X keycodes are the evdev code plus 8 and fit in a byte.
    EXPECT_LE(*code + 8, 255) << name;
  }
}

TEST(EvdevCode, NoneForNamesOutsideTheTable) {
  for (const char* name : {"", "space", "CapsLock", "NumLock", "ControlLeft", "MetaLeft", "Fn"})
    EXPECT_EQ(evdev_code_of_key(name), std::nullopt) << name;
}

TEST(X11Keycode, IsTheEvdevCodePlusEight) {
  EXPECT_EQ(x11_keycode_of_evdev(KEY_SPACE), 65);
  EXPECT_EQ(x11_keycode_of_evdev(KEY_A), 38);
  EXPECT_EQ(x11_keycode_of_evdev(KEY_F1), 67);
}

TEST(ModifierKeys, LeftAndRightOfEachBit) {
  using Pair = std::array<std::uint16_t, 2>;
  EXPECT_EQ(evdev_keys_of_modifier(chord_ctrl), (Pair{KEY_LEFTCTRL, KEY_RIGHTCTRL}));
  EXPECT_EQ(evdev_keys_of_modifier(chord_alt), (Pair{KEY_LEFTALT, KEY_RIGHTALT}));
  EXPECT_EQ(evdev_keys_of_modifier(chord_shift), (Pair{KEY_LEFTSHIFT, KEY_RIGHTSHIFT}));
  EXPECT_EQ(evdev_keys_of_modifier(chord_win), (Pair{KEY_LEFTMETA, KEY_RIGHTMETA}));
  EXPECT_EQ(evdev_keys_of_modifier(0), std::nullopt);
  EXPECT_EQ(evdev_keys_of_modifier(chord_ctrl | chord_win), std::nullopt);
}

}  // namespace
}  // namespace kestrova::platform
