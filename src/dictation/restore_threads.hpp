#pragma once
// Counts the clipboard-restore threads that are still running. Nothing in the program waits for
// them; the owner of the clipboard waits before it is torn down, so that no thread outlives it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kestrova::dictation {

class RestoreThreads {
 public:
  void started() {
    std::lock_guard guard(mutex_);
    ++running_;
  }
  void finished() {
    std::lock_guard guard(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  [[nodiscard]] std::size_t running() const {
    std::lock_guard guard(mutex_);
    return running_;
  }
  // True when every thread ended within the timeout.
  bool wait_idle(std::chrono::steady_clock::duration timeout) {
    std::unique_lock guard(mutex_);
    return idle_.wait_for(guard, timeout, [this] { return running_ == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace kestrova::dictation
