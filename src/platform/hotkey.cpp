#include "platform/hotkey.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/chord_key_names.hpp"

namespace kestrova::platform {
namespace {

struct ModifierName {
  std::string_view name;
  std::uint8_t bit;
};

// In the spec form's order.
constexpr std::array<ModifierName, 4> modifier_names = {{
    {"Ctrl", chord_ctrl},
    {"Alt", chord_alt},
    {"Shift", chord_shift},
    {"Win", chord_win},
}};

// The page's code names of the modifier keys themselves: never the chord's key.
constexpr std::array<std::string_view, 8> modifier_key_names = {
    "ControlLeft", "ControlRight", "AltLeft",  "AltRight",
    "ShiftLeft",   "ShiftRight",   "MetaLeft", "MetaRight"};

std::optional<std::uint8_t> modifier_bit(std::string_view part) {
  for (const auto& modifier : modifier_names) {
    if (modifier.name == part) return modifier.bit;
  }
  return std::nullopt;
}

bool is_modifier_key(std::string_view part) {
  return std::ranges::find(modifier_key_names, part) != modifier_key_names.end();
}

std::vector<std::string_view> split_on_plus(std::string_view spec) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto plus = spec.find('+');
    parts.push_back(spec.substr(0, plus));
    if (plus == std::string_view::npos) return parts;
    spec.remove_prefix(plus + 1);
  }
}

}  // namespace

bool is_chord_key_name(std::string_view name) {
  return std::ranges::find(chord_key_names, name) != chord_key_names.end();
}

Result<Chord> parse_chord(std::string_view spec) {
  Chord chord;
  bool has_key = false;
  for (const std::string_view part : split_on_plus(spec)) {
    if (part.empty()) return fail("The shortcut \"{}\" has an empty part.", spec);
    if (const auto bit = modifier_bit(part)) {
      chord.modifiers = static_cast<std::uint8_t>(chord.modifiers | *bit);
      continue;
    }
    if (is_modifier_key(part)) continue;
    if (has_key)
      return fail("A dictation shortcut holds only one key besides Ctrl, Alt, Shift and Win.");
    if (!is_chord_key_name(part))
      return fail("Kestrova cannot use the key \"{}\" in the dictation shortcut.", part);
    chord.key = std::string(part);
    has_key = true;
  }
  if (!has_key) return fail("A dictation shortcut needs one key besides Ctrl, Alt, Shift and Win.");
  return chord;
}

std::string chord_spec(const Chord& chord) {
  std::string spec;
  for (const auto& modifier : modifier_names) {
    if ((chord.modifiers & modifier.bit) == 0) continue;
    spec += modifier.name;
    spec += '+';
  }
  spec += chord.key;
  return spec;
}

}  // namespace kestrova::platform
