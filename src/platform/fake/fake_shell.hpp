#pragma once
// An in-memory application shell for tests: a main-thread loop of its own that runs posted jobs in
// order, a record of every event sent to the windows and of every window call, and failures on
// demand.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell.hpp"

namespace kestrova::platform::fake {

class FakeShell final : public Shell {
 public:
  static constexpr std::string_view stopped_text = "the event loop has ended";
  static constexpr std::string_view no_window_text = "no window has that label";

  struct Event {
    std::string name;
    std::string payload;  // JSON text
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct WindowCall {
    enum Kind { Show, Hide };
    Kind kind;
    std::string label;
    friend bool operator==(const WindowCall&, const WindowCall&) = default;
  };

  // Starts the main loop with the windows "main" (visible) and "hud" (hidden).
  FakeShell();
  // Same as stop().
  ~FakeShell() override;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // ---- Shell ----
  Status post_to_main(std::function<void()> job) override;
  Status emit_to_all(std::string_view event, std::string_view json_payload) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;

  // ---- control ----
  // Ends the loop after the running job (a hold ends at once); queued jobs are dropped unrun.
  // Later posts fail.
  void stop();
  // Parks the main loop on a job of its own until release_main() or stop(), so that what is
  // posted meanwhile queues up behind it. Returns once the loop is parked; false on timeout or
  // when the loop takes no more jobs.
  bool hold_main(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  void release_main();
  // While set, posts fail with this text and the job is dropped.
  void fail_posts(std::optional<std::string> error);
  // While set, emits fail (and record nothing).
  void fail_emits(std::optional<std::string> error);
  // Blocks until no job is queued or running; false on timeout.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // Blocks until at least `count` jobs wait behind the running one; false on timeout.
  bool wait_for_queued(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const;
  // Runs the job on the main loop and waits for it.
  void run_on_main(const std::function<void()>& job);
  [[nodiscard]] std::thread::id main_thread_id() const { return loop_.get_id(); }
  [[nodiscard]] bool on_main_thread() const {
    return std::this_thread::get_id() == main_thread_id();
  }
  void remove_window(std::string_view label);

  // ---- records ----
  [[nodiscard]] std::vector<Event> events() const;
  // Only the events with this name, payloads in order.
  [[nodiscard]] std::vector<std::string> payloads(std::string_view event) const;
  [[nodiscard]] std::vector<WindowCall> window_calls() const;
  [[nodiscard]] std::optional<bool> window_visible(std::string_view label) const;
  [[nodiscard]] std::size_t jobs_run() const;
  void clear_records();
  // Blocks until an event with this name has been recorded `count` times; false on timeout.
  bool wait_for_event(std::string_view event, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const;

 private:
  void loop();
  Status window_call(WindowCall::Kind kind, std::string_view label);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool running_job_ = false;
  bool stopping_ = false;
  bool held_ = false;    // release_main() or stop() clears it
  bool parked_ = false;  // the hold's job is running
  std::size_t jobs_run_ = 0;
  std::optional<std::string> post_error_;
  std::optional<std::string> emit_error_;
  std::vector<Event> events_;
  std::vector<WindowCall> window_calls_;
  std::map<std::string, bool, std::less<>> windows_;
  std::thread loop_;
};

}  // namespace kestrova::platform::fake
