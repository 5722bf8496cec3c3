#pragma once
// A thread that runs a GLib main context of its own, with the context as its thread default: the
// signals and calls of connections made on it are dispatched there, while the threads that ask
// it for work are busy or blocked. Work reaches it as jobs the caller waits for.

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrova::platform {

class ContextThread {
 public:
  // `begin` runs first on the thread (to name it, or to set up its signals).
  explicit ContextThread(std::function<void()> begin = {})
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this, begin = std::move(begin)] {
      if (begin) begin();
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      // Whatever the last jobs left queued runs here, on this thread, before it ends.
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_main_context_pop_thread_default(context_);
    });
  }
  ~ContextThread() {
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  ContextThread(const ContextThread&) = delete;
  ContextThread& operator=(const ContextThread&) = delete;

  // Runs the job on the thread, after everything queued before it, and returns once it has run;
  // at once when called on the thread.
  void run(const std::function<void()>& job) {
    struct Turn {
      const std::function<void()>* job;
      std::mutex mutex;
      std::condition_variable done_changed;
      bool done = false;
    } turn{&job, {}, {}, false};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* waiting = static_cast<Turn*>(data);
          (*waiting->job)();
          const std::lock_guard lock(waiting->mutex);
          waiting->done = true;
          waiting->done_changed.notify_all();
          return G_SOURCE_REMOVE;
        },
        &turn);
    std::unique_lock lock(turn.mutex);
    turn.done_changed.wait(lock, [&] { return turn.done; });
  }

  [[nodiscard]] GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace kestrova::platform
