#include "dictation/hotkey_edges.hpp"

namespace kestrova::dictation {

void HotkeyEdgeFilter::on_edge(bool pressed) {
  std::lock_guard guard(mutex_);
  if (pressed == held_) return;
  held_ = pressed;
  (void)sender_.send(pressed ? FnEdge::Pressed : FnEdge::Released);
}

void HotkeyEdgeFilter::close() {
  std::lock_guard guard(mutex_);
  sender_.close();
}

platform::HotkeyEdgeCallback hotkey_edge_callback(std::shared_ptr<HotkeyEdgeFilter> filter) {
  return [filter = std::move(filter)](bool pressed) { filter->on_edge(pressed); };
}

void ActiveHotkey::use_chord_route(std::unique_ptr<platform::HotkeyRoute> route) {
  std::lock_guard guard(mutex_);
  route_ = std::move(route);
}

std::string ActiveHotkey::label() const {
  std::lock_guard guard(mutex_);
  return route_ ? route_->label() : std::string("Fn");
}

bool ActiveHotkey::changeable() const {
  std::lock_guard guard(mutex_);
  return route_ != nullptr;
}

Result<std::string> ActiveHotkey::rebind(const platform::Chord& chord) {
  std::lock_guard guard(mutex_);
  if (!route_) return fail(std::string(hotkey_fixed_sentence));
  return route_->rebind(chord);
}

}  // namespace kestrova::dictation
