#pragma once
// The program's command table over a real application handle on the engine's fakes, the local
// fake provider server and a desktop that records what it was asked.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bridge_fakes.hpp"
#include "common/json.hpp"
#include "dictation/pipeline_fixture.hpp"
#include "platform/fake/fake_desktop_services.hpp"
#include "shell/dispatcher.hpp"
#include "support/wait.hpp"

namespace kestrova::shell::testing {

// What a dispatch did before it returned.
struct Immediate {
  bool handled = false;
  std::optional<Result<std::string>> reply;  // an answer given before dispatch returned
  int replies = 0;
};

// One answer awaited from any thread.
class AwaitedReply {
 public:
  Reply receiver() {
    return [state = state_](Result<std::string> result) {
      std::lock_guard guard(state->mutex);
      ++state->count;
      state->thread = std::this_thread::get_id();
      if (state->count == 1) state->promise.set_value(std::move(result));
    };
  }
  // The answer, or a failure of the test when none came in time.
  Result<std::string> wait() {
    if (future_.wait_for(test_support::wait_limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer came";
      return fail("no answer");
    }
    return future_.get();
  }
  bool ready() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  int count() const {
    std::lock_guard guard(state_->mutex);
    return state_->count;
  }
  std::thread::id thread() const {
    std::lock_guard guard(state_->mutex);
    return state_->thread;
  }

 private:
  struct State {
    std::mutex mutex;
    int count = 0;
    std::thread::id thread;
    std::promise<Result<std::string>> promise;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<Result<std::string>> future_ = state_->promise.get_future();
};

// "ok <json>" or "error <sentence>", so that a failed comparison prints both sides.
inline std::string describe(const Result<std::string>& reply) {
  return reply ? "ok " + *reply : "error " + reply.error();
}

inline json::Value parse_args(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text << ": " << value.error();
  return value ? *value : json::Value(json::Object{});
}

class DispatcherTest : public dictation::testing::PipelineTest {
 protected:
  // Both service addresses point at the fake server.
  Endpoints local_endpoints() const {
    return {server.base_url() + "/library/", server.base_url() + "/api/support"};
  }

  Immediate dispatch_now(std::string_view name, std::string_view args) {
    Immediate out;
    out.handled = dispatcher_.dispatch(name, parse_args(args), [&out](Result<std::string> r) {
      ++out.replies;
      out.reply = std::move(r);
    });
    return out;
  }

  // Dispatches and waits for the answer, whichever thread gives it.
  Result<std::string> call(std::string_view name, std::string_view args) {
    AwaitedReply awaited;
    if (!dispatcher_.dispatch(name, parse_args(args), awaited.receiver())) {
      ADD_FAILURE() << name << " was not handled";
      return fail("not handled");
    }
    return awaited.wait();
  }

  platform::fake::FakeDesktopServices desktop_{temp_.path() / "Downloads"};
  Dispatcher dispatcher_{CommandContext{app_, desktop_, local_endpoints()}};
};

}  // namespace kestrova::shell::testing
