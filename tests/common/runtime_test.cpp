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
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace kestrova
