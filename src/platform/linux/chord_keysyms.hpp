#pragma once
// The dictation shortcut in the terms of the desktop services that bind keys by symbol rather
// than by position: the symbol each code name types on a US keyboard (where the page's code
// names sit), the chord as KDE's Qt key code and as the portal's trigger text, and a desktop's
// description of a bound trigger read back into a chord.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/hotkey.hpp"

namespace kestrova::platform {

// The X keysym the chord's key types without modifiers on a US keyboard; none for a name the
// key table does not hold.
[[nodiscard]] std::optional<std::uint32_t> keysym_of_key(std::string_view code_name);

// The chord as one Qt key code (modifier bits and the key), as KDE's global shortcut service
// takes it; the error is the sentence for a key Qt has no code for.
[[nodiscard]] Result<int> qt_key_code_of(const Chord& chord);

// A Qt key code as KDE's service announces it back, as a chord; none for a key the page cannot
// name (or no key at all).
[[nodiscard]] std::optional<Chord> chord_of_qt_key_code(int code);

// The chord as the desktop portal writes shortcuts ("CTRL+LOGO+space").
[[nodiscard]] Result<std::string> xdg_trigger_of(const Chord& chord);

// A desktop's text for a bound trigger ("Ctrl+Super+Space", "<Control><Super>space",
// "CTRL+LOGO+space", "Meta+Ctrl+Space") as a chord; none when it names something else.
[[nodiscard]] std::optional<Chord> chord_of_trigger_text(std::string_view text);

}  // namespace kestrova::platform
