#pragma once
// Paste into the frontmost application: the text goes onto the clipboard, the paste chord is
// pressed, and the user's previous clipboard text comes back a little later.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "dictation/restore_threads.hpp"
#include "platform/accessibility.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"

namespace kestrova::dictation {

struct PasteTimings {
  // Lets the clipboard owner settle before the chord is pressed.
  std::chrono::milliseconds settle{20};
  // How long the pasted text stays on the clipboard before the previous text comes back.
  std::chrono::milliseconds restore_delay{2000};
};

struct PasteServices {
  platform::Clipboard& clipboard;
  platform::Keyboard& keyboard;
  PasteTimings timings;
  std::shared_ptr<RestoreThreads> restores;
  // Kept by the restore until it is over (the keys route's readiness, Keyboard::prepare).
  std::shared_ptr<void> keep_until_restored = nullptr;
};

// Puts the text on the clipboard and presses the paste chord; at most one sentence comes back, the
// one of the earliest step that failed. Main thread only.
[[nodiscard]] Status paste_text(PasteServices& services, std::string_view text);

// True when the character left of the caret calls for a blank before the text. Every failed query
// reads as false. Main thread only.
[[nodiscard]] bool joining_space_needed(platform::Accessibility& accessibility,
                                        std::string_view text);

// The body of a restore thread: after the delay, puts `saved` back when the clipboard still holds
// exactly `pasted`.
void restore_clipboard_later(platform::Clipboard& clipboard, std::chrono::milliseconds delay,
                             const std::string& pasted, const std::string& saved);

}  // namespace kestrova::dictation
