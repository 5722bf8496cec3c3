#include "backup/settings_bundle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backup_fixture.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "store/api_keys.hpp"
#include "store/templates.hpp"

namespace kestrova::backup {
namespace {

using namespace std::chrono_literals;
using testing::BackupTest;
using testing::Correction;
using testing::Snippet;
using testing::Template;
using testing::Vocabulary;

namespace fs = std::filesystem;

constexpr std::string_view not_a_bundle = "This is not an Kestrova settings file.";
constexpr std::string_view newer =
    "This settings file was made by a newer Kestrova. Update this app, then import again.";
constexpr std::string_view nothing_imported =
    "Imported 0 templates, 0 snippets, 0 vocabulary words, 0 corrections.";

std::chrono::system_clock::time_point utc(std::chrono::year_month_day day,
                                          std::chrono::seconds time_of_day = 0s) {
  return std::chrono::sys_days(day) + time_of_day;
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct AnswerCase {
  const char* name;
  std::string content;
  std::string_view answer;  // the success summary or the refusal
};

class SettingsBundle : public BackupTest {
 protected:
  void SetUp() override { reset_data(); }

  void reset_data() {
    set_templates({{"Discharge Summary", "Diagnosis:"}});
    ASSERT_TRUE(store::save_snippets(store_, {{"sign off", "Kind regards"}}));
    ASSERT_TRUE(store::save_vocabulary(store_, {{"Kestrova"}, {{"kestrel", "Kestrova"}}}));
  }

  // One stored template whose file, written again, is exactly at the read limit (it is stored in
  // the shorter array form): anything more takes it past.
  void store_template_at_the_read_limit() const {
    const std::size_t frame = json::to_pretty(std::vector<Template>{{"Big", ""}}).size();
    std::string stored = R"([["Big", ")";
    stored.reserve(files::max_read_size);
    stored.append(files::max_read_size - frame, 'x');
    stored += R"("]])";
    write_file("templates.json", stored);
  }
};

TEST_F(SettingsBundle, ImportAnswersEachBundleShapeWithItsSentenceAndRefusalsWriteNothing) {
  const std::string big_body(50u * 1024u * 1024u, 'a');
  const std::vector<AnswerCase> rows = {
      {"version 1 only", R"({"kestrova_settings_version": 1})", nothing_imported},
      {"version 0", R"({"kestrova_settings_version": 0})", newer},
      {"version 2", R"({"kestrova_settings_version": 2})", newer},
      {"largest u32", R"({"kestrova_settings_version": 4294967295})", newer},
      {"version as text", R"({"kestrova_settings_version": "1"})", not_a_bundle},
      {"negative version", R"({"kestrova_settings_version": -1})", not_a_bundle},
      {"version past u32", R"({"kestrova_settings_version": 4294967296})", not_a_bundle},
      {"version 2^64", R"({"kestrova_settings_version": 18446744073709551616})", not_a_bundle},
      {"fractional version", R"({"kestrova_settings_version": 1.0})", not_a_bundle},
      {"missing version", R"({"templates": []})", not_a_bundle},
      {"version given twice", R"({"kestrova_settings_version": 1, "kestrova_settings_version": 1})",
       not_a_bundle},
      {"extra keys ignored",
       R"({"kestrova_settings_version": 1, "theme": {"dark": [1, 2]}, "show_latest_result": "off"})",
       nothing_imported},
      {"trailing text", R"({"kestrova_settings_version": 1} x)", not_a_bundle},
      {"two documents", R"({"kestrova_settings_version": 1}{"kestrova_settings_version": 1})",
       not_a_bundle},
      {"trailing white space", "{\"kestrova_settings_version\": 1}\n\t ", nothing_imported},
      {"null templates", R"({"kestrova_settings_version": 1, "templates": null})", not_a_bundle},
      {"snippets as an object", R"({"kestrova_settings_version": 1, "snippets": {}})",
       not_a_bundle},
      {"vocabulary without corrections",
       R"({"kestrova_settings_version": 1, "vocabulary": {"words": []}})", not_a_bundle},
      {"template without body", R"({"kestrova_settings_version": 1, "templates": [{"name": "A"}]})",
       not_a_bundle},
      {"cleanup mode as a number", R"({"kestrova_settings_version": 1, "cleanup_mode": 3})",
       not_a_bundle},
      {"null preferences",
       R"({"kestrova_settings_version": 1, "cleanup_mode": null, "provider": null,
           "groq_engine": null, "active_template": null})",
       nothing_imported},
      {"array form, version only", "[1]", nothing_imported},
      {"array form with templates", R"([1, [["Plan", "Rest"]]])",
       "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections."},
      {"array form of newer version", "[2]", newer},
      {"empty array form", "[]", not_a_bundle},
      {"array form too long", R"([1, [], [], {"words": [], "corrections": []}, null, null, null,
                                  null, null])",
       not_a_bundle},
      {"not JSON", "Kestrova settings", not_a_bundle},
      {"empty text", "", not_a_bundle},
      {"only an opening brace", "{", not_a_bundle},
      {"invalid UTF-8", "{\"kestrova_settings_version\": 1, \"x\": \"\xff\xfe\"}", not_a_bundle},
      {"deeply nested arrays",
       R"({"kestrova_settings_version": 1, "deep": )" + nested_arrays(100000) + "}", not_a_bundle},
      {"a 50 MB bundle imports like any other: whatever can be exported can be imported",
       R"({"kestrova_settings_version": 1, "templates": [{"name": "Big", "body": ")" + big_body +
           R"("}]})",
       "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections."},
  };
  for (const AnswerCase& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = data_files();
    auto answer = import_settings(services_, row.content);
    if (row.answer.starts_with("Imported")) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, row.answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), row.answer);
      EXPECT_EQ(data_files(), before) << "a refused bundle writes nothing";
    }
  }
}

struct MergeCase {
  const char* name;
  const char* bundle;
  std::vector<Template> templates;
  std::vector<Snippet> snippets;
  Vocabulary vocabulary;
  const char* answer;
};

TEST_F(SettingsBundle, ImportMergesByNameIgnoringCaseAndCountsWhatItTook) {
  const std::vector<MergeCase> rows = {
      {"a template differing in case replaces the body and keeps the stored name",
       R"({"kestrova_settings_version": 1,
           "templates": [{"name": " discharge SUMMARY ", "body": " New body "}]})",
       {{"Discharge Summary", "New body"}},
       {{"sign off", "Kind regards"}},
       {{"Kestrova"}, {{"kestrel", "Kestrova"}}},
       "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections."},
      {"blank names and bodies are skipped and not counted",
       R"({"kestrova_settings_version": 1,
           "templates": [{"name": "Plan", "body": " \n\t "}, {"name": "  ", "body": "x"}],
           "snippets": [{"trigger": "", "expansion": "x"}, {"trigger": "bye", "expansion": " "}],
           "vocabulary": {"words": ["  ", ""], "corrections": [{"from": " ", "to": "y"}]}})",
       {{"Discharge Summary", "Diagnosis:"}},
       {{"sign off", "Kind regards"}},
       {{"Kestrova"}, {{"kestrel", "Kestrova"}}},
       "Imported 0 templates, 0 snippets, 0 vocabulary words, 0 corrections."},
      {"a name repeated in another case is counted twice and the second body wins",
       R"({"kestrova_settings_version": 1,
           "templates": [{"name": "Notes", "body": "first"}, {"name": "NOTES", "body": "second"}]})",
       {{"Discharge Summary", "Diagnosis:"}, {"Notes", "second"}},
       {{"sign off", "Kind regards"}},
       {{"Kestrova"}, {{"kestrel", "Kestrova"}}},
       "Imported 2 templates, 0 snippets, 0 vocabulary words, 0 corrections."},
      {"snippets match on the trimmed lower-case trigger and new ones are appended trimmed",
       R"({"kestrova_settings_version": 1,
           "snippets": [{"trigger": "SIGN OFF", "expansion": "Cheers"},
                        {"trigger": " my address ", "expansion": " 1 Main St "}]})",
       {{"Discharge Summary", "Diagnosis:"}},
       {{"sign off", "Cheers"}, {"my address", "1 Main St"}},
       {{"Kestrova"}, {{"kestrel", "Kestrova"}}},
       "Imported 0 templates, 2 snippets, 0 vocabulary words, 0 corrections."},
      {"words are all counted, duplicates included, and added once",
       R"({"kestrova_settings_version": 1,
           "vocabulary": {"words": ["Ibuprofen", "IBUPROFEN", "kestrova", " Σίσυφος "],
                          "corrections": []}})",
       {{"Discharge Summary", "Diagnosis:"}},
       {{"sign off", "Kind regards"}},
       {{"Kestrova", "Ibuprofen", "Σίσυφος"}, {{"kestrel", "Kestrova"}}},
       "Imported 0 templates, 0 snippets, 4 vocabulary words, 0 corrections."},
      {"a correction matching a stored source changes its target only",
       R"({"kestrova_settings_version": 1,
           "vocabulary": {"words": [],
                          "corrections": [{"from": "KESTREL", "to": "Kestrova app"},
                                          {"from": "teh", "to": "the"}]}})",
       {{"Discharge Summary", "Diagnosis:"}},
       {{"sign off", "Kind regards"}},
       {{"Kestrova"}, {{"kestrel", "Kestrova app"}, {"teh", "the"}}},
       "Imported 0 templates, 0 snippets, 0 vocabulary words, 2 corrections."},
      {"one of each",
       R"({"kestrova_settings_version": 1, "templates": [["Plan", "Rest"]],
           "snippets": [["brb", "Be right back"]],
           "vocabulary": [["Ozempic", "Wegovy", "Mounjaro"], [["ozempik", "Ozempic"]]]})",
       {{"Discharge Summary", "Diagnosis:"}, {"Plan", "Rest"}},
       {{"sign off", "Kind regards"}, {"brb", "Be right back"}},
       {{"Kestrova", "Ozempic", "Wegovy", "Mounjaro"},
        {{"kestrel", "Kestrova"}, {"ozempik", "Ozempic"}}},
       "Imported 1 templates, 1 snippets, 3 vocabulary words, 1 corrections."},
  };
  for (const MergeCase& row : rows) {
    SCOPED_TRACE(row.name);
    reset_data();
    auto answer = import_settings(services_, row.bundle);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, row.answer);
    EXPECT_EQ(templates(), row.templates);
    EXPECT_EQ(snippets(), row.snippets);
    EXPECT_EQ(vocabulary(), row.vocabulary);
  }
}

struct PreferenceCase {
  const char* name;
  const char* members;  // after the version
  const char* account;
  std::optional<std::string> stored;
};

TEST_F(SettingsBundle, ImportTakesOnlyValidPreferences) {
  const std::vector<PreferenceCase> rows = {
      {"cleanup mode trimmed and lowered", R"("cleanup_mode": "  Polished ")", "cleanup_mode",
       "polished"},
      {"unknown cleanup mode", R"("cleanup_mode": "loud")", "cleanup_mode", "exact"},
      {"null cleanup mode", R"("cleanup_mode": null)", "cleanup_mode", "exact"},
      {"provider", R"("provider": "GROQ")", "active_provider", "groq"},
      {"unknown provider", R"("provider": "elsewhere")", "active_provider", "openai"},
      {"fastest engine", R"("groq_engine": " Fastest")", "groq_stt_mode", "fastest"},
      {"unknown engine", R"("groq_engine": "quick")", "groq_stt_mode", "accurate"},
      {"active template naming none", R"("active_template": "Missing")", "active_template",
       "Discharge Summary"},
      {"active template blank", R"("active_template": "   ")", "active_template",
       "Discharge Summary"},
      {"active template imported by the same bundle, spelled as in the bundle",
       R"("templates": [{"name": "Plan", "body": "Rest"}], "active_template": " PLAN ")",
       "active_template", "PLAN"},
      {"API keys are never imported", R"("openai_api_key": "sk-imported-0000000000")",
       "openai_api_key", "sk-stored-1111111111"},
      {"the result display is never imported", R"("show_latest_result": "off")",
       "show_latest_result", "on"},
  };
  for (const PreferenceCase& row : rows) {
    SCOPED_TRACE(row.name);
    set_key("cleanup_mode", "exact");
    set_key("active_provider", "openai");
    set_key("groq_stt_mode", "accurate");
    set_key("active_template", "Discharge Summary");
    set_key("openai_api_key", "sk-stored-1111111111");
    set_key("show_latest_result", "on");
    auto answer = import_settings(
        services_, fmt::format(R"({{"kestrova_settings_version": 1, {}}})", row.members));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(key(row.account), row.stored);
  }
}

TEST_F(SettingsBundle, PreferencesThatCannotBeSavedDoNotFailTheImport) {
  keychain_.refuse_writes(true);
  auto answer =
      import_settings(services_, R"({"kestrova_settings_version": 1, "cleanup_mode": "polished",
                "templates": [["Plan", "Rest"]]})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections.");
  EXPECT_EQ(templates().back(), (Template{"Plan", "Rest"}));
}

TEST_F(SettingsBundle, AnImportStoppedPartWayKeepsWhatWasSavedBeforeTheFailure) {
  // The snippets file cannot be read, so the import stops after the templates were saved and
  // before the vocabulary and the preferences.
  write_file("snippets.json", "not json");
  auto answer = import_settings(services_,
                                R"({"kestrova_settings_version": 1, "templates": [["Plan", "Rest"]],
                "vocabulary": {"words": ["Ozempic"], "corrections": []},
                "cleanup_mode": "polished"})");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not read snippets: ")) << answer.error();
  EXPECT_EQ(templates().back(), (Template{"Plan", "Rest"}));
  EXPECT_EQ(test_support::read_bytes(file("snippets.json")), "not json");
  EXPECT_EQ(vocabulary().words, std::vector<std::string>{"Kestrova"});
  EXPECT_EQ(key("cleanup_mode"), std::nullopt);
}

// The templates are the first file an import saves: refused there, nothing is written at all.
TEST_F(SettingsBundle, AnImportWhoseTemplatesFileWouldPassTheReadLimitStopsAtThatSave) {
  store_template_at_the_read_limit();
  const fs::path templates_file = file("templates.json");
  const auto stored_size = fs::file_size(templates_file);
  const auto stored_time = fs::last_write_time(templates_file);
  const auto snippets_before = test_support::read_bytes(file("snippets.json"));
  const auto vocabulary_before = test_support::read_bytes(file("vocabulary.json"));

  auto answer = import_settings(services_,
                                R"({"kestrova_settings_version": 1, "templates": [["Plan", "Rest"]],
                "snippets": [["sig", "Best"]],
                "vocabulary": {"words": ["Ozempic"], "corrections": []},
                "cleanup_mode": "polished"})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not save templates: the file would be larger than 256 MiB");
  EXPECT_EQ(fs::file_size(templates_file), stored_size);
  EXPECT_EQ(fs::last_write_time(templates_file), stored_time);
  EXPECT_EQ(test_support::read_bytes(file("snippets.json")), snippets_before);
  EXPECT_EQ(test_support::read_bytes(file("vocabulary.json")), vocabulary_before);
  EXPECT_EQ(key("cleanup_mode"), std::nullopt);
}

TEST_F(SettingsBundle, TheBundleIsWrittenInItsExactLayoutWithoutKeysOrResultDisplay) {
  set_key("openai_api_key", "sk-proj-abcdefghijklmnop");
  set_key("groq_api_key", "gsk_abcdefghijklmnop");
  set_key("show_latest_result", "off");
  auto bundle = settings_bundle_json(services_);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(*bundle, R"({
  "kestrova_settings_version": 1,
  "templates": [
    {
      "name": "Discharge Summary",
      "body": "Diagnosis:"
    }
  ],
  "snippets": [
    {
      "trigger": "sign off",
      "expansion": "Kind regards"
    }
  ],
  "vocabulary": {
    "words": [
      "Kestrova"
    ],
    "corrections": [
      {
        "from": "kestrel",
        "to": "Kestrova"
      }
    ]
  },
  "cleanup_mode": null,
  "provider": "groq",
  "groq_engine": "accurate",
  "active_template": null
})");
}

TEST_F(SettingsBundle, ThePreferencesAreWrittenAsStored) {
  set_key("cleanup_mode", " Professional ");
  set_key("active_provider", "openai");
  set_key("groq_stt_mode", "FASTEST");
  set_key("active_template", "  Discharge Summary ");
  auto bundle = settings_bundle_json(services_);
  ASSERT_TRUE(bundle) << bundle.error();
  auto read = read_settings_bundle(*bundle);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->cleanup_mode, " Professional ");
  EXPECT_EQ(read->provider, "openai");
  EXPECT_EQ(read->groq_engine, "fastest");
  EXPECT_EQ(read->active_template, "Discharge Summary");
}

TEST_F(SettingsBundle, AnExportReadBackImportsEverythingAgain) {
  auto bundle = settings_bundle_json(services_);
  ASSERT_TRUE(bundle) << bundle.error();
  auto answer = import_settings(services_, *bundle);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Imported 1 templates, 1 snippets, 1 vocabulary words, 1 corrections.");
  EXPECT_EQ(settings_bundle_json(services_), bundle);
}

TEST(ExportFileName, IsTheUtcDateOrExportBefore1970) {
  using namespace std::chrono;
  const std::vector<std::pair<system_clock::time_point, std::string>> rows = {
      {utc(2026y / December / 14, 23h + 59min + 59s), "Kestrova-Settings-2026-12-14.json"},
      {utc(1970y / January / 1), "Kestrova-Settings-1970-01-01.json"},
      {utc(2024y / February / 29, 12h), "Kestrova-Settings-2024-02-29.json"},
      {utc(2100y / March / 1), "Kestrova-Settings-2100-03-01.json"},
      {utc(1969y / December / 31, 23h + 59min + 59s), "Kestrova-Settings-export.json"},
  };
  for (const auto& [now, name] : rows) EXPECT_EQ(export_file_name(now), name);
}

TEST_F(SettingsBundle, ASecondExportOnTheSameDayReplacesTheFirst) {
  using namespace std::chrono;
  fs::create_directories(downloads_);
  auto first = export_settings(services_, desktop_, utc(2026y / December / 14, 8h));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (downloads_ / "Kestrova-Settings-2026-12-14.json").string());
  EXPECT_EQ(test_support::read_bytes(*first), settings_bundle_json(services_).value());

  set_templates({{"Plan", "Rest"}});
  auto second = export_settings(services_, desktop_, utc(2026y / December / 14, 22h));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(test_support::read_bytes(*second), settings_bundle_json(services_).value());
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads_), fs::directory_iterator()), 1)
      << "no temporary file is left beside the export";
}

// The bundle holds the user's templates and snippets: whoever else uses the machine never reads
// it, whether the export is new or replaces one that was readable by all.
TEST_F(SettingsBundle, TheExportedFileIsTheUsersAlone) {
  using namespace std::chrono;
  const struct {
    const char* name;
    std::optional<fs::perms> earlier_export;
  } rows[] = {
      {"new file", std::nullopt},
      {"replacing a file readable by all", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read},
  };
  fs::create_directories(downloads_);
  const fs::path file = downloads_ / "Kestrova-Settings-2026-12-15.json";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.earlier_export) {
      test_support::write_bytes(file, "{}");
      fs::permissions(file, *row.earlier_export);
    }
    auto exported = export_settings(services_, desktop_, utc(2026y / December / 15, 9h));
    ASSERT_TRUE(exported) << exported.error();
    ASSERT_EQ(*exported, file.string());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(SettingsBundle, ExportFailuresNameTheirCause) {
  desktop_.fail_downloads("no XDG Downloads folder");
  auto no_folder = export_settings(services_, desktop_);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Could not locate the Downloads folder: no XDG Downloads folder");

  desktop_.fail_downloads(std::nullopt);
  auto missing = export_settings(services_, desktop_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not save the settings file: ")) << missing.error();
  EXPECT_FALSE(fs::exists(downloads_)) << "the folder itself is not made";

  fs::create_directories(downloads_.parent_path());
  test_support::write_bytes(downloads_, "not a folder");
  auto blocked = export_settings(services_, desktop_);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Could not save the settings file: ")) << blocked.error();
  EXPECT_EQ(test_support::read_bytes(downloads_), "not a folder");
}

// A bundle the import could not read back is not exported; the earlier export stays.
TEST_F(SettingsBundle, AnExportPastTheReadLimitIsNotWritten) {
  using namespace std::chrono;
  store_template_at_the_read_limit();
  fs::create_directories(downloads_);
  const fs::path earlier = downloads_ / export_file_name(utc(2026y / December / 14));
  test_support::write_bytes(earlier, "{}");

  auto exported = export_settings(services_, desktop_, utc(2026y / December / 14, 9h));
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(),
            "Could not save the settings file: the file would be larger than 256 MiB");
  EXPECT_EQ(test_support::read_bytes(earlier), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads_), fs::directory_iterator()), 1);
}

struct ClipboardCase {
  const char* name;
  std::function<void(platform::fake::FakeClipboard&)> prepare;
  std::string answer;
};

TEST_F(SettingsBundle, CopyPutsTheBundleOnTheClipboardOrNamesTheFailure) {
  using platform::fake::FakeClipboard;
  const std::vector<ClipboardCase> rows = {
      {"copied", [](FakeClipboard&) {},
       "Settings copied. Paste them into an email or message to yourself, then press \"Paste "
       "settings\" on the other computer."},
      {"no clipboard", [](FakeClipboard& c) { c.fail_open("no display"); },
       "Could not open the clipboard: no display"},
      {"refused", [](FakeClipboard& c) { c.fail_write("owner went away"); },
       "Could not copy your settings: owner went away"},
  };
  for (const ClipboardCase& row : rows) {
    SCOPED_TRACE(row.name);
    platform::fake::FakeClipboard& clipboard = clipboard_;
    clipboard.fail_open(std::nullopt);
    clipboard.fail_write(std::nullopt);
    clipboard.put_text("before");
    row.prepare(clipboard);
    auto answer = copy_settings(services_);
    EXPECT_EQ(answer ? *answer : answer.error(), row.answer);
    EXPECT_EQ(clipboard.peek(), answer ? settings_bundle_json(services_).value() : "before");
  }
}

TEST_F(SettingsBundle, PasteImportsOnlyWhatLooksLikeABundle) {
  using platform::fake::FakeClipboard;
  const std::string nothing =
      "There is nothing copied to paste. Copy your settings on the other computer first.";
  const std::string not_settings =
      "What you copied does not look like Kestrova settings. Copy them again on the other "
      "computer.";
  const auto text = [](std::string value) {
    return [value](FakeClipboard& c) { c.put_text(value); };
  };
  const std::vector<ClipboardCase> rows = {
      {"white space before a bundle",
       text(" \n\t{\"kestrova_settings_version\": 1, \"templates\": [[\"Plan\", \"Rest\"]]}"),
       "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections."},
      {"no clipboard", [](FakeClipboard& c) { c.fail_open("no display"); },
       "Could not open the clipboard: no display"},
      {"an image", [](FakeClipboard& c) { c.put_non_text(); }, nothing},
      {"a failed read", [](FakeClipboard& c) { c.fail_read("timed out"); }, nothing},
      {"blanks only", text("  \n "), not_settings},
      {"an array bundle", text("[1]"), not_settings},
      {"a letter", text("Dear Sam"), not_settings},
      {"only a brace", text("{"), std::string(not_a_bundle)},
      {"a newer bundle", text("{\"kestrova_settings_version\": 7}"), std::string(newer)},
  };
  for (const ClipboardCase& row : rows) {
    SCOPED_TRACE(row.name);
    platform::fake::FakeClipboard& clipboard = clipboard_;
    clipboard.fail_open(std::nullopt);
    clipboard.fail_read(std::nullopt);
    row.prepare(clipboard);
    auto answer = paste_settings(services_);
    EXPECT_EQ(answer ? *answer : answer.error(), row.answer);
  }
}

class ShowSettingsFile : public BackupTest {
 protected:
  void put(std::string_view name, fs::file_time_type time) {
    test_support::write_bytes(downloads_ / name, "{}");
    fs::last_write_time(downloads_ / name, time);
  }
  // The names in the folder's listing order.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads_))
      names.push_back(entry.path().filename().string());
    return names;
  }
  std::vector<fs::path> revealed() const { return desktop_.revealed_items(); }

  const fs::file_time_type noon = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(ShowSettingsFile, RevealsTheNewestExportOnly) {
  put("Kestrova-Settings-2026-01-01.json", noon);
  put("Kestrova-Settings-2026-01-02.json", noon + 1s);
  put("Kestrova-Settings-2026-01-03.json", noon - 1s);
  put("kestrova-settings-2026-01-09.json", noon + 1h);  // lower case: not an export
  put("Kestrova-Settings-2026-01-09.txt", noon + 1h);
  put("Old-Kestrova-Settings-2026-01-09.json", noon + 1h);
  ASSERT_TRUE(show_settings_file(desktop_));
  EXPECT_EQ(revealed(), std::vector<fs::path>{downloads_ / "Kestrova-Settings-2026-01-02.json"});
}

TEST_F(ShowSettingsFile, ThePrefixAloneIsACandidateAndEqualTimesKeepTheFirstListed) {
  put("Kestrova-Settings.json", noon);
  put("Kestrova-Settings-2026-01-01.json", noon);
  put("Kestrova-Settings-export.json", noon);
  ASSERT_TRUE(show_settings_file(desktop_));
  EXPECT_EQ(revealed(), std::vector<fs::path>{downloads_ / listing().front()});
}

TEST_F(ShowSettingsFile, FailuresAreSentences) {
  const std::string first = "Export your settings first, then this will show you the file.";
  auto missing_folder = show_settings_file(desktop_);
  EXPECT_EQ(missing_folder.error(), first);

  put("notes.json", noon);
  EXPECT_EQ(show_settings_file(desktop_).error(), first);

  put("Kestrova-Settings-2026-01-01.json", noon);
  desktop_.fail_reveal("no file manager");
  EXPECT_EQ(show_settings_file(desktop_).error(), "Could not open the folder: no file manager");

  desktop_.fail_downloads("no XDG Downloads folder");
  EXPECT_EQ(show_settings_file(desktop_).error(),
            "Could not locate the Downloads folder: no XDG Downloads folder");
}

}  // namespace
}  // namespace kestrova::backup
