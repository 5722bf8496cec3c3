#include "dictation/pipeline_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace kestrova::dictation {
namespace {

TEST(PipelineLock, TryAcquireTakesTheOnePermit) {
  PipelineLock lock;
  auto first = lock.try_acquire();
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(lock.try_acquire().held());
  first.release();
  EXPECT_FALSE(lock.is_held());
  EXPECT_TRUE(lock.try_acquire().held());
}

TEST(PipelineLock, DestroyingThePermitGivesItBack) {
  PipelineLock lock;
  { auto permit = lock.try_acquire(); }
  EXPECT_FALSE(lock.is_held());
}

TEST(PipelineLock, WaitersResumeInOrderOnRelease) {
  PipelineLock lock;
  auto holder = lock.try_acquire();
  std::vector<int> order;
  std::vector<PipelinePermit> permits;
  for (int i = 0; i < 3; ++i) {
    lock.acquire_async([&order, &permits, i](PipelinePermit permit) {
      order.push_back(i);
      permits.push_back(std::move(permit));
    });
  }
  EXPECT_TRUE(order.empty());
  holder.release();
  EXPECT_EQ(order, std::vector<int>{0});
  EXPECT_FALSE(lock.try_acquire().held()) << "the permit passed straight to the waiter";
  permits[0].release();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  permits[1].release();
  permits[2].release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(lock.is_held());
}

TEST(PipelineLock, FreeLockResumesAtOnce) {
  PipelineLock lock;
  bool resumed = false;
  lock.acquire_async([&resumed](PipelinePermit permit) { resumed = permit.held(); });
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(lock.is_held()) << "the permit was dropped inside the callback";
}

TEST(PipelineLock, OnePermitUnderContention) {
  PipelineLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::promise<void> finished;
        lock.acquire_async([&](PipelinePermit permit) {
          const int now = ++inside;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          --inside;
          permit.release();
          ++done;
          finished.set_value();
        });
        finished.get_future().wait();
        if (auto permit = lock.try_acquire(); permit.held()) {
          const int now = ++inside;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          --inside;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 8 * 200);
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(lock.is_held());
}

}  // namespace
}  // namespace kestrova::dictation
