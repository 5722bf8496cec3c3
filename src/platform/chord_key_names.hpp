#pragma once
// The keys a dictation shortcut may hold besides its modifiers, by the physical code names the
// page's key events give them. The lock keys are left out: pressing one changes its state.

#include <array>
#include <string_view>

namespace kestrova::platform {

inline constexpr std::array<std::string_view, 120> chord_key_names = {
    // Letters and digits of the main block.
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL",
    "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX",
    "KeyY", "KeyZ", "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7",
    "Digit8", "Digit9",
    // Function keys.
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15",
    "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    // Punctuation of the main block.
    "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote",
    "Comma", "Period", "Slash", "IntlBackslash", "IntlRo", "IntlYen",
    // Whitespace, editing and navigation.
    "Space", "Enter", "Tab", "Backspace", "Escape", "Insert", "Delete", "Home", "End", "PageUp",
    "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PrintScreen", "Pause",
    "ContextMenu",
    // The numeric keypad.
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
    "NumpadDecimal", "NumpadEnter", "NumpadEqual", "NumpadComma",
    // Media and application keys that keyboards send as ordinary keys.
    "AudioVolumeMute", "AudioVolumeDown", "AudioVolumeUp", "MediaPlayPause", "MediaTrackNext",
    "MediaTrackPrevious", "MediaStop", "LaunchApp1", "LaunchApp2", "LaunchMail"};

// Whether the name is one of chord_key_names.
[[nodiscard]] bool is_chord_key_name(std::string_view name);

}  // namespace kestrova::platform
