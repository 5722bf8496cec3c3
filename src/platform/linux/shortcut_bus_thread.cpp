#include "platform/linux/shortcut_bus_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/linux/wayland/session_bus.hpp"

namespace kestrova::platform {

ShortcutBusThread::ShortcutBusThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

Result<std::unique_ptr<ShortcutBusThread>> ShortcutBusThread::start(const std::string& name) {
  std::unique_ptr<ShortcutBusThread> thread(new ShortcutBusThread());
  std::promise<Status> connected;
  auto ready = connected.get_future();
  auto* self = thread.get();
  self->thread_ = std::thread([self, name, promise = std::move(connected)]() mutable {
    self->serve(name, std::move(promise));
  });
  if (auto status = ready.get(); !status) return std::unexpected(status.error());
  return thread;
}

void ShortcutBusThread::serve(const std::string& name, std::promise<Status> connected) {
  // Linux keeps 15 bytes of a thread name and refuses longer ones outright.
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  g_main_context_push_thread_default(context_);
  auto connection = session_bus::connect();
  if (connection) connection_ = std::move(*connection);
  connected.set_value(connection ? Status{} : Status(std::unexpected(connection.error())));
  if (connection_) g_main_loop_run(loop_);
  if (connection_) (void)g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_.reset();
  // Whatever the closing left queued runs here, on this thread, before it ends.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

ShortcutBusThread::~ShortcutBusThread() {
  if (connection_) invoke([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void ShortcutBusThread::invoke(const std::function<void()>& job) {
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

bool ShortcutBusThread::wait_until(std::chrono::milliseconds limit,
                                   const std::function<bool()>& done) {
  return session_bus::iterate_until(context_, limit, done);
}

}  // namespace kestrova::platform
