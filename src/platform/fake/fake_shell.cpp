#include "platform/fake/fake_shell.hpp"

#include <algorithm>
#include <future>

namespace kestrova::platform::fake {

FakeShell::FakeShell() : windows_{{"main", true}, {"hud", false}} {
  loop_ = std::thread([this] { loop(); });
}

FakeShell::~FakeShell() {
  stop();
}

void FakeShell::loop() {
  std::unique_lock guard(mutex_);
  while (true) {
    changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    running_job_ = true;
    guard.unlock();
    job();
    job = nullptr;  // the job's captures go before the loop looks again
    guard.lock();
    running_job_ = false;
    ++jobs_run_;
    changed_.notify_all();
  }
  // Dropped jobs are destroyed outside the lock: their captures may post or wait.
  auto dropped = std::move(queue_);
  queue_.clear();
  guard.unlock();
  dropped.clear();
  changed_.notify_all();
}

void FakeShell::stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    held_ = false;
  }
  changed_.notify_all();
  if (loop_.joinable() && std::this_thread::get_id() != loop_.get_id()) loop_.join();
}

Status FakeShell::post_to_main(std::function<void()> job) {
  {
    std::lock_guard guard(mutex_);
    if (post_error_) return fail(*post_error_);
    if (stopping_) return fail(std::string(stopped_text));
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
  return {};
}

Status FakeShell::emit_to_all(std::string_view event, std::string_view json_payload) {
  {
    std::lock_guard guard(mutex_);
    if (emit_error_) return fail(*emit_error_);
    events_.push_back({std::string(event), std::string(json_payload)});
  }
  changed_.notify_all();
  return {};
}

Status FakeShell::window_call(WindowCall::Kind kind, std::string_view label) {
  {
    std::lock_guard guard(mutex_);
    if (!windows_.contains(label)) return fail(std::string(no_window_text));
  }
  // Window calls are carried out on the main thread, in the order they were made.
  return post_to_main([this, kind, label = std::string(label)] {
    std::lock_guard guard(mutex_);
    window_calls_.push_back({kind, label});
    if (auto found = windows_.find(label); found != windows_.end()) {
      found->second = kind == WindowCall::Show;
    }
  });
}

Status FakeShell::show_window(std::string_view label) {
  return window_call(WindowCall::Show, label);
}

Status FakeShell::hide_window(std::string_view label) {
  return window_call(WindowCall::Hide, label);
}

void FakeShell::fail_posts(std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  post_error_ = std::move(error);
}

void FakeShell::fail_emits(std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  emit_error_ = std::move(error);
}

bool FakeShell::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, timeout,
                           [&] { return stopping_ || (queue_.empty() && !running_job_); });
}

bool FakeShell::wait_for_queued(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, timeout, [&] { return queue_.size() >= count; });
}

bool FakeShell::hold_main(std::chrono::milliseconds timeout) {
  {
    std::lock_guard guard(mutex_);
    held_ = true;
  }
  auto posted = post_to_main([this] {
    std::unique_lock guard(mutex_);
    parked_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return !held_; });
    parked_ = false;
  });
  std::unique_lock guard(mutex_);
  if (!posted) {
    held_ = false;
    return false;
  }
  return changed_.wait_for(guard, timeout, [&] { return parked_ || stopping_; }) && parked_;
}

void FakeShell::release_main() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

void FakeShell::run_on_main(const std::function<void()>& job) {
  std::promise<void> done;
  auto finished = done.get_future();
  if (!post_to_main([&] {
        job();
        done.set_value();
      })) {
    return;
  }
  finished.wait();
}

void FakeShell::remove_window(std::string_view label) {
  std::lock_guard guard(mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

std::vector<std::string> FakeShell::payloads(std::string_view event) const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    if (e.name == event) out.push_back(e.payload);
  }
  return out;
}

std::vector<FakeShell::WindowCall> FakeShell::window_calls() const {
  std::lock_guard guard(mutex_);
  return window_calls_;
}

std::optional<bool> FakeShell::window_visible(std::string_view label) const {
  std::lock_guard guard(mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) return found->second;
  return std::nullopt;
}

std::size_t FakeShell::jobs_run() const {
  std::lock_guard guard(mutex_);
  return jobs_run_;
}

void FakeShell::clear_records() {
  std::lock_guard guard(mutex_);
  events_.clear();
  window_calls_.clear();
}

bool FakeShell::wait_for_event(std::string_view event, std::size_t count,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               events_.begin(), events_.end(), [&](const Event& e) { return e.name == event; })) >=
           count;
  });
}

}  // namespace kestrova::platform::fake
