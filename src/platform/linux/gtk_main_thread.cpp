#include "platform/linux/gtk_main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrova::platform {
namespace {

// One queued job. The caller may give up before the loop reaches it; the job then never runs, so
// references it holds to the caller's stack are never used after the caller left.
struct QueuedJob {
  enum class Stage { queued, running, done, abandoned };

  std::function<void()> job;
  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Stage::queued;

  void set_stage(Stage next) {
    {
      std::lock_guard guard(mutex);
      stage = next;
    }
    changed.notify_all();
  }
};

gboolean run_queued_job(gpointer data) {
  auto& queued = **static_cast<std::shared_ptr<QueuedJob>*>(data);
  {
    std::lock_guard guard(queued.mutex);
    if (queued.stage == QueuedJob::Stage::abandoned) return G_SOURCE_REMOVE;
    queued.stage = QueuedJob::Stage::running;
  }
  queued.job();
  queued.set_stage(QueuedJob::Stage::done);
  return G_SOURCE_REMOVE;
}

void release_queued_job(gpointer data) {
  delete static_cast<std::shared_ptr<QueuedJob>*>(data);
}

}  // namespace

GtkMainThread::GtkMainThread() : owner_(std::this_thread::get_id()) {}

Status GtkMainThread::run(std::function<void()> job, std::chrono::milliseconds wait) {
  if (is_current()) {
    job();
    return {};
  }
  auto queued = std::make_shared<QueuedJob>();
  queued->job = std::move(job);

  GSource* source = g_idle_source_new();
  g_source_set_priority(source, posted_work_priority);
  g_source_set_callback(source, run_queued_job, new std::shared_ptr<QueuedJob>(queued),
                        release_queued_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);

  std::unique_lock guard(queued->mutex);
  const bool started = queued->changed.wait_for(
      guard, wait, [&] { return queued->stage != QueuedJob::Stage::queued; });
  if (!started) {
    queued->stage = QueuedJob::Stage::abandoned;
    return fail("the GTK main loop did not take the request");
  }
  // Once running, the job is always waited for: it may be using the caller's data.
  queued->changed.wait(guard, [&] { return queued->stage == QueuedJob::Stage::done; });
  return {};
}

}  // namespace kestrova::platform
