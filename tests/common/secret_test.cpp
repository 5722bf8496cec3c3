#include "common/secret.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

namespace kestrova {
namespace {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

static_assert(!Streamable<Secret>, "a secret must not reach a stream");
static_assert(!fmt::is_formattable<Secret>::value, "a secret must not reach a format string");

TEST(Secret, KeepsItsTextAndComparesByContents) {
  const Secret key("gsk_0123456789");
  EXPECT_EQ(key.reveal(), "gsk_0123456789");
  EXPECT_EQ(key.size(), 14U);
  EXPECT_EQ(key, Secret("gsk_0123456789"));
  EXPECT_FALSE(key == Secret("gsk_0123456788"));
  EXPECT_FALSE(key == Secret("gsk_012345678"));
  EXPECT_TRUE(Secret().empty());
}

TEST(Secret, TakingAStringWipesTheSource) {
  std::string handed = "sk-a-long-enough-key-to-live-on-the-heap";
  const Secret key(std::move(handed));
  EXPECT_EQ(key.reveal(), "sk-a-long-enough-key-to-live-on-the-heap");
  EXPECT_TRUE(handed.empty());  // NOLINT(bugprone-use-after-move): the wipe is the point
}

TEST(Secret, GrowsCopiesAndMovesWithoutLosingBytes) {
  Secret header("Authorization: Bearer ");
  for (int round = 0; round < 64; ++round) header.append("abcdefgh");  // several reallocations
  EXPECT_EQ(header.size(), 22U + 64U * 8U);
  const Secret copy = header;
  Secret moved = std::move(header);
  EXPECT_EQ(copy, moved);
  EXPECT_TRUE(moved.reveal().starts_with("Authorization: Bearer abcdefgh"));
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace kestrova
