#include "dictation/fn_edge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_key_events.hpp"
#include "support/thread_names.hpp"

namespace kestrova::dictation {
namespace {

using test_support::has_thread;

using namespace std::chrono_literals;
using platform::fake::FakeKeyEventSource;

constexpr std::uint64_t fn = platform::modifier_flag_secondary_fn;
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t command = 0x100000;

std::vector<FnEdge> drain(FnEdgeReceiver& receiver) {
  std::vector<FnEdge> edges;
  while (auto edge = receiver.receive()) edges.push_back(*edge);
  return edges;
}

TEST(FnEdgeChannel, DeliversInOrderAndClosesWhenTheSenderGoes) {
  auto [sender, receiver] = make_fn_edge_channel();
  EXPECT_TRUE(sender.send(FnEdge::Pressed));
  EXPECT_TRUE(sender.send(FnEdge::Released));
  EXPECT_TRUE(sender.send(FnEdge::Pressed));
  sender.close();
  EXPECT_EQ(drain(receiver),
            (std::vector<FnEdge>{FnEdge::Pressed, FnEdge::Released, FnEdge::Pressed}));
}

TEST(FnEdgeChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_fn_edge_channel();
  receiver.close();
  EXPECT_FALSE(sender.send(FnEdge::Pressed));
}

TEST(FnEdgeChannel, ReceiveBlocksUntilAnEdgeArrives) {
  auto [sender, receiver] = make_fn_edge_channel();
  std::thread later([&sender] {
    std::this_thread::sleep_for(20ms);
    (void)sender.send(FnEdge::Released);
  });
  EXPECT_EQ(receiver.receive(), FnEdge::Released);
  later.join();
}

TEST(FnEdgeValues, AreOneByteWithTheirNumbers) {
  static_assert(sizeof(FnEdge) == 1);
  EXPECT_EQ(static_cast<int>(FnEdge::Pressed), 0);
  EXPECT_EQ(static_cast<int>(FnEdge::Released), 1);
}

struct EdgeCase {
  const char* name;
  std::vector<std::uint64_t> flags;  // successive modifier-flag words
  std::vector<FnEdge> edges;
};

TEST(FnTapCallback, SendsOnlyTheTransitionsOfTheFnFlag) {
  using enum FnEdge;
  const std::vector<EdgeCase> cases = {
      {"press and release", {fn, 0}, {Pressed, Released}},
      {"shift twice while Fn is held",
       {fn, fn | shift, fn, fn | shift, fn, 0},
       {Pressed, Released}},
      {"Fn released while shift is held", {shift, shift | fn, shift, 0}, {Pressed, Released}},
      {"other modifiers alone", {shift, shift | command, 0}, {}},
      {"release before any press", {0, shift, 0}, {}},
      {"two holds", {fn, 0, fn, 0}, {Pressed, Released, Pressed, Released}},
      {"repeated set flag", {fn, fn, fn}, {Pressed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_fn_edge_channel();
    {
      FnTapCallback callback(std::move(sender), std::make_shared<TapCell>(nullptr));
      for (auto flags : c.flags) callback.on_event(platform::key_event_flags_changed, flags);
    }
    EXPECT_EQ(drain(receiver), c.edges);
  }
}

class RecordingTap final : public platform::KeyEventTap {
 public:
  Status attach_to_current_loop() override { return {}; }
  void enable(bool on) override { enables.push_back(on); }
  void run() override {}
  std::vector<bool> enables;
};

TEST(FnTapCallback, ReEnablesItsTapOnBothDisabledNotificationsAndSendsNothing) {
  for (auto type : {platform::key_event_tap_disabled_by_timeout,
                    platform::key_event_tap_disabled_by_user_input}) {
    SCOPED_TRACE(type);
    RecordingTap tap;
    auto cell = std::make_shared<TapCell>(&tap);
    auto [sender, receiver] = make_fn_edge_channel();
    {
      FnTapCallback callback(std::move(sender), cell);
      callback.on_event(platform::key_event_flags_changed, fn);
      callback.on_event(type, 0);  // the flags of a notification mean nothing
      callback.on_event(platform::key_event_flags_changed, fn);
    }
    EXPECT_EQ(tap.enables, std::vector<bool>{true});
    EXPECT_EQ(drain(receiver), std::vector<FnEdge>{FnEdge::Pressed})
        << "the held state survives the notification";
  }
}

TEST(FnTapCallback, NotificationBeforeTheTapExistsDoesNothing) {
  auto [sender, receiver] = make_fn_edge_channel();
  {
    FnTapCallback callback(std::move(sender), std::make_shared<TapCell>(nullptr));
    callback.on_event(platform::key_event_tap_disabled_by_timeout, 0);
  }
  EXPECT_TRUE(drain(receiver).empty());
}

TEST(FnHotkeyThread, RunsTheTapEnabledAndForwardsEdges) {
  auto source = std::make_shared<FakeKeyEventSource>();
  auto [sender, receiver] = make_fn_edge_channel();
  ASSERT_TRUE(spawn_fn_hotkey_thread(source, std::move(sender)));
  EXPECT_TRUE(source->enabled());
  EXPECT_TRUE(has_thread("kestrova-fn-tap"));
  source->flags_changed(fn);
  source->flags_changed(fn | shift);
  source->flags_changed(0);
  EXPECT_EQ(receiver.receive(), FnEdge::Pressed);
  EXPECT_EQ(receiver.receive(), FnEdge::Released);
  // The loop ends: the thread drops the tap and its sender, and the channel closes.
  source->end_loop();
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(source->taps_alive(), 0u);
}

TEST(FnHotkeyThread, TimeoutNotificationReEnablesTheRunningTap) {
  auto source = std::make_shared<FakeKeyEventSource>();
  auto [sender, receiver] = make_fn_edge_channel();
  ASSERT_TRUE(spawn_fn_hotkey_thread(source, std::move(sender)));
  source->inject(platform::key_event_tap_disabled_by_timeout, 0);
  ASSERT_TRUE(source->wait_delivered());
  EXPECT_EQ(source->enable_calls(), (std::vector<bool>{true, true}));
  source->end_loop();
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(FnHotkeyThread, ReportsSetupFailuresAndClosesTheChannel) {
  struct Case {
    const char* name;
    bool fail_create;
    bool fail_attach;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"no permission: the layer's reason follows", true, false,
       "Could not create the Fn event tap. Grant read access to /dev/input/event3."},
      {"no run-loop source", false, true, "Could not create the Fn event tap run-loop source."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<FakeKeyEventSource>();
    if (c.fail_create) source->fail_create("Grant read access to /dev/input/event3.");
    if (c.fail_attach) source->fail_attach("epoll failed");
    auto [sender, receiver] = make_fn_edge_channel();
    auto result = spawn_fn_hotkey_thread(source, std::move(sender));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.sentence);
    EXPECT_EQ(receiver.receive(), std::nullopt);
    EXPECT_EQ(source->taps_alive(), 0u) << "the tap is released";
  }
}

TEST(ThreadName, IsCutToFifteenBytes) {
  std::string seen;
  std::thread named([&seen] {
    set_current_thread_name("kestrova-fn-coordinator");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen = buffer;
  });
  named.join();
  EXPECT_EQ(seen, "kestrova-fn-coo");
}

}  // namespace
}  // namespace kestrova::dictation
