#pragma once
// The dictation shortcut through the desktop portal's GlobalShortcuts interface: one session of
// our own, the desktop binds (and may ask once), Activated and Deactivated are the edges.

#include <memory>

#include "common/result.hpp"
#include "platform/hotkey.hpp"

namespace kestrova::platform {

// True when the session bus's desktop portal offers GlobalShortcuts.
[[nodiscard]] bool portal_global_shortcuts_offered();

// Asks the desktop to bind `chord` (as its preferred trigger) and starts delivering the edges to
// `on_edge`; the error is the sentence why no shortcut was bound (refused, cancelled, taken).
[[nodiscard]] Result<std::unique_ptr<HotkeyRoute>> start_portal_global_shortcuts(
    const Chord& chord, HotkeyEdgeCallback on_edge);

}  // namespace kestrova::platform
