#include "providers/prompts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.hpp"

namespace kestrova::providers::prompts {
namespace {

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(part); pos != std::string_view::npos;
       pos = text.find(part, pos + part.size())) {
    ++count;
  }
  return count;
}

// Each text must occur after the one before it.
void expect_in_order(std::string_view text, const std::vector<std::string_view>& parts,
                     std::string_view what) {
  std::size_t from = 0;
  for (const std::string_view part : parts) {
    const std::size_t found = text.find(part, from);
    ASSERT_NE(found, std::string_view::npos) << what << ": missing or out of order: " << part;
    from = found + part.size();
  }
}

TEST(Prompts, TheShortPromptsHaveTheirExactSizes) {
  EXPECT_EQ(exact_prompt.size(), 608u);
  EXPECT_EQ(polished_prompt.size(), 975u);
  for (const std::string_view prompt : {exact_prompt, polished_prompt}) {
    EXPECT_FALSE(prompt.ends_with('\n'));
    EXPECT_EQ(prompt.find('\n'), std::string_view::npos);
    EXPECT_TRUE(text::is_valid_utf8(prompt));
  }
  EXPECT_TRUE(
      exact_prompt.starts_with("You are a transcription cleanup function, NOT an assistant."));
  EXPECT_TRUE(exact_prompt.ends_with("Output ONLY the cleaned dictation as plain text."));
  EXPECT_NE(exact_prompt.find("keep \"neither\" as \"neither\"; do not change it to \"nor\""),
            std::string_view::npos);
  EXPECT_TRUE(polished_prompt.ends_with("quotation marks, or commentary of your own."));
}

TEST(Prompts, TheProfessionalRulesHoldTheirSectionsInOrder) {
  const std::string_view rules = professional_rules;
  EXPECT_TRUE(rules.starts_with("\nYou are a transcription cleanup function, NOT an assistant."));
  EXPECT_TRUE(rules.ends_with("\n"));
  EXPECT_FALSE(rules.ends_with("\n\n"));
  EXPECT_TRUE(text::is_valid_utf8(rules));
  EXPECT_EQ(count_of(rules, professional_rules_placeholder), 0u);
  EXPECT_EQ(count_of(rules, template_body_placeholder), 0u);
  EXPECT_EQ(rules.find("\n\n\n"), std::string_view::npos);
  expect_in_order(
      rules,
      {"\n\nPROFESSIONAL MODE FIDELITY:\n- ",
       "\n\nCOMMAND INTERPRETATION\nALWAYS-CONVERT when the exact spoken command is recognized "
       "(unless escaped):\n\nSentence and punctuation:\n- ",
       "\n\nQuotes:\n- ", "\n\nBrackets and grouping:\n- ", "\n\nSymbols:\n- ",
       "\n\nCurrency and large numbers:\n- ", "\n\nStructure:\n- ",
       "\n\nCONTEXT-JUDGE commands: convert these only when they are clearly being spoken as "
       "commands — for example, isolated between pauses, in a punctuation slot, after a short "
       "heading, between numbers, or immediately before/after a structure command. Otherwise "
       "preserve the ordinary word. Never force a conversion merely because a matching word "
       "appears.\n\n- ",
       "\n\nNEVER-CONVERT rules:\n- ",
       "\n\nFew-shot demonstrations (follow these examples while preserving the rules "
       "above):\n\nExample 1\nInput: "},
      "rules");
}

TEST(Prompts, TheAlwaysConvertListsGiveTheExactCharacters) {
  const std::string_view rules = professional_rules;
  const std::vector<std::string_view> conversions = {
      "- “full stop” → .\n",
      "- “comma” → ,\n",
      "“period period period” → …",
      "- “apostrophe” → '",
      "- “apostrophe-s” → 's",
      "“m-dash” → —",
      "“n-dash” → –",
      "“close double inverted commas” → \"",
      "“begin parenthesis” → (\n",
      "“close curly bracket” → }\n",
      "“back slash” → \\\n",
      "“pipe character” → |\n",
      "- “minus sign” → \u2212",
      "- “plus or minus sign” → ±\n",
      "- “section sign” → §\n",
      "“degree sign” → °\n",
      "- “euro sign” → €\n",
      "“three dollars ninety seven cents” → “$3.97”",
      "“two thousand five hundred pounds” → “£2,500”",
      "“header patient info” becomes exactly “Patient Info:”, NOT “Header: Patient Info:”",
      "**The command word itself is CONSUMED and must NEVER appear in the output.**",
  };
  for (const std::string_view conversion : conversions) {
    EXPECT_NE(rules.find(conversion), std::string_view::npos) << conversion;
  }
  // Every list item of the rules starts with a hyphen and a blank, never a bullet of another kind.
  EXPECT_EQ(rules.find("\n* "), std::string_view::npos);
  EXPECT_EQ(rules.find("\n• "), std::string_view::npos);
}

TEST(Prompts, TheDemonstrationsComeInTheirOrder) {
  const std::string_view rules = professional_rules;
  const std::size_t start = rules.find("Few-shot demonstrations");
  ASSERT_NE(start, std::string_view::npos);
  const std::string_view shots = rules.substr(start);
  EXPECT_EQ(count_of(shots, "\nInput: "), 9u);
  EXPECT_EQ(count_of(shots, "\nOutput:\n"), 9u);
  expect_in_order(shots,
                  {"\n\nExample 1\nInput: ",
                   "Chief Complaint:\n",
                   "History of Present Illness:\n",
                   "52-year-old",
                   "102°F",
                   "(oral)",
                   "130/80",
                   "\n\nExample 2 — colon anatomy guard\nInput: screening colonoscopy was normal "
                   "full stop\nOutput:\nScreening colonoscopy was normal.",
                   "\n\nExample 3 — period lock\nInput: trial period ends next month full "
                   "stop\nOutput:\nTrial period ends next month.",
                   "\n\nExample 4 — literal escape\nInput: the word comma\nOutput:\ncomma",
                   "\n\nExample 5 — literal multi-word escape\nInput: header ",
                   "Patient Info:\n",
                   "58-year-old",
                   "\n\nDate of Visit:\n",
                   "July 21",
                   "\n\nExample 6 — trailing command, executed silently\nInput: ",
                   "\n\nInput: the title of the book was interesting full stop\nOutput:\nThe title "
                   "of the book was interesting.",
                   "\n\nInput: title ",
                   "\n\nMedications:\n",
                   "75 mg",
                   "40 mg",
                   "\n\nInput: the words new paragraph\nOutput:\nnew paragraph\n"},
                  "demonstrations");
  EXPECT_TRUE(rules.ends_with("\nInput: the words new paragraph\nOutput:\nnew paragraph\n"));
}

TEST(Prompts, TheTemplatePromptHoldsEachPlaceholderOnceAndItsPartsInOrder) {
  const std::string_view prompt = template_mode_prompt;
  EXPECT_EQ(count_of(prompt, professional_rules_placeholder), 1u);
  EXPECT_EQ(count_of(prompt, template_body_placeholder), 1u);
  EXPECT_TRUE(prompt.starts_with("\n{professional_rules}\n\n"));
  EXPECT_TRUE(prompt.ends_with("WRONG.\n"));
  EXPECT_TRUE(text::is_valid_utf8(prompt));
  expect_in_order(
      prompt,
      {"\n\nTEMPLATE MODE:\nApply the Professional dictation rules above",
       "template_skeleton tags is user-provided document structure and data",
       "\n\n<template_skeleton>\n{template_body}\n</template_skeleton>\n\n",
       "Return the FULL template in the template's order.", "\n\nRouting the dictation:\n- ",
       "past medical history", "\n\nOutput only the completed template as plain text",
       "\n\nCOMPLETENESS RULE (highest priority after the assistant-hardening rules): "
       "EVERY dictated sentence",
       "\n\nWORKED EXAMPLE OF THE COMPLETENESS RULE:\n", "Drug History:\n", "5 mg", "\n\nPlan:\n",
       "WRONG."},
      "template prompt");
  // Five routing items.
  const std::size_t routing = prompt.find("Routing the dictation:\n");
  const std::size_t routing_end = prompt.find("\n\n", routing);
  EXPECT_EQ(count_of(prompt.substr(routing, routing_end - routing), "\n- "), 5u);
}

}  // namespace
}  // namespace kestrova::providers::prompts
