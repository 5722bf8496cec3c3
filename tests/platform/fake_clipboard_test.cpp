// The in-memory clipboard used by the store, paste and backup tests: the clipboard contract, with
// the fake's own way of setting its content as the other program, and what the fake adds.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard_contract.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "support/wait.hpp"

namespace kestrova::platform::fake {
namespace {

using Call = FakeClipboard::Call;
using clipboard_contract::ClipboardContract;
using clipboard_contract::OtherClient;

struct FakeLayer {
  std::optional<std::string> unavailable() { return std::nullopt; }
  Status set_up() { return {}; }
  void tear_down() {}
  Clipboard& clipboard() { return clipboard_; }
  // The fake has no empty state of its own: nothing at all reads as no text.
  std::vector<OtherClient> other_clients() {
    return {{"another program", [this] { return clipboard_.peek(); },
             [this](const std::string& text) {
               clipboard_.put_text(text);
               return true;
             },
             nullptr,
             [this] {
               clipboard_.put_non_text();
               return true;
             }}};
  }
  bool wait_until(const std::function<bool()>& condition) {
    return test_support::wait_until(condition);
  }

  FakeClipboard clipboard_;
};

TEST(FakeClipboard, StartsWithoutText) {
  FakeClipboard clipboard;
  EXPECT_TRUE(clipboard.open());
  auto read = clipboard.read_text();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), FakeClipboard::no_text_text);
}

TEST(FakeClipboard, WritesAreHeldAndRecorded) {
  FakeClipboard clipboard;
  ASSERT_TRUE(clipboard.write_text("one"));
  ASSERT_TRUE(clipboard.write_text(""));
  ASSERT_TRUE(clipboard.write_text("three"));
  EXPECT_EQ(clipboard.read_text().value(), "three");
  EXPECT_EQ(clipboard.writes(), (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(clipboard.calls(),
            (std::vector<Call>{Call::Write, Call::Write, Call::Write, Call::Read}));
}

TEST(FakeClipboard, OtherProgramsContentIsNotAWrite) {
  FakeClipboard clipboard;
  clipboard.put_text("copied elsewhere");
  EXPECT_EQ(clipboard.read_text().value(), "copied elsewhere");
  clipboard.put_non_text();
  EXPECT_FALSE(clipboard.read_text());
  EXPECT_EQ(clipboard.peek(), std::nullopt);
  EXPECT_TRUE(clipboard.writes().empty());
}

TEST(FakeClipboard, FailsOnDemandAndChangesNothing) {
  struct Row {
    const char* name;
    void (FakeClipboard::*arm)(std::optional<std::string>);
    Call call;
  };
  const Row rows[] = {
      {"open", &FakeClipboard::fail_open, Call::Open},
      {"read", &FakeClipboard::fail_read, Call::Read},
      {"write", &FakeClipboard::fail_write, Call::Write},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClipboard clipboard;
    clipboard.put_text("before");
    (clipboard.*row.arm)("refused");
    Status outcome;
    switch (row.call) {
      case Call::Open:
        outcome = clipboard.open();
        break;
      case Call::Read:
        if (auto read = clipboard.read_text(); !read) outcome = fail(read.error());
        break;
      case Call::Write:
        outcome = clipboard.write_text("after");
        break;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "refused");
    EXPECT_EQ(clipboard.peek(), "before");
    EXPECT_TRUE(clipboard.writes().empty());
    EXPECT_GE(clipboard.count(row.call), 1u);
    (clipboard.*row.arm)(std::nullopt);
    EXPECT_TRUE(clipboard.open());
    EXPECT_TRUE(clipboard.read_text());
    EXPECT_TRUE(clipboard.write_text("after"));
  }
}

TEST(FakeClipboard, SafeFromManyThreads) {
  FakeClipboard clipboard;
  constexpr int threads = 8;
  constexpr int writes_each = 200;
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&clipboard, t] {
        for (int i = 0; i < writes_each; ++i) {
          (void)clipboard.write_text(std::to_string(t));
          (void)clipboard.read_text();
        }
      });
    }
  }
  EXPECT_EQ(clipboard.writes().size(), static_cast<std::size_t>(threads * writes_each));
  EXPECT_EQ(clipboard.count(Call::Read), static_cast<std::size_t>(threads * writes_each));
}

}  // namespace
}  // namespace kestrova::platform::fake

// The suites' macros name them from their own namespace.
namespace kestrova::clipboard_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(FakeClipboard, ClipboardContract, platform::fake::FakeLayer);
}  // namespace kestrova::clipboard_contract
