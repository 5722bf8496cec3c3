#pragma once
// The shortcut's routes as the session offers them: the probe at start-up, and the start of the
// chord route chosen (see hotkey_routes.hpp).

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/hotkey.hpp"
#include "platform/linux/hotkey_routes.hpp"

namespace kestrova::platform {

// Asks the session, the bus and the input devices once.
[[nodiscard]] HotkeyOffers probe_hotkey_offers();

// Starts a chord route (any but the Fn key's); the error is the route's sentence why not.
[[nodiscard]] Result<std::unique_ptr<HotkeyRoute>> start_chord_route(HotkeyRouteKind route,
                                                                     const Chord& chord,
                                                                     HotkeyEdgeCallback on_edge);

// The route in force (the compositor's binding) when the routes before it refused the chord: a
// new chord is tried on those again, and the first that takes it is in force from then on;
// `started` hears which one and its label.
using RouteStarted = std::function<void(HotkeyRouteKind route, std::string_view label)>;
[[nodiscard]] std::unique_ptr<HotkeyRoute> retry_refused_routes(
    std::unique_ptr<HotkeyRoute> in_force, std::vector<HotkeyRouteKind> refused,
    HotkeyEdgeCallback on_edge, RouteStarted started);

// The launch arguments that carry the two edges from the compositor's key binding.
inline constexpr std::string_view hotkey_pressed_argument = "--hotkey-pressed";
inline constexpr std::string_view hotkey_released_argument = "--hotkey-released";

}  // namespace kestrova::platform
