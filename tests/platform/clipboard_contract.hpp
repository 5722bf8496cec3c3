#pragma once
// What every clipboard layer promises, run against each of them: other clients read what it sets,
// it reads what they set, it sees another client take the clipboard and takes it back, it says why
// when there is no text, and calls from several threads take turns.
//
// A layer's test program instantiates the suite with a fixture of its own:
//   struct Layer {
//     std::optional<std::string> unavailable();  // why this run cannot have the layer, or none
//     Status set_up();                            // after unavailable() said none
//     void tear_down();
//     platform::Clipboard& clipboard();
//     std::vector<OtherClient> other_clients();  // the first is the one the thread case asks
//     // Waits until the condition holds, keeping up what the layer's calls from other threads
//     // need meanwhile (the main loop, for a layer that lives on it).
//     bool wait_until(const std::function<bool()>& condition);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ClipboardContract, Layer);

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "platform/clipboard.hpp"

namespace kestrova::clipboard_contract {

// Another client of the same desktop: how it sees the clipboard and how it takes it. Each returns
// once the layer's desktop offers the new content. A way the client has not is left empty.
struct OtherClient {
  const char* name;
  std::function<std::optional<std::string>()> reads;
  std::function<bool(const std::string&)> copies;
  std::function<bool()> clears;        // leaves the clipboard with no owner at all
  std::function<bool()> copies_image;  // offers an image and no text
};

inline std::string long_text() {
  // Far more than a pipe holds, so the text goes through in many writes.
  std::string text;
  for (int line = 0; text.size() < 1024 * 1024; ++line) {
    text += "line " + std::to_string(line) + " ünïcödé ✓\n";
  }
  return text;
}

struct TextCase {
  const char* name;
  std::string text;
};

inline const std::vector<TextCase>& text_cases() {
  static const std::vector<TextCase> rows{
      {"plain", "plain words"}, {"unicode", "Grüße — 日本語 😀"}, {"long", long_text()}};
  return rows;
}

// What the clipboard holds when it holds no text, how another client leaves it so, and what a read
// then says.
struct MissingTextCase {
  const char* name;
  std::function<bool()> OtherClient::*leaves;
  const char* error;
};

inline const std::vector<MissingTextCase>& missing_text_cases() {
  static const std::vector<MissingTextCase> rows{
      {"cleared", &OtherClient::clears, "the clipboard is empty"},
      {"image", &OtherClient::copies_image, "the clipboard holds no text"},
  };
  return rows;
}

template <class Layer>
class ClipboardContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = layer_.unavailable()) GTEST_SKIP() << *why;
    auto ready = layer_.set_up();
    ASSERT_TRUE(ready) << ready.error();
    auto opened = clipboard().open();
    ASSERT_TRUE(opened) << opened.error();
  }
  void TearDown() override {
    if (!IsSkipped()) layer_.tear_down();
  }
  platform::Clipboard& clipboard() { return layer_.clipboard(); }

  Layer layer_;
};

TYPED_TEST_SUITE_P(ClipboardContract);

TYPED_TEST_P(ClipboardContract, OtherClientsReadWhatWeSet) {
  for (const auto& client : this->layer_.other_clients()) {
    for (const auto& row : text_cases()) {
      SCOPED_TRACE(std::string(row.name) + " through " + client.name);
      ASSERT_TRUE(this->clipboard().write_text(row.text));
      EXPECT_EQ(client.reads(), row.text);
      auto ours = this->clipboard().read_text();
      ASSERT_TRUE(ours) << ours.error();
      EXPECT_EQ(*ours, row.text);
    }
  }
}

TYPED_TEST_P(ClipboardContract, WeReadWhatAnotherClientSet) {
  for (const auto& client : this->layer_.other_clients()) {
    for (const auto& row : text_cases()) {
      SCOPED_TRACE(std::string(row.name) + " through " + client.name);
      ASSERT_TRUE(client.copies(row.text));
      auto theirs = this->clipboard().read_text();
      ASSERT_TRUE(theirs) << theirs.error();
      EXPECT_EQ(*theirs, row.text);
    }
  }
}

TYPED_TEST_P(ClipboardContract, SeesAnotherClientTakeTheSelectionAndTakesItBack) {
  for (const auto& client : this->layer_.other_clients()) {
    SCOPED_TRACE(client.name);
    ASSERT_TRUE(this->clipboard().write_text("ours"));
    ASSERT_TRUE(client.copies("theirs"));
    auto current = this->clipboard().read_text();
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(*current, "theirs");

    ASSERT_TRUE(this->clipboard().write_text("ours again"));
    EXPECT_EQ(client.reads(), "ours again");
  }
}

TYPED_TEST_P(ClipboardContract, SaysWhyThereIsNoText) {
  int asked = 0;
  for (const auto& client : this->layer_.other_clients()) {
    for (const auto& row : missing_text_cases()) {
      const auto& leaves = client.*row.leaves;
      if (!leaves) continue;  // this client has no way to leave the clipboard so
      SCOPED_TRACE(std::string(row.name) + " by " + client.name);
      ++asked;
      ASSERT_TRUE(this->clipboard().write_text("about to be replaced"));
      ASSERT_TRUE(leaves());
      auto read = this->clipboard().read_text();
      ASSERT_FALSE(read) << *read;
      EXPECT_EQ(read.error(), row.error);
    }
  }
  EXPECT_GT(asked, 0) << "no client of the layer can leave the clipboard without text";
}

TYPED_TEST_P(ClipboardContract, CallsFromSeveralThreadsTakeTurns) {
  constexpr std::size_t threads = 4;
  constexpr int rounds = 25;
  auto& clipboard = this->clipboard();
  std::vector<std::string> failures(threads);
  std::atomic<std::size_t> finished = 0;
  std::vector<std::thread> workers;
  for (std::size_t index = 0; index < threads; ++index) {
    workers.emplace_back([&, index] {
      auto& failure = failures[index];
      for (int round = 0; round < rounds; ++round) {
        const auto text = "thread " + std::to_string(index) + " round " + std::to_string(round);
        if (auto written = clipboard.write_text(text); !written) failure = written.error();
        auto read = clipboard.read_text();
        if (!read) {
          failure = read.error();
        } else if (read->rfind("thread ", 0) != 0) {
          failure = "read back " + *read;
        }
      }
      ++finished;
    });
  }
  EXPECT_TRUE(this->layer_.wait_until([&] { return finished == threads; }));
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  auto last = clipboard.read_text();
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(this->layer_.other_clients().front().reads(), *last);
}

REGISTER_TYPED_TEST_SUITE_P(ClipboardContract, OtherClientsReadWhatWeSet,
                            WeReadWhatAnotherClientSet,
                            SeesAnotherClientTakeTheSelectionAndTakesItBack, SaysWhyThereIsNoText,
                            CallsFromSeveralThreadsTakeTurns);

}  // namespace kestrova::clipboard_contract
