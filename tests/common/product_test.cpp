// The product constants, reached through the core's umbrella header (which must stand on its own).
#include "lib.hpp"

#include <gtest/gtest.h>

TEST(Product, VersionTextsAreParsed) {
  kestrova::product::SemanticVersion parsed;
  EXPECT_TRUE(kestrova::product::parse_version("v1.2.3", parsed));
  EXPECT_EQ(parsed, (kestrova::product::SemanticVersion{1, 2, 3}));
  EXPECT_FALSE(kestrova::product::parse_version("1.2", parsed));
  EXPECT_FALSE(kestrova::product::parse_version("1..3", parsed));
}
