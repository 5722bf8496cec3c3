#include "store/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "store/settings_fixture.hpp"

namespace kestrova::store {
namespace {

namespace fs = std::filesystem;
using settings_testing::read_bytes;
using settings_testing::write_bytes;
using std::chrono::seconds;
using std::chrono::system_clock;

class SmallSettingsTest : public settings_testing::SettingsTest {};

// --- cleanup mode --------------------------------------------------------------------------

TEST_F(SmallSettingsTest, SetCleanupModeStoresTheCanonicalWord) {
  struct Case {
    const char* input;
    std::optional<std::string> stored;  // none = refused
  };
  const Case cases[] = {
      {" Polished ", "polished"},  {"PROFESSIONAL", "professional"},
      {"exact", "exact"},          {"\tExAcT\n", "exact"},
      {"", std::nullopt},          {"   ", std::nullopt},
      {"fancy", std::nullopt},     {"polished.", std::nullopt},
      {"pol ished", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    keychain_.lose(product::identifier, "cleanup_mode");
    auto saved = set_cleanup_mode(store_, c.input);
    if (c.stored) {
      ASSERT_TRUE(saved) << saved.error();
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), "Cleanup mode must be exact, polished, or professional.");
    }
    EXPECT_EQ(item("cleanup_mode"), c.stored);
  }
}

TEST_F(SmallSettingsTest, SetCleanupModeStoreFailureIsOneSentence) {
  keychain_.refuse_writes(true);
  auto saved = set_cleanup_mode(store_, "polished");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save the cleanup mode.");
}

TEST_F(SmallSettingsTest, ActiveCleanupModeReadingRule) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, "exact"},
      {"capitals", "PROFESSIONAL", "professional"},
      {"padded", " polished\t", "polished"},
      {"mixed case", "Polished", "polished"},
      {"unknown word", "fancy", "exact"},
      {"stored exact", "exact", "exact"},
      {"blank value", "  ", "exact"},
      {"non-ASCII letter is not folded", "profess\u0130onal", "exact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "cleanup_mode");
    if (c.stored) put_item("cleanup_mode", *c.stored);
    EXPECT_EQ(active_cleanup_mode(store_), c.expected);
  }
  put_item("cleanup_mode", "polished");
  keychain_.set_unavailable(true);
  EXPECT_EQ(active_cleanup_mode(store_), "exact") << "store error";
}

// --- dictation shortcut --------------------------------------------------------------------

TEST_F(SmallSettingsTest, DictationShortcutIsStoredInItsSpecForm) {
  ASSERT_TRUE(set_dictation_shortcut(store_, "Win+Alt+KeyD"));
  EXPECT_EQ(item("dictation_shortcut"), "Alt+Win+KeyD");
  EXPECT_EQ(stored_dictation_shortcut(store_), "Alt+Win+KeyD");

  // A spec that is no chord is refused and the stored one stays.
  auto refused = set_dictation_shortcut(store_, "Ctrl+Shift");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "A dictation shortcut needs one key besides Ctrl, Alt, Shift and Win.");
  EXPECT_EQ(item("dictation_shortcut"), "Alt+Win+KeyD");

  keychain_.refuse_writes(true);
  auto saved = set_dictation_shortcut(store_, "Ctrl+F9");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save the dictation shortcut.");
}

TEST_F(SmallSettingsTest, StoredDictationShortcutReadingRule) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, "Ctrl+Win+Space"},
      {"stored chord", "Ctrl+Alt+F5", "Ctrl+Alt+F5"},
      {"padded, other order", " Shift+Ctrl+KeyK\n", "Ctrl+Shift+KeyK"},
      {"modifiers only", "Ctrl+Win", "Ctrl+Win+Space"},
      {"unknown key", "Ctrl+Banana", "Ctrl+Win+Space"},
      {"blank", "  ", "Ctrl+Win+Space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "dictation_shortcut");
    if (c.stored) put_item("dictation_shortcut", *c.stored);
    EXPECT_EQ(stored_dictation_shortcut(store_), c.expected);
  }
  put_item("dictation_shortcut", "Ctrl+F5");
  keychain_.set_unavailable(true);
  EXPECT_EQ(stored_dictation_shortcut(store_), "Ctrl+Win+Space") << "store error";
}

// --- result display ------------------------------------------------------------------------

TEST_F(SmallSettingsTest, SetResultDisplayStoresOnOrOff) {
  ASSERT_TRUE(set_result_display(store_, false));
  EXPECT_EQ(item("show_latest_result"), "off");
  ASSERT_TRUE(set_result_display(store_, true));
  EXPECT_EQ(item("show_latest_result"), "on");

  keychain_.refuse_writes(true);
  auto saved = set_result_display(store_, false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save the result display setting.");
}

TEST_F(SmallSettingsTest, LatestResultDisplayReadingRule) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool expected;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, true},
      {"off", "off", false},
      {"off in capitals with spaces", "  OFF ", false},
      {"on", "on", true},
      {"other word", "no", true},
      {"almost off", "of", true},
      {"off with more", "offline", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "show_latest_result");
    if (c.stored) put_item("show_latest_result", *c.stored);
    EXPECT_EQ(latest_result_display_on(store_), c.expected);
  }
  put_item("show_latest_result", "off");
  keychain_.set_unavailable(true);
  EXPECT_TRUE(latest_result_display_on(store_)) << "store error";
}

// --- provider ------------------------------------------------------------------------------

TEST(ProviderTest, IdsNamesAndOther) {
  const Provider openai = Provider::OpenAI;
  const Provider groq = Provider::Groq;
  EXPECT_EQ(openai.id(), "openai");
  EXPECT_EQ(openai.display_name(), "OpenAI");
  EXPECT_EQ(groq.id(), "groq");
  EXPECT_EQ(groq.display_name(), "Groq");
  EXPECT_EQ(openai.other(), groq);
  EXPECT_EQ(groq.other(), openai);
}

TEST(ProviderTest, FromIdRule) {
  struct Case {
    const char* id;
    Provider expected;
  };
  const Case cases[] = {
      {"groq", Provider::Groq},     {"GROQ", Provider::Groq},    {" Groq\t", Provider::Groq},
      {"openai", Provider::OpenAI}, {"", Provider::OpenAI},      {"grok", Provider::OpenAI},
      {"groq!", Provider::OpenAI},  {"g roq", Provider::OpenAI}, {"anthropic", Provider::OpenAI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Provider::from_id(c.id), c.expected);
  }
}

TEST_F(SmallSettingsTest, ActiveProviderReadingRule) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    Provider expected;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, Provider::Groq},
      {"Groq with a capital", "Groq", Provider::Groq},
      {"openai and a space", "openai ", Provider::OpenAI},
      {"unknown value", "anthropic", Provider::OpenAI},
      {"blank value counts as none", "  ", Provider::Groq},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "active_provider");
    if (c.stored) put_item("active_provider", *c.stored);
    EXPECT_EQ(active_provider(store_), c.expected);
  }
  put_item("active_provider", "openai");
  keychain_.set_unavailable(true);
  EXPECT_EQ(active_provider(store_), Provider::Groq) << "store error";
}

// --- diagnostic log ------------------------------------------------------------------------

system_clock::time_point at(std::chrono::milliseconds since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

TEST_F(SmallSettingsTest, LogLineFormat) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds clock;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {"whole seconds", milliseconds(1'700'000'000'000), "hello", "[1700000000] hello\n"},
      {"fraction dropped", milliseconds(1'999), "tick", "[1] tick\n"},
      {"at the epoch", milliseconds(0), "start", "[0] start\n"},
      {"before the epoch", milliseconds(-86'400'000), "old", "[0] old\n"},
      {"just before the epoch", milliseconds(-1), "old", "[0] old\n"},
      {"message as given", milliseconds(5'000), "two\nlines \"q\"", "[5] two\nlines \"q\"\n"},
      {"empty message", milliseconds(7'000), "", "[7] \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_path());
    debug_log(store_, c.message, at(c.clock));
    EXPECT_EQ(log_text(), c.line);
  }
}

TEST_F(SmallSettingsTest, LogAppendsAndCreatesTheFolder) {
  ASSERT_FALSE(std::filesystem::exists(data_));
  debug_log(store_, "first", at(std::chrono::seconds(10)));
  debug_log(store_, "second", at(std::chrono::seconds(11)));
  EXPECT_EQ(log_text(), "[10] first\n[11] second\n");
}

TEST_F(SmallSettingsTest, NewLogFileIsReadableByAllLessTheMask) {
  const mode_t previous = ::umask(027);
  debug_log(store_, "mask", at(std::chrono::seconds(1)));
  ::umask(previous);
  EXPECT_EQ(std::filesystem::status(log_path()).permissions(), std::filesystem::perms(0640));
}

TEST_F(SmallSettingsTest, LogWithoutDataFolderWritesNothing) {
  Store homeless(Store::Options{keychain_, clipboard_, std::nullopt, machine_id_file_});
  debug_log(homeless, "nowhere");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "only the machine identifier file";
}

TEST_F(SmallSettingsTest, LogThatCannotBeOpenedIsSilentlySkipped) {
  std::filesystem::create_directories(log_path());  // a folder where the file should be
  debug_log(store_, "blocked");
  EXPECT_TRUE(std::filesystem::is_directory(log_path()));
}

// A log of exactly `bytes` bytes in `count` lines ending in a newline; lines[i] starts with i.
std::vector<std::string> make_lines(std::size_t bytes, std::size_t count) {
  std::vector<std::string> lines;
  const std::size_t per_line = bytes / count;  // newline included
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i) + " ";
    std::size_t length = per_line - 1 + (i + 1 == count ? bytes % count : 0);
    line.resize(length, 'x');
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from,
                   std::string_view ending = "\n") {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    out += lines[i];
    out += ending;
  }
  return out;
}

// A link planted where the log goes: the log is then not written at all (like a folder or a
// FIFO there), the file it points at is neither written, created nor copied by a trim, and the
// link stays as it is.
TEST_F(SmallSettingsTest, ALinkInTheLogsPlaceIsNotFollowed) {
  struct Row {
    const char* name;
    std::optional<std::string> target;  // none: the link dangles
  };
  const std::vector<Row> rows = {
      {"a link to a short file", "the user's own\n"},
      {"a link to a file long enough to trim", joined(make_lines(600'000, 2'500), 0)},
      {"a dangling link", std::nullopt},
  };
  const fs::path target = temp_.path() / "elsewhere" / "target";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(target.parent_path());
    fs::create_directories(target.parent_path());
    if (row.target) write_bytes(target, *row.target);
    fs::create_directories(data_);
    fs::remove(log_path());
    fs::create_symlink(target, log_path());

    debug_log(store_, "planted", at(seconds(1)));

    EXPECT_TRUE(fs::is_symlink(log_path())) << "the link was replaced";
    // Compared whole, shown short: the long target is 600,000 bytes.
    EXPECT_TRUE(read_bytes(target) == row.target) << "the target was changed or created";
  }
}

TEST_F(SmallSettingsTest, TrimThresholds) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t lines;
    bool trimmed;
  };
  const Case cases[] = {
      {"600,000 bytes, 1,500 lines", 600'000, 1'500, false},
      {"600,000 bytes, 2,500 lines", 600'000, 2'500, true},
      {"400,000 bytes, 10,000 lines", 400'000, 10'000, false},
      {"524,288 bytes exactly, 2,500 lines", 524'288, 2'500, false},
      {"524,289 bytes, 2,001 lines", 524'289, 2'001, true},
      {"600,000 bytes, 2,000 lines exactly", 600'000, 2'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = make_lines(c.bytes, c.lines);
    const std::string original = joined(lines, 0);
    ASSERT_EQ(original.size(), c.bytes);
    write_bytes(log_path(), original);

    trim_log(log_path());

    const std::string expected = c.trimmed ? joined(lines, lines.size() - 2'000) : original;
    EXPECT_EQ(read_bytes(log_path()), expected);
  }
}

TEST_F(SmallSettingsTest, TrimSplitsLinesAtNewlinesOnly) {
  // CRLF endings lose their carriage return; a lone carriage return stays inside its line; a
  // missing final newline is added.
  auto lines = make_lines(600'000, 2'500);
  lines[2'499] = "last\rline";
  std::string content = joined(lines, 0, "\r\n");
  content.resize(content.size() - 2);  // no final line ending
  write_bytes(log_path(), content);

  trim_log(log_path());

  EXPECT_EQ(read_bytes(log_path()), joined(lines, 500));
}

TEST_F(SmallSettingsTest, TrimLeavesExactly2000LinesAsTheyAre) {
  // Rewriting would be visible: the CRLF endings would become LF and a final newline appear.
  const auto lines = make_lines(600'000, 2'000);
  std::string content = joined(lines, 0, "\r\n");
  content.pop_back();
  write_bytes(log_path(), content);
  trim_log(log_path());
  EXPECT_EQ(read_bytes(log_path()), content);
}

TEST_F(SmallSettingsTest, TrimNeverTouchesALogThatIsNotUtf8) {
  auto lines = make_lines(600'000, 2'500);
  lines[10] = "bad \xff byte";
  const std::string original = joined(lines, 0);
  write_bytes(log_path(), original);
  trim_log(log_path());
  EXPECT_EQ(read_bytes(log_path()), original);
}

TEST_F(SmallSettingsTest, TrimOfAMissingFileCreatesNothing) {
  trim_log(log_path());
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(SmallSettingsTest, LogWriteTrimsTheFile) {
  const auto lines = make_lines(600'000, 2'500);
  write_bytes(log_path(), joined(lines, 0));
  debug_log(store_, "newest", at(std::chrono::seconds(42)));
  const auto after = log_lines();
  ASSERT_EQ(after.size(), 2'000u);
  EXPECT_EQ(after.back(), "[42] newest");
  EXPECT_EQ(after.front(), lines[501]);  // 2,501 lines, the first 501 dropped
}

}  // namespace
}  // namespace kestrova::store
