#include "dictation/paste.hpp"

#include <optional>
#include <thread>

#include "common/text.hpp"

namespace kestrova::dictation {
namespace {

bool starts_with_alphanumeric(std::string_view text) {
  if (text.empty()) return false;
  return text::is_alphanumeric(text::decode_at(text, 0).ch);
}

bool closes_a_word(char32_t ch) {
  if (text::is_alphanumeric(ch)) return true;
  switch (ch) {
    case U'!':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
      return true;
    default:
      return false;
  }
}

void start_restore_thread(PasteServices& services, std::string pasted, std::string saved) {
  auto restores = services.restores;
  if (restores) restores->started();
  try {
    std::thread([&clipboard = services.clipboard, delay = services.timings.restore_delay, restores,
                 pasted = std::move(pasted), saved = std::move(saved),
                 kept = services.keep_until_restored]() mutable {
      restore_clipboard_later(clipboard, delay, pasted, saved);
      kept.reset();
      if (restores) restores->finished();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the pasted text simply stays on the clipboard.
    if (restores) restores->finished();
  }
}

}  // namespace

Status paste_text(PasteServices& services, std::string_view text) {
  auto& clipboard = services.clipboard;
  if (auto opened = clipboard.open(); !opened) {
    return fail("Could not open clipboard: {}", opened.error());
  }
  std::optional<std::string> saved;
  if (auto previous = clipboard.read_text()) saved = std::move(*previous);
  if (auto written = clipboard.write_text(text); !written) {
    return fail("Could not copy text to clipboard: {}", written.error());
  }
  clipboard.settle(services.timings.settle);

  Status result;
  if (auto keyboard = services.keyboard.create_session(); !keyboard) {
    result = fail("Could not initialize keyboard control: {}", keyboard.error());
  } else {
    auto& keys = **keyboard;
    if (auto pressed = keys.press(platform::PasteKey::modifier); !pressed) {
      result = fail("Could not press Command: {}", pressed.error());
    } else {
      if (auto v_down = keys.press(platform::PasteKey::v); !v_down) {
        result = fail("Could not press v: {}", v_down.error());
      } else if (auto v_up = keys.release(platform::PasteKey::v); !v_up) {
        result = fail("Could not release v: {}", v_up.error());
      }
      // The modifier is released whenever it was pressed; an earlier failure keeps its sentence.
      if (auto released = keys.release(platform::PasteKey::modifier); !released && result) {
        result = fail("Could not release Command: {}", released.error());
      }
    }
  }  // the keyboard object is released here

  if (saved) start_restore_thread(services, std::string(text), std::move(*saved));
  return result;
}

void restore_clipboard_later(platform::Clipboard& clipboard, std::chrono::milliseconds delay,
                             const std::string& pasted, const std::string& saved) {
  std::this_thread::sleep_for(delay);
  if (!clipboard.open()) return;
  auto current = clipboard.read_text();
  if (!current) return;
  // Somebody else changed the clipboard meanwhile: leave their text alone.
  if (*current != pasted) return;
  (void)clipboard.write_text(saved);
}

bool joining_space_needed(platform::Accessibility& accessibility, std::string_view text) {
  if (!starts_with_alphanumeric(text)) return false;
  auto focused = accessibility.focused_element();
  if (!focused || !*focused) return false;
  auto& element = **focused;
  auto range = element.selected_text_range();
  if (!range || !*range) return false;
  auto caret = (*range)->location;
  if (caret <= 0) return false;
  auto previous = element.string_for_range(platform::TextRange{caret - 1, 1});
  if (!previous || !*previous || (*previous)->empty()) return false;
  return closes_a_word(text::decode_at(**previous, 0).ch);
}

}  // namespace kestrova::dictation
