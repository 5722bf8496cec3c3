#pragma once
// The dictation shortcut through KDE's global shortcut service (org.kde.kglobalaccel): registered
// as a component of our own, no dialog, pressed and released signals.

#include <memory>

#include "common/result.hpp"
#include "platform/hotkey.hpp"

namespace kestrova::platform {

// True when the session bus has KDE's global shortcut service.
[[nodiscard]] bool kde_global_shortcuts_offered();

// Registers `chord` and starts delivering its edges to `on_edge`; the error is the sentence why it
// could not (the service refused the chord, another component holds it).
[[nodiscard]] Result<std::unique_ptr<HotkeyRoute>> start_kde_global_shortcuts(
    const Chord& chord, HotkeyEdgeCallback on_edge);

}  // namespace kestrova::platform
