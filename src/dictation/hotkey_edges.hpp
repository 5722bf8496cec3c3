#pragma once
// The dictation shortcut's edges into the Fn edge channel, and the route in force that the page's
// commands read and rebind.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "dictation/fn_edge.hpp"
#include "platform/hotkey.hpp"

namespace kestrova::dictation {

// Between a route and the coordinator: a route repeats presses with the desktop's key repeat (the
// coordinator would restart on each), so only the changes pass, beginning with Pressed. Routes
// may call it from any thread; a route being replaced and its successor may overlap.
class HotkeyEdgeFilter {
 public:
  explicit HotkeyEdgeFilter(FnEdgeSender sender) : sender_(std::move(sender)) {}

  void on_edge(bool pressed);
  // Drops the sending end, which closes the channel.
  void close();

 private:
  std::mutex mutex_;
  FnEdgeSender sender_;
  bool held_ = false;
};

// The callback a route delivers its edges to; it keeps the filter alive.
[[nodiscard]] platform::HotkeyEdgeCallback hotkey_edge_callback(
    std::shared_ptr<HotkeyEdgeFilter> filter);

inline constexpr std::string_view hotkey_fixed_sentence =
    "The dictation shortcut is fixed on this platform.";

// The route in force, set once at start-up. Until then, and where the Fn key is in force, the
// label is "Fn" and the shortcut cannot be changed.
class ActiveHotkey {
 public:
  // A chord route, whose chord the page may change.
  void use_chord_route(std::unique_ptr<platform::HotkeyRoute> route);

  [[nodiscard]] std::string label() const;
  // Whether a chord route is in force.
  [[nodiscard]] bool changeable() const;
  // Binds the chord and answers the new label; the error is the sentence for the page, and the
  // chord in force stays.
  [[nodiscard]] Result<std::string> rebind(const platform::Chord& chord);

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<platform::HotkeyRoute> route_;
};

}  // namespace kestrova::dictation
