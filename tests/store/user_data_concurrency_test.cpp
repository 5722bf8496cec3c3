// Overlapping edits of one data file must not lose each other's change.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "store/user_data.hpp"
#include "user_data_fixture.hpp"

namespace kestrova::store {
namespace {

using testing::UserDataTest;

constexpr int thread_count = 8;
constexpr int edits_per_thread = 25;

template <class Edit>
void run_in_threads(Edit edit) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([t, &edit] {
      for (int i = 0; i < edits_per_thread; ++i) edit(t, i);
    });
  }
}

TEST_F(UserDataTest, ConcurrentSnippetSavesLoseNone) {
  std::atomic<int> failures = 0;
  run_in_threads([&](int t, int i) {
    if (!save_snippet(store_, fmt::format("trigger {} {}", t, i), "expansion")) ++failures;
  });
  EXPECT_EQ(failures, 0);
  auto snippets = load_snippets(store_);
  ASSERT_TRUE(snippets) << snippets.error();
  ASSERT_EQ(snippets->size(), static_cast<std::size_t>(thread_count * edits_per_thread));
  for (int t = 0; t < thread_count; ++t) {
    for (int i = 0; i < edits_per_thread; ++i) {
      const std::string trigger = fmt::format("trigger {} {}", t, i);
      EXPECT_TRUE(std::ranges::any_of(*snippets, [&](const Snippet& s) {
        return s.trigger == trigger;
      })) << trigger;
    }
  }
}

TEST_F(UserDataTest, ConcurrentVocabularyAndTemplateEditsLoseNone) {
  std::atomic<int> failures = 0;
  run_in_threads([&](int t, int i) {
    const bool ok = (i % 2 == 0)
                        ? add_vocab_word(store_, fmt::format("word{}x{}", t, i)).has_value()
                        : save_template(store_, fmt::format("T{}-{}", t, i), "b").has_value();
    if (!ok) ++failures;
    // Readers run alongside the writers and always see a whole file.
    if (!load_vocabulary(store_) || !load_templates(store_)) ++failures;
  });
  EXPECT_EQ(failures, 0);
  const std::size_t per_kind =
      static_cast<std::size_t>(thread_count * ((edits_per_thread + 1) / 2));
  EXPECT_EQ(load_vocabulary(store_).value().words.size(), per_kind);
  EXPECT_EQ(load_templates(store_).value().size(),
            static_cast<std::size_t>(thread_count * edits_per_thread) - per_kind);
}

}  // namespace
}  // namespace kestrova::store
