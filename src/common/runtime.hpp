#pragma once
// The asynchronous runtime: worker threads for tasks and timers; a blocking pool for jobs that wait
// on something outside (so they never starve the workers), wide enough for several network waits to
// overlap; and the dictation's own lane, which nothing else queues on, so a slow library, support
// or update server never holds up a dictation.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class thread_pool;
}

namespace kestrova {

class Runtime {
 public:
  // A timer started by `after`; cancel() stops it if it has not fired yet.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
  };

  explicit Runtime(std::size_t workers = 4, std::size_t blocking_threads = 8);
  ~Runtime();  // same as shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> job);
  // The dictation's lane: one thread, as a dictation holds the pipeline lock while it waits.
  void spawn_dictation(std::function<void()> job);
  // Runs `task` on a worker once `delay` has passed.
  std::shared_ptr<Timer> after(std::chrono::steady_clock::duration delay,
                               std::function<void()> task);

  // Abandons queued work and pending timers, waits for running jobs and joins the threads.
  // Safe to call more than once.
  void shutdown();

 private:
  std::unique_ptr<asio::thread_pool> workers_;
  std::unique_ptr<asio::thread_pool> blocking_;
  std::unique_ptr<asio::thread_pool> dictation_;
  bool stopped_ = false;
};

}  // namespace kestrova
