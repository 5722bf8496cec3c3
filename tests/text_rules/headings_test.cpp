#include "text_rules/headings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::text_rules {
namespace {

TEST(ConvertSpokenHeadings, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"heading to the end of the text", "heading history of present illness",
       "History Of Present Illness:\n"},
      {"title in capitals with a blank line", "Title: discharge summary", "DISCHARGE SUMMARY\n\n"},
      {"subtitle after a sentence moves to its own line",
       "The patient is stable. subtitle medications", "The patient is stable.\nMedications\n"},
      {"end word ends the heading, the rest goes on the next line",
       "heading plan colon continue antibiotics. Review in a week.",
       "Plan:\ncontinue antibiotics. Review in a week."},
      {"full stop in the line and no end word", "heading plan. Continue", "heading plan. Continue"},
      {"trigger in mid-sentence", "the heading of the letter", "the heading of the letter"},
      {"capitalised trigger", "Heading plan", "Plan:\n"},
      {"trigger in capitals", "HEADLINE news today", "News Today:\n"},
      {"header", "header allergies", "Allergies:\n"},
      {"no separator after the trigger", "headings x", "headings x"},
      {"trigger at the very end", "Notes.\nheading", "Notes.\nheading"},
      {"only a separator after the trigger", "heading ", "heading "},
      {"nine words are too many", "heading one two three four five six seven eight nine",
       "heading one two three four five six seven eight nine"},
      {"eight words are converted", "heading one two three four five six seven eight",
       "One Two Three Four Five Six Seven Eight:\n"},
      {"full stop at the end of the line counts", "heading plan.", "heading plan."},
      {"end word before the full stop", "heading plan colon.", "Plan:\n"},
      {"empty heading text", "heading colon x", "heading colon x"},
      {"text after the end word goes on", "heading plan colon continue", "Plan:\ncontinue"},
      {"own line feed is not doubled", "heading plan\ncontinue", "Plan:\ncontinue"},
      {"only one line feed is taken", "heading plan\n\nnext", "Plan:\n\nnext"},
      {"two headings on consecutive lines", "heading plan\nheading history\ntext",
       "Plan:\nHistory:\ntext"},
      {"colon does not open a heading", "Notes: title summary", "Notes: title summary"},
      {"sentence end opens a heading", "Notes. title summary", "Notes.\nSUMMARY\n\n"},
      {"question mark opens a heading", "Any questions? heading plan", "Any questions?\nPlan:\n"},
      {"no white space after the full stop", "Done.heading x", "Done.heading x"},
      {"end word inside a word is passed over", "heading use a semicolon here",
       "Use A Semicolon Here:\n"},
      {"end word in capitals", "heading plan COLON next", "Plan:\nnext"},
      {"run of separators", "heading - : plan", "Plan:\n"},
      {"comma separator", "heading, plan", "Plan:\n"},
      {"acronyms and mixed case kept", "heading COVID mmHg review", "COVID mmHg Review:\n"},
      {"title uses full upper-case mappings", "title straße", "STRASSE\n\n"},
      {"subtitle is title-cased without a colon", "subtitle dosing plan", "Dosing Plan\n"},
      {"leading spaces only give one line feed", "   heading plan", "\nPlan:\n"},
      {"spaces after a line feed are removed and a line feed added", "Intro\n  heading plan",
       "Intro\n\nPlan:\n"},
      {"trim set around the heading text", "heading plan - colon", "Plan:\n"},
      {"full stop before the end word is trimmed", "heading plan. colon", "Plan:\n"},
      {"skipped marks and one line feed after the end word", "heading plan colon, .\nnext",
       "Plan:\nnext"},
      {"a heading line may follow a heading", "title summary\nheading plan colon ok",
       "SUMMARY\n\nPlan:\nok"},
      {"trigger inside a word", "subheading x", "subheading x"},
      {"whole-word end word after an in-word one", "heading semicolon then colon x",
       "Semicolon Then:\nx"},
      {"end word on a later line is not used", "heading plan\nnext colon x", "Plan:\nnext colon x"},
      {"each trim stage runs once", "heading plan\t-\t-", "Plan -:\n"},
      {"nothing left after the trim stages", "heading -\t-\t-", "heading -\t-\t-"},
      {"failed heading, then one later on the same line", "heading a b c d e f g h i? title x",
       "heading a b c d e f g h i?\nX\n\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_spoken_headings(c.text), c.expected) << c.name;
}

TEST(TitleCasePhrase, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"every word capitalised", "history of present illness", "History Of Present Illness"},
      {"white space collapses", "  spaced   out\twords ", "Spaced Out Words"},
      {"words with capitals stay", "COVID mmHg iPhone", "COVID mmHg iPhone"},
      {"multi-character upper case", "ßtraße", "SStraße"},
      {"non-ASCII first letter", "éclair", "Éclair"},
      {"non-ASCII capital keeps the word", "zÜrich", "zÜrich"},
      {"digit first", "1st dose", "1st Dose"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_case_phrase(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace kestrova::text_rules
