#include "platform/linux/chord_keysyms.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <vector>

#include "platform/chord_key_names.hpp"
#include "platform/linux/chord_keys.hpp"
#include "platform/linux/xkb_handles.hpp"

namespace kestrova::platform {
namespace {

// Qt's modifier bits and its codes for keys that have no Latin-1 symbol.
constexpr int qt_shift = 0x02000000;
constexpr int qt_control = 0x04000000;
constexpr int qt_alt = 0x08000000;
constexpr int qt_meta = 0x10000000;
constexpr int qt_keypad = 0x20000000;
constexpr int qt_key_f1 = 0x01000030;

struct QtKey {
  std::uint32_t keysym;
  int qt;
};

constexpr QtKey qt_special_keys[] = {
    {XKB_KEY_Escape, 0x01000000},
    {XKB_KEY_Tab, 0x01000001},
    {XKB_KEY_BackSpace, 0x01000003},
    {XKB_KEY_Return, 0x01000004},
    {XKB_KEY_KP_Enter, qt_keypad | 0x01000005},
    {XKB_KEY_Insert, 0x01000006},
    {XKB_KEY_Delete, 0x01000007},
    {XKB_KEY_Pause, 0x01000008},
    {XKB_KEY_Print, 0x01000009},
    {XKB_KEY_Home, 0x01000010},
    {XKB_KEY_End, 0x01000011},
    {XKB_KEY_Left, 0x01000012},
    {XKB_KEY_Up, 0x01000013},
    {XKB_KEY_Right, 0x01000014},
    {XKB_KEY_Down, 0x01000015},
    {XKB_KEY_Prior, 0x01000016},
    {XKB_KEY_Next, 0x01000017},
    {XKB_KEY_Menu, 0x01000055},
    {XKB_KEY_KP_Add, qt_keypad | '+'},
    {XKB_KEY_KP_Subtract, qt_keypad | '-'},
    {XKB_KEY_KP_Multiply, qt_keypad | '*'},
    {XKB_KEY_KP_Divide, qt_keypad | '/'},
    {XKB_KEY_KP_Decimal, qt_keypad | '.'},
    {XKB_KEY_KP_Equal, qt_keypad | '='},
    {XKB_KEY_KP_Separator, qt_keypad | ','},
    {XKB_KEY_XF86AudioLowerVolume, 0x01000070},
    {XKB_KEY_XF86AudioMute, 0x01000071},
    {XKB_KEY_XF86AudioRaiseVolume, 0x01000072},
    {XKB_KEY_XF86AudioPlay, 0x01000080},
    {XKB_KEY_XF86AudioStop, 0x01000081},
    {XKB_KEY_XF86AudioPrev, 0x01000082},
    {XKB_KEY_XF86AudioNext, 0x01000083},
    {XKB_KEY_XF86Mail, 0x010000a0},
    {XKB_KEY_XF86MyComputer, 0x010000a2},
    {XKB_KEY_XF86Calculator, 0x010000cb},
};

struct ModifierWord {
  std::string_view word;
  std::uint8_t bit;
};

// How desktops write the modifiers in trigger texts, compared without case.
constexpr ModifierWord modifier_words[] = {
    {"ctrl", chord_ctrl}, {"control", chord_ctrl}, {"primary", chord_ctrl}, {"alt", chord_alt},
    {"mod1", chord_alt},  {"shift", chord_shift},  {"super", chord_win},    {"logo", chord_win},
    {"meta", chord_win},  {"win", chord_win},      {"mod4", chord_win},
};

// The US layout, made once: the code names are positions on a US keyboard.
xkb_keymap* us_keymap() {
  static const XkbKeymap keymap = [] {
    const XkbContext context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    return XkbKeymap(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr);
  }();
  return keymap.get();
}

std::optional<std::uint32_t> keysym_at_level(xkb_keymap* keymap, xkb_keycode_t key,
                                             xkb_level_index_t level) {
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms) < 1) return std::nullopt;
  return syms[0];
}

bool is_keypad_navigation(std::uint32_t keysym) {
  return keysym >= XKB_KEY_KP_Home && keysym <= XKB_KEY_KP_Delete;
}

std::string lowered(std::string_view text) {
  std::string low(text);
  std::ranges::transform(low, low.begin(), [](unsigned char c) { return std::tolower(c); });
  return low;
}

std::optional<std::uint8_t> modifier_of_word(std::string_view word) {
  const std::string low = lowered(word);
  for (const auto& modifier : modifier_words) {
    if (modifier.word == low) return modifier.bit;
  }
  return std::nullopt;
}

// "<Control><Super>space" and "Ctrl+Super+Space" alike, as their words.
std::vector<std::string_view> trigger_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const bool boundary =
        at == text.size() || text[at] == '+' || text[at] == '<' || text[at] == '>';
    if (!boundary) continue;
    // A trailing "+" is the key itself ("Ctrl++").
    if (at < text.size() && text[at] == '+' && at == start && at + 1 == text.size()) {
      words.push_back(text.substr(at, 1));
      start = at + 1;
      continue;
    }
    if (at > start) words.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return words;
}

std::optional<std::string> code_name_of_word(std::string_view word) {
  if (is_chord_key_name(word)) return std::string(word);
  const std::string name(word);
  const std::uint32_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  const std::uint32_t lower = xkb_keysym_to_lower(keysym);
  for (const std::string_view key : chord_key_names) {
    if (keysym_of_key(key) == lower) return std::string(key);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> keysym_of_key(std::string_view code_name) {
  const auto evdev = evdev_code_of_key(code_name);
  xkb_keymap* keymap = us_keymap();
  if (!evdev || keymap == nullptr) return std::nullopt;
  const xkb_keycode_t key = x11_keycode_of_evdev(*evdev);
  auto keysym = keysym_at_level(keymap, key, 0);
  // The keypad's digits rather than the arrows it types with NumLock off.
  if (keysym && is_keypad_navigation(*keysym)) keysym = keysym_at_level(keymap, key, 1);
  return keysym;
}

Result<int> qt_key_code_of(const Chord& chord) {
  const auto keysym = keysym_of_key(chord.key);
  if (!keysym)
    return fail("Kestrova cannot use the key \"{}\" in the dictation shortcut.", chord.key);
  int code = 0;
  if (*keysym >= 0x20 && *keysym <= 0x7e) {
    code = std::toupper(static_cast<int>(*keysym));
  } else if (*keysym >= XKB_KEY_F1 && *keysym <= XKB_KEY_F35) {
    code = qt_key_f1 + static_cast<int>(*keysym - XKB_KEY_F1);
  } else if (*keysym >= XKB_KEY_KP_0 && *keysym <= XKB_KEY_KP_9) {
    code = qt_keypad | static_cast<int>('0' + (*keysym - XKB_KEY_KP_0));
  } else {
    const auto* found = std::ranges::find(qt_special_keys, *keysym, &QtKey::keysym);
    if (found == std::end(qt_special_keys)) {
      return fail(
          "KDE's global shortcuts cannot hold the key \"{}\". Choose another key for the "
          "dictation shortcut.",
          chord.key);
    }
    code = found->qt;
  }
  if (chord.modifiers & chord_ctrl) code |= qt_control;
  if (chord.modifiers & chord_alt) code |= qt_alt;
  if (chord.modifiers & chord_shift) code |= qt_shift;
  if (chord.modifiers & chord_win) code |= qt_meta;
  return code;
}

std::optional<Chord> chord_of_qt_key_code(int code) {
  constexpr int qt_modifiers = qt_shift | qt_control | qt_alt | qt_meta;
  Chord chord;
  int modifiers = 0;
  if (code & qt_control) modifiers |= chord_ctrl;
  if (code & qt_alt) modifiers |= chord_alt;
  if (code & qt_shift) modifiers |= chord_shift;
  if (code & qt_meta) modifiers |= chord_win;
  chord.modifiers = static_cast<std::uint8_t>(modifiers);
  const int key = code & ~qt_modifiers;
  for (const std::string_view name : chord_key_names) {
    const auto named = qt_key_code_of(Chord{0, std::string(name)});
    if (named && *named == key) {
      chord.key = std::string(name);
      return chord;
    }
  }
  return std::nullopt;
}

Result<std::string> xdg_trigger_of(const Chord& chord) {
  const auto keysym = keysym_of_key(chord.key);
  std::array<char, 64> name{};
  if (!keysym || xkb_keysym_get_name(*keysym, name.data(), name.size()) <= 0) {
    return fail("Kestrova cannot use the key \"{}\" in the dictation shortcut.", chord.key);
  }
  std::string trigger;
  if (chord.modifiers & chord_shift) trigger += "SHIFT+";
  if (chord.modifiers & chord_ctrl) trigger += "CTRL+";
  if (chord.modifiers & chord_alt) trigger += "ALT+";
  if (chord.modifiers & chord_win) trigger += "LOGO+";
  return trigger + name.data();
}

std::optional<Chord> chord_of_trigger_text(std::string_view text) {
  Chord chord;
  bool has_key = false;
  for (const std::string_view word : trigger_words(text)) {
    if (const auto bit = modifier_of_word(word)) {
      chord.modifiers = static_cast<std::uint8_t>(chord.modifiers | *bit);
      continue;
    }
    auto key = code_name_of_word(word);
    if (!key || has_key) return std::nullopt;
    chord.key = std::move(*key);
    has_key = true;
  }
  if (!has_key) return std::nullopt;
  return chord;
}

}  // namespace kestrova::platform
