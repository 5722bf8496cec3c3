// The rules chained in the pipeline's order for the professional mode: each rule must leave the
// text in the shape the next one expects.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text_rules/professional_chain.hpp"

namespace kestrova::text_rules {
namespace {

TEST(ProfessionalChain, Table) {
  const struct {
    const char* name;
    std::string transcript;
    store::Vocabulary vocabulary;
    std::vector<store::Snippet> snippets;
    std::optional<std::string> fired;
    std::optional<std::string> near_miss;
    std::string final_text;
  } cases[] = {
      {"heading, dose, full stop and a trailing break",
       "heading plan colon give two point five milligrams full stop review in a week new line",
       {},
       {},
       std::nullopt,
       std::nullopt,
       "Plan:\ngive 2.5 mg. review in a week\n"},
      {"correction, taught spelling, paragraph and full stop",
       "Dear colleage, new paragraph we use git hub daily full stop",
       {{"GitHub"}, {{"colleage", "colleague"}}},
       {},
       std::nullopt,
       std::nullopt,
       "Dear colleague\n\nwe use GitHub daily."},
      {"sound-alike snippet fires",
       "Sign of.",
       {},
       {{"Sign Off", "Kind regards"}},
       "Kind regards",
       std::nullopt,
       ""},
      {"near miss offered",
       "sign up",
       {},
       {{"sign off", "x"}, {"sign on", "y"}},
       std::nullopt,
       "sign off",
       "sign up"},
  };
  for (const auto& c : cases) {
    const auto result = testing::run_professional_chain(c.transcript, c.vocabulary, c.snippets);
    EXPECT_EQ(result.fired, c.fired) << c.name;
    EXPECT_EQ(result.near_miss, c.near_miss) << c.name;
    // A fired snippet skips the rest of the chain in the pipeline, so its text is not compared.
    if (!c.fired) {
      EXPECT_EQ(result.final_text, c.final_text) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrova::text_rules
