#pragma once
// The thread a desktop shortcut service's route runs on: a main context and a session bus
// connection of its own, so the service's signals are handled there and never on the GTK main
// thread. The route's set-up and changes run there as jobs the caller waits for.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/linux/context_thread.hpp"
#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform {

class ShortcutBusThread {
 public:
  // Starts the thread `name` (cut to the 15 bytes Linux keeps) and connects it to the session bus.
  [[nodiscard]] static Result<std::unique_ptr<ShortcutBusThread>> start(const std::string& name);
  // Closes the connection, runs what is queued and ends the thread.
  ~ShortcutBusThread();
  ShortcutBusThread(const ShortcutBusThread&) = delete;
  ShortcutBusThread& operator=(const ShortcutBusThread&) = delete;

  // Runs the job on the thread and waits for its answer; at once when called on the thread.
  template <class Job>
  auto run(Job job) -> decltype(job()) {
    std::optional<decltype(job())> answer;
    thread_.run([&] { answer.emplace(job()); });
    return std::move(*answer);
  }

  // For the jobs, on the thread: signals subscribed there are dispatched there.
  [[nodiscard]] GDBusConnection* connection() const { return connection_.get(); }
  [[nodiscard]] GMainContext* context() const { return thread_.context(); }
  // Runs the thread's context until `done` holds or the limit has passed (on the thread, inside a
  // job: the signals go on being handled meanwhile).
  bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done);

 private:
  explicit ShortcutBusThread(const std::string& name);

  ContextThread thread_;
  GObjectRef<GDBusConnection> connection_;  // made, used and closed on the thread
};

}  // namespace kestrova::platform
