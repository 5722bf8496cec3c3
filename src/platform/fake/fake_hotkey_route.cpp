#include "platform/fake/fake_hotkey_route.hpp"

#include <fmt/format.h>

namespace kestrova::platform::fake {

void FakeHotkeyDesk::take(std::string spec) {
  std::lock_guard guard(mutex_);
  taken_.insert(std::move(spec));
}

std::string FakeHotkeyDesk::bound() const {
  std::lock_guard guard(mutex_);
  return bound_;
}

std::vector<std::string> FakeHotkeyDesk::binds() const {
  std::lock_guard guard(mutex_);
  return binds_;
}

void FakeHotkeyDesk::press(int repeats) {
  HotkeyEdgeCallback on_edge;
  {
    std::lock_guard guard(mutex_);
    on_edge = on_edge_;
  }
  for (int i = 0; i < repeats; ++i) on_edge(true);
}

void FakeHotkeyDesk::release() {
  HotkeyEdgeCallback on_edge;
  {
    std::lock_guard guard(mutex_);
    on_edge = on_edge_;
  }
  on_edge(false);
}

std::string taken_sentence(const std::string& spec) {
  return fmt::format("Another program already uses {} as its shortcut.", spec);
}

FakeHotkeyRoute::FakeHotkeyRoute(std::shared_ptr<FakeHotkeyDesk> desk, const Chord& chord,
                                 HotkeyEdgeCallback on_edge)
    : desk_(std::move(desk)) {
  {
    std::lock_guard guard(desk_->mutex_);
    desk_->on_edge_ = std::move(on_edge);
  }
  (void)rebind(chord);
}

std::string FakeHotkeyRoute::label() const {
  return desk_->bound();
}

Result<std::string> FakeHotkeyRoute::rebind(const Chord& chord) {
  const std::string spec = chord_spec(chord);
  std::lock_guard guard(desk_->mutex_);
  if (desk_->taken_.contains(spec)) return fail(taken_sentence(spec));
  desk_->bound_ = spec;
  desk_->binds_.push_back(spec);
  return spec;
}

}  // namespace kestrova::platform::fake
