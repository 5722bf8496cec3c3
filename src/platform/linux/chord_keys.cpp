#include "platform/linux/chord_keys.hpp"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace kestrova::platform {
namespace {

struct KeyCode {
  std::string_view name;
  std::uint16_t evdev;
};

// Physical positions: the page names a key by where it sits on a US keyboard, as evdev does.
constexpr KeyCode key_codes[] = {
    {"KeyA", KEY_A},
    {"KeyB", KEY_B},
    {"KeyC", KEY_C},
    {"KeyD", KEY_D},
    {"KeyE", KEY_E},
    {"KeyF", KEY_F},
    {"KeyG", KEY_G},
    {"KeyH", KEY_H},
    {"KeyI", KEY_I},
    {"KeyJ", KEY_J},
    {"KeyK", KEY_K},
    {"KeyL", KEY_L},
    {"KeyM", KEY_M},
    {"KeyN", KEY_N},
    {"KeyO", KEY_O},
    {"KeyP", KEY_P},
    {"KeyQ", KEY_Q},
    {"KeyR", KEY_R},
    {"KeyS", KEY_S},
    {"KeyT", KEY_T},
    {"KeyU", KEY_U},
    {"KeyV", KEY_V},
    {"KeyW", KEY_W},
    {"KeyX", KEY_X},
    {"KeyY", KEY_Y},
    {"KeyZ", KEY_Z},
    {"Digit0", KEY_0},
    {"Digit1", KEY_1},
    {"Digit2", KEY_2},
    {"Digit3", KEY_3},
    {"Digit4", KEY_4},
    {"Digit5", KEY_5},
    {"Digit6", KEY_6},
    {"Digit7", KEY_7},
    {"Digit8", KEY_8},
    {"Digit9", KEY_9},
    {"F1", KEY_F1},
    {"F2", KEY_F2},
    {"F3", KEY_F3},
    {"F4", KEY_F4},
    {"F5", KEY_F5},
    {"F6", KEY_F6},
    {"F7", KEY_F7},
    {"F8", KEY_F8},
    {"F9", KEY_F9},
    {"F10", KEY_F10},
    {"F11", KEY_F11},
    {"F12", KEY_F12},
    {"F13", KEY_F13},
    {"F14", KEY_F14},
    {"F15", KEY_F15},
    {"F16", KEY_F16},
    {"F17", KEY_F17},
    {"F18", KEY_F18},
    {"F19", KEY_F19},
    {"F20", KEY_F20},
    {"F21", KEY_F21},
    {"F22", KEY_F22},
    {"F23", KEY_F23},
    {"F24", KEY_F24},
    {"Minus", KEY_MINUS},
    {"Equal", KEY_EQUAL},
    {"BracketLeft", KEY_LEFTBRACE},
    {"BracketRight", KEY_RIGHTBRACE},
    {"Backslash", KEY_BACKSLASH},
    {"Semicolon", KEY_SEMICOLON},
    {"Quote", KEY_APOSTROPHE},
    {"Backquote", KEY_GRAVE},
    {"Comma", KEY_COMMA},
    {"Period", KEY_DOT},
    {"Slash", KEY_SLASH},
    {"IntlBackslash", KEY_102ND},
    {"IntlRo", KEY_RO},
    {"IntlYen", KEY_YEN},
    {"Space", KEY_SPACE},
    {"Enter", KEY_ENTER},
    {"Tab", KEY_TAB},
    {"Backspace", KEY_BACKSPACE},
    {"Escape", KEY_ESC},
    {"Insert", KEY_INSERT},
    {"Delete", KEY_DELETE},
    {"Home", KEY_HOME},
    {"End", KEY_END},
    {"PageUp", KEY_PAGEUP},
    {"PageDown", KEY_PAGEDOWN},
    {"ArrowUp", KEY_UP},
    {"ArrowDown", KEY_DOWN},
    {"ArrowLeft", KEY_LEFT},
    {"ArrowRight", KEY_RIGHT},
    {"PrintScreen", KEY_SYSRQ},
    {"Pause", KEY_PAUSE},
    {"ContextMenu", KEY_COMPOSE},
    {"Numpad0", KEY_KP0},
    {"Numpad1", KEY_KP1},
    {"Numpad2", KEY_KP2},
    {"Numpad3", KEY_KP3},
    {"Numpad4", KEY_KP4},
    {"Numpad5", KEY_KP5},
    {"Numpad6", KEY_KP6},
    {"Numpad7", KEY_KP7},
    {"Numpad8", KEY_KP8},
    {"Numpad9", KEY_KP9},
    {"NumpadAdd", KEY_KPPLUS},
    {"NumpadSubtract", KEY_KPMINUS},
    {"NumpadMultiply", KEY_KPASTERISK},
    {"NumpadDivide", KEY_KPSLASH},
    {"NumpadDecimal", KEY_KPDOT},
    {"NumpadEnter", KEY_KPENTER},
    {"NumpadEqual", KEY_KPEQUAL},
    {"NumpadComma", KEY_KPCOMMA},
    {"AudioVolumeMute", KEY_MUTE},
    {"AudioVolumeDown", KEY_VOLUMEDOWN},
    {"AudioVolumeUp", KEY_VOLUMEUP},
    {"MediaPlayPause", KEY_PLAYPAUSE},
    {"MediaTrackNext", KEY_NEXTSONG},
    {"MediaTrackPrevious", KEY_PREVIOUSSONG},
    {"MediaStop", KEY_STOPCD},
    {"LaunchApp1", KEY_COMPUTER},
    {"LaunchApp2", KEY_CALC},
    {"LaunchMail", KEY_MAIL},
};

struct ModifierKeys {
  std::uint8_t bit;
  std::array<std::uint16_t, 2> evdev;
};

constexpr ModifierKeys modifier_keys_of_bits[] = {
    {chord_ctrl, {KEY_LEFTCTRL, KEY_RIGHTCTRL}},
    {chord_alt, {KEY_LEFTALT, KEY_RIGHTALT}},
    {chord_shift, {KEY_LEFTSHIFT, KEY_RIGHTSHIFT}},
    {chord_win, {KEY_LEFTMETA, KEY_RIGHTMETA}},
};

}  // namespace

std::optional<std::uint16_t> evdev_code_of_key(std::string_view code_name) {
  const auto* found = std::ranges::find(key_codes, code_name, &KeyCode::name);
  if (found == std::end(key_codes)) return std::nullopt;
  return found->evdev;
}

std::optional<std::array<std::uint16_t, 2>> evdev_keys_of_modifier(std::uint8_t modifier_bit) {
  const auto* found = std::ranges::find(modifier_keys_of_bits, modifier_bit, &ModifierKeys::bit);
  if (found == std::end(modifier_keys_of_bits)) return std::nullopt;
  return found->evdev;
}

}  // namespace kestrova::platform
