#pragma once
// A one-shot channel: one value from one sender to one waiting receiver. Dropping the sender
// without a value wakes the receiver with the channel's own error text.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace kestrova::dictation {

inline constexpr std::string_view one_shot_closed_text = "the sending end was dropped";

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive = true;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { finish(std::nullopt); }

    // Sends once; later sends are dropped.
    void send(T value) { finish(std::move(value)); }

   private:
    void finish(std::optional<T> value) {
      auto state = std::move(state_);
      if (!state) return;
      {
        std::lock_guard guard(state->mutex);
        if (value) state->value = std::move(value);
        state->sender_alive = false;
      }
      state->ready.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Blocks until the value arrives, or fails with the closed-channel text.
    Result<T> wait() {
      std::unique_lock guard(state_->mutex);
      state_->ready.wait(guard, [&] { return !state_->sender_alive; });
      if (!state_->value) return fail(std::string(one_shot_closed_text));
      return std::move(*state_->value);
    }
    // As wait(), for at most `limit`: none when the sender has neither sent nor gone by then.
    std::optional<Result<T>> wait_for(std::chrono::milliseconds limit) {
      std::unique_lock guard(state_->mutex);
      if (!state_->ready.wait_for(guard, limit, [&] { return !state_->sender_alive; })) {
        return std::nullopt;
      }
      if (!state_->value) return Result<T>(fail(std::string(one_shot_closed_text)));
      return Result<T>(std::move(*state_->value));
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace kestrova::dictation
