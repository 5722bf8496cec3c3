#pragma once
// An in-memory listening panel for tests: records every call with the thread it came from, and
// lets a test wait until a number of calls has arrived.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/panel.hpp"

namespace kestrova::platform::fake {

class FakePanel final : public Panel {
 public:
  enum class Call { Position, Front, Hide };

  void position_bottom_center() override { record(Call::Position); }
  void order_front_regardless() override { record(Call::Front); }
  void hide() override { record(Call::Hide); }

  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  // The threads the calls came from, in the order of calls().
  [[nodiscard]] std::vector<std::thread::id> threads() const {
    std::lock_guard guard(mutex_);
    return threads_;
  }
  [[nodiscard]] bool visible() const {
    std::lock_guard guard(mutex_);
    return visible_;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    calls_.clear();
    threads_.clear();
  }
  // Blocks until at least `count` calls have been recorded since the last clear(); false on
  // timeout.
  bool wait_for_calls(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] { return calls_.size() >= count; });
  }

 private:
  void record(Call call) {
    {
      std::lock_guard guard(mutex_);
      calls_.push_back(call);
      threads_.push_back(std::this_thread::get_id());
      if (call != Call::Position) visible_ = call == Call::Front;
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<std::thread::id> threads_;
  bool visible_ = false;
};

// Holds the panel "hud" unless told to hold none.
class FakePanels final : public PanelRegistry {
 public:
  Panel* find_panel(std::string_view label) override {
    std::lock_guard guard(mutex_);
    return present_ && label == "hud" ? &panel_ : nullptr;
  }
  void set_present(bool present) {
    std::lock_guard guard(mutex_);
    present_ = present;
  }
  FakePanel& panel() { return panel_; }

 private:
  std::mutex mutex_;
  bool present_ = true;
  FakePanel panel_;
};

}  // namespace kestrova::platform::fake
