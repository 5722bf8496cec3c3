#include "common/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace kestrova {
namespace {
using namespace std::chrono_literals;

TEST(Runtime, RunsTasksBlockingJobsDictationJobsAndTimers) {
  Runtime runtime(2, 1);
  std::promise<void> task, job, dictation, timer;
  runtime.spawn([&] { task.set_value(); });
  runtime.spawn_blocking([&] { job.set_value(); });
  runtime.spawn_dictation([&] { dictation.set_value(); });
  runtime.after(10ms, [&] { timer.set_value(); });
  EXPECT_EQ(task.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(job.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(dictation.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(timer.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, CancelledTimerNeverFiresAndShutdownDropsPendingTimers) {
  std::atomic<int> fired{0};
  {
    Runtime runtime(1, 1);
    auto cancelled = runtime.after(20ms, [&] { ++fired; });
    cancelled->cancel();
    runtime.after(24h, [&] { ++fired; });  // must not keep shutdown waiting
    // Due after the cancelled one, on the one worker: once it has run, the cancelled one's time
    // has come and gone.
    std::promise<void> later;
    runtime.after(40ms, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(30s), std::future_status::ready);
  }
  EXPECT_EQ(fired.load(), 0);
}

// A cancel made after the timer fired, by a holder that lets go at once, still runs on a live timer
// (the sanitizer build reads freed memory otherwise).
TEST(Runtime, CancelAfterFiringOutlivesTheLastHolder) {
  Runtime runtime(1, 1);
  std::promise<void> fired;
  auto timer = runtime.after(1ms, [&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  timer->cancel();
  timer.reset();
  // One worker: this runs after the posted cancel.
  std::promise<void> after_cancel;
  runtime.spawn([&] { after_cancel.set_value(); });
  EXPECT_EQ(after_cancel.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kestrova
