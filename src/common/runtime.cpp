#include "common/runtime.hpp"

#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace kestrova {
namespace {

class SteadyTimer final : public Runtime::Timer, public std::enable_shared_from_this<SteadyTimer> {
 public:
  explicit SteadyTimer(asio::thread_pool& pool) : timer_(pool) {}
  // The posted cancel holds the timer: by the time it runs, the timer may have fired and every
  // other holder let go of it.
  void cancel() override {
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }
  asio::steady_timer& timer() { return timer_; }

 private:
  asio::steady_timer timer_;
};

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(std::make_unique<asio::thread_pool>(workers)),
      blocking_(std::make_unique<asio::thread_pool>(blocking_threads)),
      dictation_(std::make_unique<asio::thread_pool>(1)) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(*workers_, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> job) {
  asio::post(*blocking_, std::move(job));
}

void Runtime::spawn_dictation(std::function<void()> job) {
  asio::post(*dictation_, std::move(job));
}

std::shared_ptr<Runtime::Timer> Runtime::after(std::chrono::steady_clock::duration delay,
                                               std::function<void()> task) {
  auto timer = std::make_shared<SteadyTimer>(*workers_);
  timer->timer().expires_after(delay);
  // The handler keeps the timer alive until it has fired or been cancelled.
  timer->timer().async_wait([timer, task = std::move(task)](const std::error_code& error) {
    if (!error) task();
  });
  return timer;
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  workers_->stop();
  blocking_->stop();
  dictation_->stop();
  dictation_->join();
  blocking_->join();
  workers_->join();
}

}  // namespace kestrova
