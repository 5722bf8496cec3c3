#include "bridge_fakes.hpp"

#include <algorithm>

#include "shell/config.hpp"

namespace kestrova::test_bridge {

Status BridgeShell::post_to_main(std::function<void()> job) {
  return loop_.post_to_main(std::move(job));
}

Status BridgeShell::emit_to_all(std::string_view event, std::string_view json_payload) {
  sink_(event, json_payload);
  return {};
}

Status BridgeShell::show_window(std::string_view label) {
  return loop_.show_window(label);
}

Status BridgeShell::hide_window(std::string_view label) {
  return loop_.hide_window(label);
}

Status FakeShellHost::show_window(std::string_view label) {
  return windows_.show_window(label);
}

Status FakeShellHost::hide_window(std::string_view label) {
  return windows_.hide_window(label);
}

Result<shell::WindowState> FakeShellHost::window_state(std::string_view label) {
  const shell::WindowRecord* record = shell::find_window(label);
  const auto visible = windows_.window_visible(label);
  if (record == nullptr || !visible) return fail("There is no window {}", label);
  shell::WindowState state;
  state.title = std::string(record->title);
  state.inner_size = {record->size.width, record->size.height};
  state.outer_size = state.inner_size;
  state.visible = *visible;
  state.focused = *visible && record->focused;
  state.decorated = record->decorations;
  state.resizable = record->resizable;
  state.maximizable = record->maximisable;
  state.minimizable = record->minimisable;
  state.closable = record->closable;
  state.always_on_top = record->always_on_top;
  state.monitor = 0;
  return state;
}

std::vector<std::string> FakeShellHost::window_labels() {
  std::vector<std::string> out;
  for (const auto& record : shell::window_records)
    if (windows_.window_visible(record.label)) out.emplace_back(record.label);
  return out;
}

Result<std::vector<shell::Monitor>> FakeShellHost::monitors() {
  return std::vector<shell::Monitor>{{"fake-0", {1920, 1080}, {0, 0}, 1.0}};
}

Result<shell::PhysicalPosition> FakeShellHost::cursor_position() {
  return shell::PhysicalPosition{960, 540};
}

Result<std::uint64_t> FakeShellHost::listen(std::string_view window, std::string_view event) {
  return listeners_.add(window, event);
}

Status FakeShellHost::unlisten(std::string_view window, std::string_view event,
                               std::uint64_t listener) {
  listeners_.remove(window, event, listener);
  return {};
}

Status FakeShellHost::emit(std::string_view event, std::string_view json_payload) {
  sink_(event, json_payload);
  return {};
}

Status FakeShellHost::relaunch() {
  std::lock_guard guard(mutex_);
  ++relaunches_;
  return {};
}

std::size_t FakeShellHost::relaunches() const {
  std::lock_guard guard(mutex_);
  return relaunches_;
}

Result<bool> MemoryLaunchAtLogin::is_enabled() {
  std::lock_guard guard(mutex_);
  return enabled_;
}

Status MemoryLaunchAtLogin::enable() {
  std::lock_guard guard(mutex_);
  enabled_ = true;
  return {};
}

Status MemoryLaunchAtLogin::disable() {
  std::lock_guard guard(mutex_);
  enabled_ = false;
  return {};
}

}  // namespace kestrova::test_bridge
