// The data files' shared rules, templates, snippets and the active template.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/product.hpp"
#include "store/settings.hpp"
#include "store/settings_store.hpp"
#include "store/user_data.hpp"
#include "support/hostile_files.hpp"
#include "user_data_fixture.hpp"

namespace kestrova::store {
namespace {

using testing::LoadCase;
using testing::read_bytes;
using testing::TempFolder;
using testing::UserDataTest;
using testing::write_bytes;

// ---- Rules shared by the three data files ----

// One data file seen through its public functions; `load` answers the reply or the error text.
struct DataFileCase {
  const char* file_name;
  const char* noun;
  std::function<Result<std::string>(const Store&)> load;
  std::function<Status(const Store&)> save_one;       // saves a one-item content
  std::function<Status(const Store&)> save_not_utf8;  // saves a text that cannot be encoded
  std::function<Result<std::filesystem::path>(const Store&)> path;
  const char* empty_reply;
};

template <class T>
Result<std::string> compact(Result<T> loaded) {
  if (!loaded) return fail(loaded.error());
  return json::to_compact(*loaded);
}

const std::vector<DataFileCase>& data_file_cases() {
  static const std::vector<DataFileCase> cases = {
      {"templates.json", "templates", [](const Store& s) { return compact(load_templates(s)); },
       [](const Store& s) {
         return save_templates(s, {{"n", "b"}});
       },
       [](const Store& s) {
         return save_templates(s, {{"n\xFF", "b"}});
       },
       [](const Store& s) { return templates_path(s); }, "[]"},
      {"snippets.json", "snippets", [](const Store& s) { return compact(load_snippets(s)); },
       [](const Store& s) {
         return save_snippets(s, {{"t", "e"}});
       },
       [](const Store& s) {
         return save_snippets(s, {{"t\xFF", "e"}});
       },
       [](const Store& s) { return snippets_path(s); }, "[]"},
      {"vocabulary.json", "vocabulary", [](const Store& s) { return compact(load_vocabulary(s)); },
       [](const Store& s) {
         return save_vocabulary(s, {{"w"}, {}});
       },
       [](const Store& s) {
         return save_vocabulary(s, {{"w\xFF"}, {}});
       },
       [](const Store& s) { return vocabulary_path(s); }, R"({"words":[],"corrections":[]})"},
  };
  return cases;
}

TEST_F(UserDataTest, PathIsTheFileInTheDataFolder) {
  for (const DataFileCase& c : data_file_cases()) {
    SCOPED_TRACE(c.file_name);
    auto path = c.path(store_);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, data_ / c.file_name);
  }
}

TEST_F(UserDataTest, MissingFileReadsAsEmptyAndIsNotCreated) {
  for (const DataFileCase& c : data_file_cases()) {
    SCOPED_TRACE(c.file_name);
    auto reply = c.load(store_);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.empty_reply);
    EXPECT_TRUE(std::filesystem::is_directory(data_)) << "loading creates the folder";
    EXPECT_FALSE(std::filesystem::exists(file(c.file_name)));
  }
}

TEST_F(UserDataTest, UnreadableFilesGiveTheFileSentence) {
  struct Row {
    const char* name;
    std::string content;
    const char* detail;
  };
  const std::vector<Row> rows = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", "  \n", "EOF while parsing a value at line 2 column 0"},
      {"invalid UTF-8", "[\"\xC3\x28\"]", "the file is not valid UTF-8"},
      {"comment", "// x\n[]", "expected value at line 1 column 1"},
  };
  for (const DataFileCase& c : data_file_cases()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(c.file_name) + ": " + row.name);
      write_file(c.file_name, row.content);
      auto reply = c.load(store_);
      ASSERT_FALSE(reply) << *reply;
      EXPECT_EQ(reply.error(), fmt::format("Could not read {}: {}", c.noun, row.detail));
    }
  }
}

TEST_F(UserDataTest, SystemReadErrorGivesTheFileSentence) {
  for (const DataFileCase& c : data_file_cases()) {
    SCOPED_TRACE(c.file_name);
    std::filesystem::create_directories(file(c.file_name));
    auto reply = c.load(store_);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), fmt::format("Could not read {}: Is a directory", c.noun));
  }
}

TEST_F(UserDataTest, FilesThatAreNoPlainFilesGiveTheReadSentenceAndNeverHang) {
  using test_support::Hostile;
  struct Row {
    const char* name;
    Hostile kind;
    const char* detail;
  };
  const Row rows[] = {
      {"FIFO", Hostile::Fifo, "the file is not a regular file"},
      {"link to /dev/zero", Hostile::LinkToDevZero, "the file is not a regular file"},
      {"sparse file over the limit", Hostile::Oversized, "the file is larger than 256 MiB"},
  };
  for (const DataFileCase& c : data_file_cases()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(c.file_name) + ": " + row.name);
      test_support::plant(row.kind, file(c.file_name), files::max_read_size + 1);
      Result<std::string> reply = fail("not run");
      EXPECT_TRUE(
          test_support::finishes_in_time([&] { reply = c.load(store_); }, file(c.file_name)));
      ASSERT_FALSE(reply) << *reply;
      EXPECT_EQ(reply.error(), fmt::format("Could not read {}: {}", c.noun, row.detail));
    }
  }
}

TEST_F(UserDataTest, SaveRemovesTheTemporaryFilesACrashLeftOfThatFile) {
  for (const DataFileCase& c : data_file_cases()) {
    SCOPED_TRACE(c.file_name);
    const std::string stale = fmt::format(".{}.tmp-9c2e41d07a", c.file_name);
    write_file(stale, "[[\"left\", \"behind\"]]");
    write_file("notes.txt", "the user's own");
    ASSERT_TRUE(c.save_one(store_));
    EXPECT_FALSE(std::filesystem::exists(file(stale)));
    EXPECT_EQ(file_text("notes.txt"), "the user's own");
  }
  // The other files' temporaries are theirs: a save of one file leaves them.
  write_file(".snippets.json.tmp-1", "x");
  ASSERT_TRUE(data_file_cases().front().save_one(store_));
  EXPECT_TRUE(std::filesystem::exists(file(".snippets.json.tmp-1")));
}

// The folder holds the log and the keychain mirror: it is owner-only whichever call makes it, even
// under a umask that takes nothing away.
TEST(UserDataFolder, CreatedOwnerOnlyByWhicheverCallComesFirst) {
  struct Row {
    const char* name;
    std::function<void(const Store&)> first_call;
  };
  const std::vector<Row> rows = {
      {"a setting's mirror", [](const Store& s) { (void)save_key(s, "cleanup_mode", "exact"); }},
      {"a log line", [](const Store& s) { debug_log(s, "first line"); }},
      {"loading templates", [](const Store& s) { (void)load_templates(s); }},
      {"saving snippets",
       [](const Store& s) {
         (void)save_snippets(s, {{"t", "e"}});
       }},
      {"saving the vocabulary",
       [](const Store& s) {
         (void)save_vocabulary(s, {{"w"}, {}});
       }},
  };
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp{"kestrova-user-data"};
    const std::filesystem::path folder = temp.path() / "share" / "app";
    Store store(Store::Options{keychain, clipboard, folder, temp.path() / "machine-id"});
    const mode_t saved_mask = ::umask(0);
    row.first_call(store);
    ::umask(saved_mask);
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  }
}

TEST(UserDataFolder, FolderProblemsGiveTheFolderSentences) {
  TempFolder temp{"kestrova-user-data"};
  write_bytes(temp.path() / "plain-file", "x");
  struct Row {
    const char* name;
    std::optional<std::filesystem::path> folder;
    std::string expected_prefix;
  };
  const std::vector<Row> rows = {
      {"no data folder", std::nullopt,
       "Could not locate the app data directory: the home folder is not set"},
      {"path without parent", std::filesystem::path(),
       "Could not determine the app data directory."},
      {"folder under a plain file", temp.path() / "plain-file" / "data",
       "Could not create the app data directory: "},
  };
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  for (const Row& row : rows) {
    Store store(Store::Options{keychain, clipboard, row.folder, temp.path() / "machine-id"});
    for (const DataFileCase& c : data_file_cases()) {
      SCOPED_TRACE(std::string(row.name) + ": " + c.file_name);
      auto loaded = c.load(store);
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().starts_with(row.expected_prefix)) << loaded.error();
      auto saved = c.save_one(store);
      ASSERT_FALSE(saved);
      EXPECT_TRUE(saved.error().starts_with(row.expected_prefix)) << saved.error();
      // The folder is checked before the content is encoded.
      auto not_encoded = c.save_not_utf8(store);
      ASSERT_FALSE(not_encoded);
      EXPECT_TRUE(not_encoded.error().starts_with(row.expected_prefix)) << not_encoded.error();
    }
  }
}

TEST_F(UserDataTest, WriteFailureGivesTheSaveSentence) {
  for (const DataFileCase& c : data_file_cases()) {
    SCOPED_TRACE(c.file_name);
    std::filesystem::create_directories(file(c.file_name) / "inside");
    auto saved = c.save_one(store_);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(fmt::format("Could not save {}: ", c.noun)))
        << saved.error();
    EXPECT_TRUE(std::filesystem::is_directory(file(c.file_name) / "inside"));
  }
}

TEST_F(UserDataTest, TextThatIsNotUtf8IsNotEncoded) {
  write_file("templates.json", "[]");
  write_file("snippets.json", "[]");
  write_file("vocabulary.json", "{}");
  const std::string bad = "bad\xFF";
  EXPECT_EQ(save_templates(store_, {{bad, "b"}}).error(),
            "Could not encode templates: a text is not valid UTF-8");
  EXPECT_EQ(save_snippets(store_, {{"t", bad}}).error(),
            "Could not encode snippets: a text is not valid UTF-8");
  EXPECT_EQ(save_vocabulary(store_, {{bad}, {}}).error(),
            "Could not encode vocabulary: a text is not valid UTF-8");
  EXPECT_EQ(file_text("templates.json"), "[]");
  EXPECT_EQ(file_text("snippets.json"), "[]");
  EXPECT_EQ(file_text("vocabulary.json"), "{}");
}

// A file the reader would refuse is never written: the save fails and the old file stays.
TEST_F(UserDataTest, ASaveWhoseFileWouldPassTheReadLimitWritesNothing) {
  ASSERT_TRUE(save_templates(store_, {{"Kept", "as it was"}}));
  const auto before = file_text("templates.json");
  // A body of the limit's size: the encoding's brackets and keys take the file past it. Added
  // in an edit, so that the body is not copied before it is encoded.
  auto saved = edit_templates(store_, [](std::vector<Template>& list) {
    list.push_back({"Huge", std::string(files::max_read_size, 'x')});
    return Status{};
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save templates: the file would be larger than 256 MiB");
  EXPECT_EQ(file_text("templates.json"), before);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(data_))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"templates.json"}) << "no temporary file is left";
}

TEST_F(UserDataTest, SaveWritesTheExactPrettyBytes) {
  // A quote, a backslash, a tab, two other control characters and non-ASCII letters.
  const std::string name = "Say \"hi\" \\ to\tall\x01\x1f \xC3\xA9t\xC3\xA9 \xCE\xA9";
  ASSERT_TRUE(save_templates(store_, {{name, "line 1\nline 2\r\b\f/"}, {"B", "b"}}));
  EXPECT_EQ(
      file_text("templates.json"),
      "[\n"
      "  {\n"
      "    \"name\": \"Say \\\"hi\\\" \\\\ to\\tall\\u0001\\u001f \xC3\xA9t\xC3\xA9 \xCE\xA9\",\n"
      "    \"body\": \"line 1\\nline 2\\r\\b\\f/\"\n"
      "  },\n"
      "  {\n"
      "    \"name\": \"B\",\n"
      "    \"body\": \"b\"\n"
      "  }\n"
      "]");
  ASSERT_TRUE(save_snippets(store_, {{"sig", "Best,\nAnn"}}));
  EXPECT_EQ(file_text("snippets.json"),
            "[\n  {\n    \"trigger\": \"sig\",\n    \"expansion\": \"Best,\\nAnn\"\n  }\n]");
  ASSERT_TRUE(save_vocabulary(store_, {{"Kestrova", "GitHub"}, {{"teh", "the"}}}));
  EXPECT_EQ(file_text("vocabulary.json"),
            "{\n"
            "  \"words\": [\n"
            "    \"Kestrova\",\n"
            "    \"GitHub\"\n"
            "  ],\n"
            "  \"corrections\": [\n"
            "    {\n"
            "      \"from\": \"teh\",\n"
            "      \"to\": \"the\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(UserDataTest, EmptyContentIsWrittenInItsShortForm) {
  ASSERT_TRUE(save_templates(store_, {}));
  ASSERT_TRUE(save_snippets(store_, {}));
  ASSERT_TRUE(save_vocabulary(store_, {}));
  EXPECT_EQ(file_text("templates.json"), "[]");
  EXPECT_EQ(file_text("snippets.json"), "[]");
  EXPECT_EQ(file_text("vocabulary.json"), "{\n  \"words\": [],\n  \"corrections\": []\n}");
}

TEST_F(UserDataTest, WrittenFileReadsBackUnchanged) {
  const std::vector<Template> list = {{"\xE2\x80\x9CQuoted\xE2\x80\x9D \"x\"", "a\\b\n\tc"},
                                      {"", ""}};
  ASSERT_TRUE(save_templates(store_, list));
  auto loaded = load_templates(store_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, list);
}

// ---- Reading templates and snippets ----

TEST_F(UserDataTest, TemplateRecordsAreReadLeniently) {
  const std::vector<LoadCase<std::vector<Template>>> rows = {
      {"empty array", "[]", {}, nullptr},
      {"white space around", " \n\t[] \r\n", {}, nullptr},
      {"object form", R"([{"name":"a","body":"b"}])", {{"a", "b"}}, nullptr},
      {"keys in any order", R"([{"body":"b","name":"a"}])", {{"a", "b"}}, nullptr},
      {"array form", R"([["a","b"],{"name":"c","body":"d"}])", {{"a", "b"}, {"c", "d"}}, nullptr},
      {"unknown keys ignored",
       R"([{"name":"a","x":[1,{"y":null}],"x":2,"body":"b"}])",
       {{"a", "b"}},
       nullptr},
      {"repeated key",
       R"([{"name":"a","name":"b","body":"c"}])",
       {},
       "duplicate field `name` at line 1 column 19"},
      {"missing key", R"([{"name":"a"}])", {}, "missing field `body` at line 1 column 13"},
      {"short array form",
       R"([["a"]])",
       {},
       "invalid length 1, expected struct Template with 2 elements at line 1 column 6"},
      {"long array form", R"([["a","b","c"]])", {}, "trailing characters at line 1 column 11"},
      {"null field",
       R"([{"name":null,"body":"b"}])",
       {},
       "invalid type: null, expected a string at line 1 column 13"},
      {"number field",
       R"([{"name":12,"body":"b"}])",
       {},
       "invalid type: integer `12`, expected a string at line 1 column 11"},
      {"object at the top",
       R"({"name":"a","body":"b"})",
       {},
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"trailing comma", R"([{"name":"a","body":"b"},])", {}, "trailing comma at line 1 column 26"},
      {"trailing characters", "[]x", {}, "trailing characters at line 1 column 3"},
  };
  expect_loads(
      "templates.json", "templates", [](const Store& s) { return load_templates(s); }, rows);
}

TEST_F(UserDataTest, SnippetRecordsAreReadLeniently) {
  const std::vector<LoadCase<std::vector<Snippet>>> rows = {
      {"object form", R"([{"expansion":"e","trigger":"t","other":true}])", {{"t", "e"}}, nullptr},
      {"array form", R"([["t","e"]])", {{"t", "e"}}, nullptr},
      {"missing key", R"([{"trigger":"hi"}])", {}, "missing field `expansion` at line 1 column 17"},
      {"short array form",
       R"([["hi"]])",
       {},
       "invalid length 1, expected struct Snippet with 2 elements at line 1 column 7"},
      {"repeated key",
       R"([{"trigger":"a","trigger":"b","expansion":"c"}])",
       {},
       "duplicate field `trigger` at line 1 column 25"},
  };
  expect_loads(
      "snippets.json", "snippets", [](const Store& s) { return load_snippets(s); }, rows);
}

TEST_F(UserDataTest, NextSaveWritesArrayFormAndExtraKeysAway) {
  write_file("templates.json", R"([["a","b"],{"name":"c","extra":1,"body":"d"}])");
  ASSERT_TRUE(save_template(store_, "e", "f"));
  EXPECT_EQ(file_text("templates.json"),
            "[\n  {\n    \"name\": \"a\",\n    \"body\": \"b\"\n  },\n"
            "  {\n    \"name\": \"c\",\n    \"body\": \"d\"\n  },\n"
            "  {\n    \"name\": \"e\",\n    \"body\": \"f\"\n  }\n]");
}

// ---- Identity ----

TEST(SameTextCaseInsensitive, ComparesFullLowercaseForms) {
  struct Row {
    const char* name;
    const char* a;
    const char* b;
    bool same;
  };
  const Row rows[] = {
      {"ASCII case", "Clinic Note", "cLINIC nOTE", true},
      {"accented capitals",
       "\xC3\x89"
       "COLE",
       "\xC3\xA9"
       "cole",
       true},                                                          // ÉCOLE / école
      {"final sigma at word end", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",  // ΟΔΟΣ
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", true},                      // οδος
      {"medial sigma is not final", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", false},                   // οδοσ
      {"multi-character lowercase", "\xC4\xB0", "i\xCC\x87", true},  // İ / i + combining dot
      {"dotted capital is not plain i", "\xC4\xB0", "i", false},
      {"sharp s is not folded",
       "Stra\xC3\x9F"
       "e",
       "STRASSE", false},
      {"no trimming", "note", " note", false},
      {"different words", "note", "notes", false},
      {"both empty", "", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(same_text_case_insensitive(row.a, row.b), row.same);
    EXPECT_EQ(same_text_case_insensitive(row.b, row.a), row.same);
  }
}

TEST(SnippetKey, TrimsAndLowers) {
  EXPECT_EQ(snippet_key("  Sign Off\t"), "sign off");
  EXPECT_EQ(snippet_key("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(snippet_key(" \n "), "");
}

// ---- Template commands ----

TEST_F(UserDataTest, MissingTemplatesFileThenOneSave) {
  auto before = load_templates(store_);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(json::to_compact(*before), "[]");
  ASSERT_TRUE(save_template(store_, "  SOAP  ", "\n S:\n O: \n"));
  auto after = load_templates(store_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(json::to_compact(*after), R"([{"name":"SOAP","body":"S:\n O:"}])");
}

TEST_F(UserDataTest, SaveTemplateRefusesBlankNameOrBody) {
  struct Row {
    const char* name;
    const char* template_name;
    const char* body;
    const char* error;
  };
  const Row rows[] = {
      {"empty name", "", "body", "Template name is empty."},
      {"blank name, blank body", " \t", " ", "Template name is empty."},
      {"blank body", "Note", "\n \xE3\x80\x80", "Template body is empty."},  // ideographic space
  };
  write_file("templates.json", "not even JSON");  // nothing is read before the checks
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto saved = save_template(store_, row.template_name, row.body);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), row.error);
  }
  EXPECT_EQ(file_text("templates.json"), "not even JSON");
}

TEST_F(UserDataTest, SaveTemplateReplacesMatchingNameInPlace) {
  struct Row {
    const char* name;
    const char* saved_name;
    std::vector<Template> expected;
  };
  const std::vector<Row> rows = {
      {"new name is appended",
       "Letter",
       {{"A", "1"}, {"Clinic Note", "2"}, {"C", "3"}, {"Letter", "new"}}},
      {"other case replaces name and body",
       "clinic NOTE",
       {{"A", "1"}, {"clinic NOTE", "new"}, {"C", "3"}}},
      {"surrounding spaces match",
       "  Clinic Note ",
       {{"A", "1"}, {"Clinic Note", "new"}, {"C", "3"}}},
      {"full lowercase match", "CLINIC NOTE", {{"A", "1"}, {"CLINIC NOTE", "new"}, {"C", "3"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(save_templates(store_, {{"A", "1"}, {"Clinic Note", "2"}, {"C", "3"}}));
    ASSERT_TRUE(save_template(store_, row.saved_name, "new"));
    auto loaded = load_templates(store_);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, row.expected);
  }
}

TEST_F(UserDataTest, SaveTemplateReplacesOnlyTheFirstMatch) {
  ASSERT_TRUE(save_templates(store_, {{"note", "1"}, {"NOTE", "2"}}));
  ASSERT_TRUE(save_template(store_, "Note", "3"));
  EXPECT_EQ(load_templates(store_).value(), (std::vector<Template>{{"Note", "3"}, {"NOTE", "2"}}));
}

TEST_F(UserDataTest, DeleteTemplateRemovesEveryCaseAndClearsTheMatchingActiveOne) {
  struct Row {
    const char* name;
    std::optional<const char*> active;
    bool active_cleared;
  };
  const Row rows[] = {
      {"active is the first spelling", "SOAP", true},
      {"active is the second spelling", "soap", true},
      {"active is another template", "Letter", false},
      {"no active template", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(save_templates(store_, {{"SOAP", "1"}, {"Letter", "2"}, {"soap", "3"}}));
    if (row.active) {
      ASSERT_TRUE(set_active_template(store_, *row.active));
    } else {
      ASSERT_TRUE(clear_key(store_, "active_template"));
    }
    ASSERT_TRUE(delete_template(store_, " Soap "));
    EXPECT_EQ(load_templates(store_).value(), (std::vector<Template>{{"Letter", "2"}}));
    const std::string expected_active = row.active && !row.active_cleared ? *row.active : "";
    EXPECT_EQ(get_active_template(store_).value(), expected_active);
  }
}

TEST_F(UserDataTest, DeleteTemplateOfAnAbsentNameRewritesTheFileUnchanged) {
  write_file("templates.json", R"([{"name":"a","body":"b"}])");
  ASSERT_TRUE(delete_template(store_, "zzz"));
  EXPECT_EQ(file_text("templates.json"),
            "[\n  {\n    \"name\": \"a\",\n    \"body\": \"b\"\n  }\n]");
}

TEST_F(UserDataTest, DeleteTemplateChecksItsNameAndTheActiveTemplateStore) {
  EXPECT_EQ(delete_template(store_, "  ").error(), "Template name is empty.");

  ASSERT_TRUE(save_templates(store_, {{"SOAP", "1"}}));
  ASSERT_TRUE(set_active_template(store_, "SOAP"));
  keychain_.refuse_writes(true);
  EXPECT_EQ(delete_template(store_, "soap").error(), "Could not clear the active template.");
  EXPECT_EQ(load_templates(store_).value(), std::vector<Template>{}) << "the delete itself stands";
  keychain_.refuse_writes(false);

  ASSERT_TRUE(save_templates(store_, {{"SOAP", "1"}}));
  keychain_.set_unavailable(true);
  EXPECT_TRUE(delete_template(store_, "soap")) << "an unreadable active name is ignored";
  EXPECT_EQ(load_templates(store_).value(), std::vector<Template>{});
}

TEST_F(UserDataTest, CopyTemplatePutsTheBodyOnTheClipboard) {
  ASSERT_TRUE(save_templates(store_, {{"Letter", "Dear {name},"}, {"\xC3\x89TAT", "body 2"}}));
  ASSERT_TRUE(copy_template(store_, "  letter "));
  ASSERT_TRUE(copy_template(store_, "\xC3\xA9tat"));
  EXPECT_EQ(clipboard_.writes(), (std::vector<std::string>{"Dear {name},", "body 2"}));
}

TEST_F(UserDataTest, CopyTemplateFailures) {
  ASSERT_TRUE(save_templates(store_, {{"Letter", "Dear"}}));
  struct Row {
    const char* name;
    const char* template_name;
    std::optional<std::string> open_error;
    std::optional<std::string> write_error;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"blank name", " ", std::nullopt, std::nullopt, "Template name is empty."},
      {"unknown name", "Memo", std::nullopt, std::nullopt, "That template could not be found."},
      {"clipboard cannot be opened", "Letter", "no display", std::nullopt,
       "Could not open the clipboard: no display"},
      {"clipboard refuses the text", "Letter", std::nullopt, "selection lost",
       "Could not copy the template: selection lost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clipboard_.fail_open(row.open_error);
    clipboard_.fail_write(row.write_error);
    auto copied = copy_template(store_, row.template_name);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), row.error);
  }
  EXPECT_TRUE(clipboard_.writes().empty());
}

TEST_F(UserDataTest, ActiveTemplateChoice) {
  struct Row {
    const char* name;
    const char* stored;
    const char* shown;
  };
  const Row rows[] = {
      {"trimmed when stored", "  SOAP note \n", "SOAP note"},
      {"a name no template has", "Nothing like it", "Nothing like it"},
      {"empty means none", "", ""},
      {"blank means none", "   ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(set_active_template(store_, row.stored));
    EXPECT_EQ(get_active_template(store_).value(), row.shown);
    auto active = active_template_name(store_);
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(active->value_or("(none)"), *row.shown ? row.shown : "(none)");
  }
  EXPECT_FALSE(std::filesystem::exists(file("templates.json"))) << "the file is not consulted";
}

TEST_F(UserDataTest, ActiveTemplateStoreFailures) {
  keychain_.refuse_writes(true);
  EXPECT_EQ(set_active_template(store_, "SOAP").error(),
            "Could not save the active template choice.");
  keychain_.refuse_writes(false);
  keychain_.set_unavailable(true);
  EXPECT_EQ(get_active_template(store_).error(), platform::fake::FakeKeychain::unavailable_text);
  EXPECT_EQ(active_template_name(store_).error(), platform::fake::FakeKeychain::unavailable_text);
}

TEST_F(UserDataTest, ActiveTemplateBodyAndItsLogLines) {
  const std::vector<Template> installed = {{"Letter", "Dear"},
                                           {"soap note",
                                            "D\xC3\xAD"
                                            "a"}};
  struct Row {
    const char* name;
    const char* mode;
    const char* active;  // stored as is; empty means none
    std::optional<std::string> body;
    std::vector<std::string> log;
  };
  const std::vector<Row> rows = {
      {"professional without a choice",
       "professional",
       "",
       std::nullopt,
       {"template skipped: no active template selected"}},
      {"professional, found ignoring case",
       "professional",
       "SOAP Note",
       "D\xC3\xAD"
       "a",
       {"template active: \"SOAP Note\" (4 chars)"}},
      {"professional, not installed",
       "professional",
       "Memo",
       std::nullopt,
       {"template skipped: \"Memo\" not found among 2 installed"}},
      {"other mode with a choice",
       "polished",
       "Letter",
       std::nullopt,
       {"template skipped: cleanup mode is \"polished\""}},
      {"other mode without a choice", "exact", "", std::nullopt, {}},
  };
  ASSERT_TRUE(save_templates(store_, installed));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file("kestrova.log"));
    ASSERT_TRUE(set_cleanup_mode(store_, row.mode));
    ASSERT_TRUE(set_active_template(store_, row.active));
    auto body = active_template_body(store_);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, row.body);
    EXPECT_EQ(log_messages(), row.log);
  }
}

TEST_F(UserDataTest, ActiveTemplateBodyLogsTheModeLineOnEveryCall) {
  ASSERT_TRUE(set_cleanup_mode(store_, "exact"));
  ASSERT_TRUE(set_active_template(store_, "Letter"));
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(active_template_body(store_).value(), std::nullopt);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>(2, "template skipped: cleanup mode is \"exact\"")));
}

TEST_F(UserDataTest, ActiveTemplateBodyErrors) {
  ASSERT_TRUE(set_cleanup_mode(store_, "professional"));
  ASSERT_TRUE(set_active_template(store_, "Letter"));
  write_file("templates.json", "");
  EXPECT_EQ(active_template_body(store_).error(),
            "Could not read templates: EOF while parsing a value at line 1 column 0");
}

TEST_F(UserDataTest, ActiveTemplateBodyWhenTheActiveNameCannotBeRead) {
  struct Row {
    const char* name;
    const char* mode;
    std::optional<std::string> error;  // none: the answer is none
  };
  const Row rows[] = {
      {"professional returns the store's text", "professional", "Data is not UTF-8 encoded"},
      {"other mode answers none", "polished", std::nullopt},
  };
  ASSERT_TRUE(save_templates(store_, {{"Letter", "Dear"}}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file("kestrova.log"));
    ASSERT_TRUE(set_cleanup_mode(store_, row.mode));
    keychain_.put(product::identifier, "active_template", "Letter\xFF");
    auto body = active_template_body(store_);
    if (row.error) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), *row.error);
    } else {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, std::nullopt);
    }
    EXPECT_EQ(log_messages(), std::vector<std::string>{}) << "nothing is logged";
  }
}

// ---- Snippet commands ----

TEST_F(UserDataTest, SaveSnippetRefusesBlankTriggerOrExpansion) {
  struct Row {
    const char* name;
    const char* trigger;
    const char* expansion;
    const char* error;
  };
  const Row rows[] = {
      {"empty trigger", "", "x", "Snippet trigger is empty."},
      {"blank trigger and expansion", "\t", "", "Snippet trigger is empty."},
      {"blank expansion", "sig", " \n", "Snippet expansion is empty."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(save_snippet(store_, row.trigger, row.expansion).error(), row.error);
  }
  EXPECT_EQ(delete_snippet(store_, " ").error(), "Snippet trigger is empty.");
  EXPECT_FALSE(std::filesystem::exists(file("snippets.json")));
}

TEST_F(UserDataTest, SaveSnippetMatchesTrimmedLowercaseTriggers) {
  struct Row {
    const char* name;
    const char* trigger;
    std::vector<Snippet> expected;
  };
  const std::vector<Row> rows = {
      {"new trigger appended",
       "address",
       {{"a", "1"}, {" My Sig ", "2"}, {"c", "3"}, {"address", "new"}}},
      {"same after trim and lowercase, in place",
       "  my SIG",
       {{"a", "1"}, {"my SIG", "new"}, {"c", "3"}}},
      {"inner spaces still count",
       "my  sig",
       {{"a", "1"}, {" My Sig ", "2"}, {"c", "3"}, {"my  sig", "new"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A hand-edited file may hold an untrimmed trigger; it is trimmed for the comparison.
    ASSERT_TRUE(save_snippets(store_, {{"a", "1"}, {" My Sig ", "2"}, {"c", "3"}}));
    ASSERT_TRUE(save_snippet(store_, row.trigger, " new "));
    EXPECT_EQ(load_snippets(store_).value(), row.expected);
  }
}

TEST_F(UserDataTest, DeleteSnippet) {
  ASSERT_TRUE(save_snippets(store_, {{"Sig", "1"}, {"x", "2"}, {" sig ", "3"}}));
  ASSERT_TRUE(delete_snippet(store_, "SIG "));
  EXPECT_EQ(load_snippets(store_).value(), (std::vector<Snippet>{{"x", "2"}}));

  write_file("snippets.json", R"([["x","2"]])");
  ASSERT_TRUE(delete_snippet(store_, "absent"));
  EXPECT_EQ(file_text("snippets.json"),
            "[\n  {\n    \"trigger\": \"x\",\n    \"expansion\": \"2\"\n  }\n]");
}

// ---- Damaged files are never overwritten ----

TEST_F(UserDataTest, EditsNeverOverwriteADamagedFile) {
  struct Row {
    const char* name;
    const char* file_name;
    const char* noun;
    std::function<Status(const Store&)> edit;
  };
  const std::vector<Row> rows = {
      {"save_template", "templates.json", "templates",
       [](const Store& s) { return save_template(s, "a", "b"); }},
      {"delete_template", "templates.json", "templates",
       [](const Store& s) { return delete_template(s, "a"); }},
      {"copy_template", "templates.json", "templates",
       [](const Store& s) { return copy_template(s, "a"); }},
      {"save_snippet", "snippets.json", "snippets",
       [](const Store& s) { return save_snippet(s, "a", "b"); }},
      {"delete_snippet", "snippets.json", "snippets",
       [](const Store& s) { return delete_snippet(s, "a"); }},
      {"add_vocab_word", "vocabulary.json", "vocabulary",
       [](const Store& s) { return add_vocab_word(s, "a"); }},
      {"remove_vocab_word", "vocabulary.json", "vocabulary",
       [](const Store& s) { return remove_vocab_word(s, "a"); }},
      {"add_correction", "vocabulary.json", "vocabulary",
       [](const Store& s) { return add_correction(s, "a", "b"); }},
      {"remove_correction", "vocabulary.json", "vocabulary",
       [](const Store& s) { return remove_correction(s, "a"); }},
      {"add_vocab_words", "vocabulary.json", "vocabulary",
       [](const Store& s) -> Status {
         auto imported = add_vocab_words(s, "a, b");
         if (!imported) return fail(imported.error());
         return {};
       }},
  };
  const std::string damaged;  // zero bytes: a file that exists but holds nothing
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(row.file_name, damaged);
    auto edited = row.edit(store_);
    ASSERT_FALSE(edited);
    EXPECT_EQ(
        edited.error(),
        fmt::format("Could not read {}: EOF while parsing a value at line 1 column 0", row.noun));
    EXPECT_EQ(file_text(row.file_name), damaged);
  }
}

}  // namespace
}  // namespace kestrova::store
