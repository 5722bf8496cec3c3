#include "common/secret.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {
namespace {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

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

// C libraries (the transfer library's header list, the bus's strings) copy up to the first NUL:
// the C form must end exactly where the text does, however it was built.
TEST(Secret, TheCFormEndsWhereTheTextEnds) {
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    std::string_view text;
  };
  const std::string long_key(300, 'k');
  const std::string long_text = "x" + long_key + "!";
  const Case cases[] = {
      {"nothing", {}, ""},
      {"only empty pieces", {"", ""}, ""},
      {"one piece", {"Bearer "}, "Bearer "},
      {"an empty piece between", {"Bearer ", "", "sk-1"}, "Bearer sk-1"},
      {"grown past several blocks", {"x", long_key, "!"}, long_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Secret secret;
    for (std::string_view piece : c.pieces) secret.append(piece);
    EXPECT_EQ(secret.reveal(), c.text);
    EXPECT_EQ(secret.size(), c.text.size());
    EXPECT_EQ(secret.empty(), c.text.empty());
    EXPECT_EQ(std::strlen(secret.c_str()), c.text.size());
    EXPECT_EQ(std::string_view(secret.c_str()), c.text);
    EXPECT_EQ(secret, Secret(c.text));
    secret.clear();
    EXPECT_STREQ(secret.c_str(), "");
    EXPECT_TRUE(secret.reveal().empty());
  }
}

}  // namespace
}  // namespace kestrova
