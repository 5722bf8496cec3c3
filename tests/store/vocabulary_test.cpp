// Custom words, auto-corrections, the bulk import and the vocabulary reach report.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "store/settings_store.hpp"
#include "store/user_data.hpp"
#include "user_data_fixture.hpp"

namespace kestrova::store {
namespace {

using testing::LoadCase;
using testing::UserDataTest;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<std::string> numbered(std::string_view prefix, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(fmt::format("{}{:03}", prefix, i));
  return out;
}

// ---- Normalisation ----

TEST(NormalizeVocabulary, CleansWordsAndCorrections) {
  struct Row {
    const char* name;
    Vocabulary input;
    Vocabulary expected;
  };
  const std::vector<Row> rows = {
      {"words trimmed, blanks dropped",
       {{"  GitHub ", "", " \t", "Kestrova"}, {}},
       {{"GitHub", "Kestrova"}, {}}},
      {"first spelling of a word wins",
       {{"Kestrova", "KESTROVA", " kestrova "}, {}},
       {{"Kestrova"}, {}}},
      {"final sigma words are one word",
       {{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}, {}},
       {{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}, {}}},
      {"corrections trimmed", {{}, {{" teh ", " the "}}}, {{}, {{"teh", "the"}}}},
      {"pairs with a blank side dropped",
       {{}, {{"", "x"}, {"y", " "}, {"a", "b"}}},
       {{}, {{"a", "b"}}}},
      {"later pair wins in the earlier place",
       {{}, {{"teh", "the"}, {"x", "y"}, {"TEH", "The"}}},
       {{}, {{"TEH", "The"}, {"x", "y"}}}},
      {"already normal is unchanged", {{"a", "b"}, {{"c", "d"}}}, {{"a", "b"}, {{"c", "d"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(normalize_vocabulary(row.input), row.expected);
  }
}

TEST_F(UserDataTest, VocabularyRecordsAreReadLeniently) {
  const std::vector<LoadCase<Vocabulary>> rows = {
      {"object form",
       R"({"corrections":[{"to":"the","from":"teh"}],"words":["a"],"x":1})",
       {{"a"}, {{"teh", "the"}}},
       nullptr},
      {"array forms", R"([["a","b"],[["teh","the"]]])", {{"a", "b"}, {{"teh", "the"}}}, nullptr},
      {"missing corrections",
       R"({"words":[]})",
       {},
       "missing field `corrections` at line 1 column 12"},
      {"repeated words",
       R"({"words":[],"words":[],"corrections":[]})",
       {},
       "duplicate field `words` at line 1 column 19"},
      {"short correction",
       R"({"words":[],"corrections":[["x"]]})",
       {},
       "invalid length 1, expected struct Correction with 2 elements at line 1 column 32"},
      {"short top array",
       "[[]]",
       {},
       "invalid length 1, expected struct Vocabulary with 2 elements at line 1 column 4"},
      {"number as word",
       R"({"words":[1],"corrections":[]})",
       {},
       "invalid type: integer `1`, expected a string at line 1 column 11"},
  };
  expect_loads(
      "vocabulary.json", "vocabulary", [](const Store& s) { return load_vocabulary(s); }, rows);
}

TEST_F(UserDataTest, HandEditedVocabularyIsCleanedOnLoadAndOnTheNextSave) {
  const std::string hand_edited =
      R"({"words":["  spaced  ","","Kestrova","KESTROVA"],)"
      R"("corrections":[{"from":"Teh","to":"the"},{"from":"x","to":""},{"from":"teh","to":"The"}]})";
  write_file("vocabulary.json", hand_edited);
  auto loaded = load_vocabulary(store_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(json::to_compact(*loaded),
            R"({"words":["spaced","Kestrova"],"corrections":[{"from":"teh","to":"The"}]})");
  EXPECT_EQ(file_text("vocabulary.json"), hand_edited) << "loading never writes";

  ASSERT_TRUE(add_correction(store_, "recieve", "receive"));
  EXPECT_EQ(file_text("vocabulary.json"),
            "{\n"
            "  \"words\": [\n    \"spaced\",\n    \"Kestrova\"\n  ],\n"
            "  \"corrections\": [\n"
            "    {\n      \"from\": \"teh\",\n      \"to\": \"The\"\n    },\n"
            "    {\n      \"from\": \"recieve\",\n      \"to\": \"receive\"\n    }\n"
            "  ]\n"
            "}");
}

TEST_F(UserDataTest, SaveVocabularyWritesANormalisedCopy) {
  ASSERT_TRUE(save_vocabulary(store_, {{" a ", "A", ""}, {{"x", "1"}, {"X", "2"}}}));
  EXPECT_EQ(json::to_compact(load_vocabulary(store_).value()),
            R"({"words":["a"],"corrections":[{"from":"X","to":"2"}]})");
}

// ---- Word and correction commands ----

TEST_F(UserDataTest, VocabularyCommandsRefuseBlankInput) {
  EXPECT_EQ(add_vocab_word(store_, " \t").error(), "Vocabulary word is empty.");
  EXPECT_EQ(remove_vocab_word(store_, "").error(), "Vocabulary word is empty.");
  EXPECT_EQ(add_correction(store_, " ", "x").error(), "Auto-correction 'heard' text is empty.");
  EXPECT_EQ(add_correction(store_, "", "").error(), "Auto-correction 'heard' text is empty.");
  EXPECT_EQ(add_correction(store_, "teh", " \n").error(), "Auto-correction replacement is empty.");
  EXPECT_EQ(remove_correction(store_, "\n").error(), "Auto-correction 'heard' text is empty.");
  EXPECT_FALSE(std::filesystem::exists(file("vocabulary.json")));
}

TEST_F(UserDataTest, AddAndRemoveWords) {
  ASSERT_TRUE(add_vocab_word(store_, "  GitHub "));
  ASSERT_TRUE(add_vocab_word(store_, "Kestrova"));
  EXPECT_EQ(load_vocabulary(store_).value().words,
            (std::vector<std::string>{"GitHub", "Kestrova"}));

  ASSERT_TRUE(remove_vocab_word(store_, " github"));
  EXPECT_EQ(load_vocabulary(store_).value().words, (std::vector<std::string>{"Kestrova"}));
  ASSERT_TRUE(remove_vocab_word(store_, "absent"));
  EXPECT_EQ(load_vocabulary(store_).value().words, (std::vector<std::string>{"Kestrova"}));
}

TEST_F(UserDataTest, AddingAWordPresentInAnotherCaseRewritesTheFileUnchanged) {
  write_file("vocabulary.json", R"({"words":["Kestrova"],"corrections":[]})");
  ASSERT_TRUE(add_vocab_word(store_, "KESTROVA"));
  EXPECT_EQ(file_text("vocabulary.json"),
            "{\n  \"words\": [\n    \"Kestrova\"\n  ],\n  \"corrections\": []\n}");
}

TEST_F(UserDataTest, AddAndRemoveCorrections) {
  ASSERT_TRUE(add_correction(store_, " teh ", " the "));
  ASSERT_TRUE(add_correction(store_, "recieve", "receive"));
  ASSERT_TRUE(add_correction(store_, "TEH", "The"));  // replaces in place
  EXPECT_EQ(load_vocabulary(store_).value().corrections,
            (std::vector<Correction>{{"TEH", "The"}, {"recieve", "receive"}}));
  ASSERT_TRUE(remove_correction(store_, "teh"));
  ASSERT_TRUE(remove_correction(store_, "absent"));
  EXPECT_EQ(load_vocabulary(store_).value().corrections,
            (std::vector<Correction>{{"recieve", "receive"}}));
}

// ---- Splitting and importing a pasted list ----

TEST(SplitVocabularyText, SplitsTrimsAndStripsQuotes) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> pieces;
  };
  const std::vector<Row> rows = {
      {"every separator", "a\nb\rc,d\te;f", {"a", "b", "c", "d", "e", "f"}},
      {"consecutive separators give nothing", "a\r\n\r\n,,;b", {"a", "b"}},
      {"trimmed", "  spaced word \t", {"spaced word"}},
      {"quotes stripped from both ends", "\"\"OpenAI\"", {"OpenAI"}},
      {"trimmed again inside quotes", "\" GitHub \"", {"GitHub"}},
      {"inner quotes kept", "say \"hi\" now", {"say \"hi\" now"}},
      {"only quotes and separators", "\"\", \" \" ;\n\"", {}},
      {"empty text", "", {}},
      {"Unicode white space trimmed", "\xE3\x80\x80word\xC2\xA0", {"word"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split_vocabulary_text(row.text), row.pieces);
  }
}

TEST_F(UserDataTest, ImportingThePastedSixLineList) {
  ASSERT_TRUE(save_key(store_, "active_provider", "groq"));
  const std::string pasted = "Kestrova\n\"OpenAI\"\n\n" + repeat("a", 61) + "\n-\nkestrova";
  auto first = add_vocab_words(store_, pasted);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(json::to_compact(*first),
            R"({"added":2,"duplicates":1,"skipped":2,"saved_total":2,"heard_total":2})");
  EXPECT_EQ(load_vocabulary(store_).value().words,
            (std::vector<std::string>{"Kestrova", "OpenAI"}));

  auto second = add_vocab_words(store_, pasted);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (VocabImport{0, 3, 2, 2, 2}));
}

TEST_F(UserDataTest, ImportJudgesEachPiece) {
  ASSERT_TRUE(save_key(store_, "active_provider", "openai"));
  struct Row {
    const char* name;
    std::string text;
    VocabImport counts;  // saved and heard after the import on an empty vocabulary
  };
  const std::vector<Row> rows = {
      {"60 characters accepted", repeat("x", 60), {1, 0, 0, 1, 1}},
      {"61 characters skipped", repeat("x", 61), {0, 0, 1, 0, 0}},
      {"60 accented characters (120 bytes) accepted", repeat("\xC3\xA9", 60), {1, 0, 0, 1, 1}},
      {"digits only accepted", "2024", {1, 0, 0, 1, 1}},
      {"non-Latin letters accepted", "\xE6\x9D\xB1\xE4\xBA\xAC", {1, 0, 0, 1, 1}},  // 東京
      {"lone dash skipped", "-", {0, 0, 1, 0, 0}},
      {"punctuation only skipped", "\xE2\x80\x94 ... !", {0, 0, 1, 0, 0}},
      {"duplicates within one import", "Word, WORD; word", {1, 2, 0, 1, 1}},
      {"only separators and quotes", "\"\" ,;\n\t\r \"", {0, 0, 0, 0, 0}},
      {"empty text", "", {0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file("vocabulary.json"));
    auto imported = add_vocab_words(store_, row.text);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(*imported, row.counts);
    EXPECT_TRUE(std::filesystem::exists(file("vocabulary.json"))) << "the file is always rewritten";
  }
}

TEST_F(UserDataTest, ImportReportsAnUnreadableSnippetsFile) {
  write_file("snippets.json", "[[\"a\"");
  auto imported = add_vocab_words(store_, "alpha");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(),
            "Could not read snippets: EOF while parsing a list at line 1 column 5");
  // The words are saved before the report is made.
  EXPECT_EQ(load_vocabulary(store_).value().words, std::vector<std::string>{"alpha"});
}

// ---- Reach report ----

TEST_F(UserDataTest, ReachReport) {
  struct Row {
    const char* name;
    const char* provider;
    std::vector<std::string> words;
    std::vector<Snippet> snippets;
    VocabularyReach expected;
  };
  std::vector<Snippet> many_triggers;
  // 70 triggers of 10 bytes (12 with the separator) outgrow the 710 bytes left after the
  // built-in terms.
  for (const std::string& trigger : numbered("trigger", 70))
    many_triggers.push_back({trigger, "x"});
  const std::vector<Row> rows = {
      {"OpenAI caps at 500", "openai", numbered("w", 700), {}, {700, 500, "openai"}},
      {"OpenAI below the cap", "openai", {"a", "b", "c"}, {}, {3, 3, "openai"}},
      {"Groq with nothing", "groq", {}, {}, {0, 0, "groq"}},
      // 4-byte words cost 6 bytes each: 710 / 6 leaves room for 118.
      {"Groq fills the prompt with words", "groq", numbered("w", 300), {}, {300, 118, "groq"}},
      {"Groq prompt full of triggers", "groq", numbered("w", 50), many_triggers, {50, 0, "groq"}},
      {"blank triggers are not terms", "groq", {"w"}, {{"  ", "x"}, {"sig", "y"}}, {1, 1, "groq"}},
      {"a word holding a separator counts twice", "groq", {"red, green"}, {}, {1, 2, "groq"}},
      {"nothing stored means Groq", "", {"w"}, {}, {1, 1, "groq"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (*row.provider) {
      ASSERT_TRUE(save_key(store_, "active_provider", row.provider));
    } else {
      ASSERT_TRUE(clear_key(store_, "active_provider"));
    }
    ASSERT_TRUE(save_vocabulary(store_, {row.words, {}}));
    ASSERT_TRUE(save_snippets(store_, row.snippets));
    auto reach = vocabulary_reach_report(store_);
    ASSERT_TRUE(reach) << reach.error();
    EXPECT_EQ(*reach, row.expected);
  }
}

TEST_F(UserDataTest, ReachReplyShape) {
  ASSERT_TRUE(save_key(store_, "active_provider", "openai"));
  ASSERT_TRUE(save_vocabulary(store_, {numbered("w", 700), {}}));
  EXPECT_EQ(json::to_compact(vocabulary_reach_report(store_).value()),
            R"({"saved":700,"heard":500,"provider":"openai"})");
}

TEST_F(UserDataTest, ReachReportErrors) {
  write_file("vocabulary.json", "");
  EXPECT_EQ(vocabulary_reach_report(store_).error(),
            "Could not read vocabulary: EOF while parsing a value at line 1 column 0");
  std::filesystem::remove(file("vocabulary.json"));
  write_file("snippets.json", "[");
  EXPECT_EQ(vocabulary_reach_report(store_).error(),
            "Could not read snippets: EOF while parsing a list at line 1 column 1");
}

}  // namespace
}  // namespace kestrova::store
