#pragma once
// The dictation shortcut on an X11 session: a passive grab of the chord on the root window, once
// for each combination of the lock modifiers (a grab matches the modifiers exactly, so with
// NumLock or CapsLock on a single grab gets nothing), with the server's detectable auto-repeat so
// a held chord repeats only its press.

#include <memory>

#include "common/result.hpp"
#include "platform/hotkey.hpp"

namespace kestrova::platform {

// Grabs `chord` on the display named by DISPLAY and delivers its edges on a thread of its own;
// the error is the sentence why not (no display, a key with no keycode, a chord another program
// holds).
[[nodiscard]] Result<std::unique_ptr<HotkeyRoute>> start_x11_hotkey_grab(
    const Chord& chord, HotkeyEdgeCallback on_edge);

}  // namespace kestrova::platform
