#pragma once
// A clipboard in front of another that holds the clipboard-restore threads, so that a test
// decides when each restore looks at the clipboard.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clipboard.hpp"
#include "support/wait.hpp"

namespace kestrova::dictation::testing {

// Calls from the thread that made the gate (the pastes) pass at once; a call from any other
// thread (a restore) waits at open() until the test lets it through, in the order of arrival.
class RestoreGate final : public platform::Clipboard {
 public:
  explicit RestoreGate(platform::Clipboard& inner) : inner_(inner) {}

  Status open() override {
    if (std::this_thread::get_id() != test_thread_) {
      std::unique_lock guard(mutex_);
      const auto ticket = ++arrived_;
      changed_.notify_all();
      changed_.wait(guard, [&] { return admitted_ >= ticket; });
    }
    return inner_.open();
  }
  Result<std::string> read_text() override {
    auto text = inner_.read_text();
    if (std::this_thread::get_id() != test_thread_) {
      std::lock_guard guard(mutex_);
      ++restore_reads_;
      changed_.notify_all();
    }
    return text;
  }
  Status write_text(std::string_view text) override { return inner_.write_text(text); }

  bool wait_arrived(std::size_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, test_support::wait_limit, [&] { return arrived_ >= count; });
  }
  // Lets the next waiting restore through and waits until it has read the clipboard.
  bool admit_one() {
    std::unique_lock guard(mutex_);
    const auto reads = restore_reads_;
    ++admitted_;
    changed_.notify_all();
    return changed_.wait_for(guard, test_support::wait_limit,
                             [&] { return restore_reads_ > reads; });
  }
  // Lets every restore through, also those still to come.
  void admit_all() {
    {
      std::lock_guard guard(mutex_);
      admitted_ = std::numeric_limits<std::size_t>::max();
    }
    changed_.notify_all();
  }

 private:
  platform::Clipboard& inner_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  std::size_t admitted_ = 0;
  std::size_t restore_reads_ = 0;
};

}  // namespace kestrova::dictation::testing
