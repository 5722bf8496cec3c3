#pragma once
// Runs work on the thread that owns GTK: directly when already there, else queued to the GTK main
// loop while the caller waits. GTK may only be touched from that one thread.

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/result.hpp"

namespace kestrova::platform {

// The priority of work posted to the main loop, here and by the shell's queue: after the display's
// events (GDK dispatches them at the default priority), so that a program asking for the text this
// process put on the clipboard is answered before the work posted right after the paste; before
// GTK's layout and drawing, which that work usually changes. Posted jobs of one priority run in
// the order they were posted.
inline constexpr int posted_work_priority = G_PRIORITY_HIGH_IDLE;

class GtkMainThread {
 public:
  // Binds to the calling thread, which must be the one that initialised GTK and runs its loop.
  GtkMainThread();

  [[nodiscard]] bool is_current() const { return std::this_thread::get_id() == owner_; }

  // Runs the job on the main thread and returns its result. Off the main thread the job is queued
  // to the main loop; if the loop does not start it within `wait`, it is dropped unrun and the
  // error is returned.
  template <class Job>
  auto call(Job&& job, std::chrono::milliseconds wait = default_wait)
      -> Result<std::invoke_result_t<Job&>> {
    using Value = std::invoke_result_t<Job&>;
    if constexpr (std::is_void_v<Value>) {
      return run(std::function<void()>(std::forward<Job>(job)), wait);
    } else {
      std::optional<Value> value;
      KESTROVA_TRY_STATUS(run([&] { value.emplace(job()); }, wait));
      return std::move(*value);
    }
  }

  // Long enough for a busy main loop, short enough that a thread never hangs on a loop that ended.
  static constexpr std::chrono::milliseconds default_wait{10000};

 private:
  Status run(std::function<void()> job, std::chrono::milliseconds wait);

  std::thread::id owner_;
};

}  // namespace kestrova::platform
