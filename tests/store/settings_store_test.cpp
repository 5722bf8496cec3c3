#include "store/settings_store.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "common/files.hpp"
#include "common/json.hpp"
#include "store/mirror.hpp"
#include "store/settings.hpp"
#include "store/settings_fixture.hpp"
#include "support/hostile_files.hpp"
#include "support/revealed.hpp"

namespace kestrova::store {
namespace {

using platform::fake::FakeKeychain;
using settings_testing::read_bytes;
using settings_testing::stamp_of;
using settings_testing::write_bytes;
using test_support::finishes_in_time;
using test_support::Hostile;
using test_support::plant;
using test_support::revealed;

class SettingsStoreTest : public settings_testing::SettingsTest {
 protected:
  // The mirror entry for an API key as this machine scrambles it.
  std::string scrambled(std::string_view bytes) const {
    auto keystream = mirror_keystream(store_, bytes.size());
    EXPECT_TRUE(keystream.has_value());
    return std::string(mirror_marker) +
           base64_encode(mirror_decrypt(bytes, keystream.value_or(Secret())).reveal());
  }
  std::string mirror_with(std::string_view account, std::string_view entry) const {
    return "{" + json::quote(account) + ": " + json::quote(entry) + "}";
  }
};

const std::regex restore_line(
    R"re(^\[[0-9]+\] credential store empty for "([a-z_]+)" — restored from mirror$)re");

// --- load_key ------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, LoadRestoresLostItemFromMirrorWithOneLogLine) {
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "polished"));
  keychain_.lose(product::identifier, "cleanup_mode");

  auto loaded = load_key(store_, "cleanup_mode");

  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->value_or("<none>"), "polished");
  EXPECT_EQ(item("cleanup_mode").value_or("<none>"), "polished");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, restore_line)) << lines[0];
  EXPECT_EQ(match[1], "cleanup_mode");

  // Restored: the next read is served by the keychain and logs nothing more.
  ASSERT_TRUE(load_key(store_, "cleanup_mode"));
  EXPECT_EQ(log_lines().size(), 1u);
}

struct LoadCase {
  const char* name;
  std::optional<std::string> keychain;  // the item's value; none = no item
  std::optional<std::string> mirror;    // the mirror file's content; none = no file
  std::optional<std::string> expected;
  bool restored;  // written back into the keychain with a log line
};

TEST_F(SettingsStoreTest, LoadKeyReadingRules) {
  const LoadCase cases[] = {
      {"item value returned as stored, not trimmed", " polished ", R"({"cleanup_mode": "exact"})",
       " polished ", false},
      {"missing item restored from mirror", std::nullopt, R"({"cleanup_mode": "polished"})",
       "polished", true},
      {"blank item restored from mirror", "   ", R"({"cleanup_mode": "exact"})", "exact", true},
      {"item of tabs and line breaks is blank", "\t\r\n", R"({"cleanup_mode": "exact"})", "exact",
       true},
      {"empty item restored from mirror", "", R"({"cleanup_mode": "exact"})", "exact", true},
      {"no item and no mirror file", std::nullopt, std::nullopt, std::nullopt, false},
      {"blank item and no mirror file", "  ", std::nullopt, std::nullopt, false},
      {"mirror not JSON", std::nullopt, R"({"cleanup_mode": "exact")", std::nullopt, false},
      {"mirror not an object", std::nullopt, R"(["cleanup_mode", "exact"])", std::nullopt, false},
      {"mirror with trailing garbage", std::nullopt, R"({"cleanup_mode": "exact"} x)", std::nullopt,
       false},
      {"mirror file not UTF-8", std::nullopt, "{\"cleanup_mode\": \"ex\xff\"}", std::nullopt,
       false},
      {"account not in mirror", std::nullopt, R"({"groq_stt_mode": "fastest"})", std::nullopt,
       false},
      {"mirror value a number", std::nullopt, R"({"cleanup_mode": 5})", std::nullopt, false},
      {"mirror value null", std::nullopt, R"({"cleanup_mode": null})", std::nullopt, false},
      {"mirror value blank", std::nullopt, R"({"cleanup_mode": " \t "})", std::nullopt, false},
      {"mirror value of Unicode spaces is blank", std::nullopt,
       "{\"cleanup_mode\": \"\u3000\u00a0\"}", std::nullopt, false},
      {"mirror value returned untrimmed", std::nullopt, R"({"cleanup_mode": " polished "})",
       " polished ", true},
      {"mirror string escapes decoded", std::nullopt, R"({"cleanup_mode": "pol\u0069shed"})",
       "polished", true},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "cleanup_mode");
    if (c.keychain) put_item("cleanup_mode", *c.keychain);
    std::filesystem::remove(mirror_path());
    std::filesystem::remove(log_path());
    if (c.mirror) write_mirror(*c.mirror);

    auto loaded = load_key(store_, "cleanup_mode");

    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, c.expected);
    EXPECT_EQ(item("cleanup_mode"), c.restored ? c.expected : c.keychain);
    EXPECT_EQ(log_lines().size(), c.restored ? 1u : 0u);
  }
}

struct ApiEntryCase {
  const char* name;
  std::string entry;  // the mirror's string for "groq_api_key"
  std::optional<std::string> expected;
};

TEST_F(SettingsStoreTest, ApiKeyMirrorEntries) {
  const std::string key = "gsk_0123456789abcdef";
  const std::string good = scrambled(key);
  const ApiEntryCase cases[] = {
      {"scrambled entry unscrambled", good, key},
      {"plain text without the marker", key, std::nullopt},
      {"marker in capitals", "ENC1:" + good.substr(5), std::nullopt},
      {"shorter than the marker", "enc1", std::nullopt},
      {"marker only", "enc1:", std::nullopt},
      {"not Base64", "enc1:not base64!", std::nullopt},
      {"Base64 of a wrong length", good + "A", std::nullopt},
      {"Base64 with a line break", good + "\n", std::nullopt},
      {"non-canonical padding bits", "enc1:QR==", std::nullopt},
      {"padding without its digits", "enc1:====", std::nullopt},
      {"unscrambles to bytes that are not UTF-8", scrambled("\xff\xfe\xfd"), std::nullopt},
      {"unscrambles to white space", scrambled("   "), std::nullopt},
      {"unscrambled key keeps its spaces", scrambled(" gsk_spaced "), " gsk_spaced "},
  };
  for (const ApiEntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_mirror(mirror_with("groq_api_key", c.entry));
    EXPECT_EQ(revealed(mirror_get(store_, "groq_api_key")), c.expected);
    auto loaded = load_key(store_, "groq_api_key");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, c.expected);
    keychain_.lose(product::identifier, "groq_api_key");
  }
}

TEST_F(SettingsStoreTest, ApiKeyAccountsAreRecognisedExactly) {
  // A plain account is mirrored as given, even when its name resembles a key account.
  write_mirror(R"({"Groq_api_key": "enc1:AAAA", "openai_api_key ": "plain"})");
  EXPECT_EQ(revealed(mirror_get(store_, "Groq_api_key")), "enc1:AAAA");
  EXPECT_EQ(revealed(mirror_get(store_, "openai_api_key ")), "plain");
  write_mirror(R"({"openai_api_key": "plain"})");
  EXPECT_EQ(mirror_get(store_, "openai_api_key"), std::nullopt);
}

TEST_F(SettingsStoreTest, ScrambledEntryNeedsTheMachineIdentifier) {
  write_mirror(mirror_with("openai_api_key", scrambled("sk-test-0123456789")));
  std::filesystem::remove(machine_id_file_);
  EXPECT_EQ(mirror_get(store_, "openai_api_key"), std::nullopt);
  auto loaded = load_key(store_, "openai_api_key");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, std::nullopt);
}

TEST_F(SettingsStoreTest, KeychainErrorIsReturnedWithoutConsultingTheMirror) {
  write_mirror(R"({"cleanup_mode": "polished"})");
  keychain_.set_unavailable(true);
  auto loaded = load_key(store_, "cleanup_mode");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), FakeKeychain::unavailable_text);
  EXPECT_EQ(log_text(), std::nullopt);
  EXPECT_EQ(write_calls(), 0u);
}

TEST_F(SettingsStoreTest, NonUtf8ItemIsAnErrorNotAMissingValue) {
  put_item("cleanup_mode", "ex\xc3");
  write_mirror(R"({"cleanup_mode": "polished"})");
  auto loaded = load_key(store_, "cleanup_mode");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Data is not UTF-8 encoded");
  EXPECT_EQ(item("cleanup_mode"), "ex\xc3");
  EXPECT_EQ(log_text(), std::nullopt);
}

TEST_F(SettingsStoreTest, FailedRestoreStillAnswersTheMirroredValue) {
  write_mirror(R"({"cleanup_mode": "polished"})");
  keychain_.refuse_writes(true);
  auto loaded = load_key(store_, "cleanup_mode");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, "polished");
  EXPECT_EQ(item("cleanup_mode"), std::nullopt);
  EXPECT_EQ(log_lines().size(), 1u);
}

// --- save_key ------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, SaveStoresTheValueExactlyAsGiven) {
  ASSERT_TRUE(save_key(store_, "active_template", " Meeting notes "));
  EXPECT_EQ(item("active_template"), " Meeting notes ");
  EXPECT_EQ(mirror_text(), "{\n  \"active_template\": \" Meeting notes \"\n}");
}

TEST_F(SettingsStoreTest, SaveRefusesAValueThatIsNotUtf8BeforeWritingAnything) {
  struct Case {
    const char* account;
    std::string value;
  };
  const Case cases[] = {
      {"cleanup_mode", "ex\xFF"},
      {"active_template", "Notes \xC3"},
      {"groq_api_key", "gsk_\xED\xA0\x80"},
      {"openai_api_key", "sk-\x80"},
  };
  const std::string mirror = R"({"active_provider": "groq", "groq_stt_mode": "fastest"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    write_mirror(mirror);
    const Status saved = save_key(store_, c.account, c.value);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fmt::format("Could not encode the setting \"{}\": a text is not "
                                         "valid UTF-8",
                                         c.account));
    EXPECT_EQ(item(c.account), std::nullopt);
    EXPECT_EQ(mirror_text(), mirror);
  }
  EXPECT_EQ(write_calls(), 0u);
  // The mirror keeps every entry through the next save.
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "exact"));
  EXPECT_EQ(mirror_read(store_).size(), 3u);
}

TEST_F(SettingsStoreTest, SaveRemovesAScrambledKeyLeftInATemporaryFileByACrash) {
  const std::filesystem::path stale = data_ / ".settings-mirror.json.tmp-5e1f0c2a9b";
  write_bytes(stale, mirror_with("groq_api_key", scrambled("gsk_left_behind")));
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "exact"));
  EXPECT_FALSE(std::filesystem::exists(stale));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings-mirror.json"});
}

TEST_F(SettingsStoreTest, MirrorLayoutIsSortedIndentedWithoutFinalNewlineAndOwnerOnly) {
  ASSERT_TRUE(save_key(store_, "groq_stt_mode", "fastest"));
  ASSERT_TRUE(save_key(store_, "active_provider", "groq"));

  EXPECT_EQ(mirror_text(),
            "{\n  \"active_provider\": \"groq\",\n  \"groq_stt_mode\": \"fastest\"\n}");
  const auto file_mode = std::filesystem::status(mirror_path()).permissions();
  EXPECT_EQ(file_mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto folder_mode = std::filesystem::status(data_).permissions();
  EXPECT_EQ(folder_mode, std::filesystem::perms::owner_all);
}

TEST_F(SettingsStoreTest, RewriteMakesAnExistingMirrorOwnerOnly) {
  write_mirror(R"({"cleanup_mode": "exact"})");
  std::filesystem::permissions(mirror_path(), std::filesystem::perms(0644));
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "polished"));
  EXPECT_EQ(std::filesystem::status(mirror_path()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SettingsStoreTest, SaveReplacesTheEntryAndKeepsOtherEntriesOfAnyKind) {
  write_mirror(R"({"zeta": 5, "cleanup_mode": "exact", "alpha": [true]})");
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "professional"));
  auto parsed = json::parse(mirror_text().value_or(""));
  ASSERT_TRUE(parsed) << parsed.error();
  const json::Object* object = parsed->as_object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->size(), 3u);
  EXPECT_EQ((*object)[0].key, "alpha");
  EXPECT_EQ((*object)[0].value, json::Value(json::Array{json::Value(true)}));
  EXPECT_EQ((*object)[1].key, "cleanup_mode");
  EXPECT_EQ((*object)[1].value, json::Value("professional"));
  EXPECT_EQ((*object)[2].key, "zeta");
  EXPECT_EQ((*object)[2].value, json::Value(5));
}

TEST_F(SettingsStoreTest, SaveOverADamagedMirrorStartsAFreshOne) {
  write_mirror("{not json");
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "exact"));
  EXPECT_EQ(mirror_text(), "{\n  \"cleanup_mode\": \"exact\"\n}");
}

TEST_F(SettingsStoreTest, FailedKeychainWriteLeavesTheMirrorAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> mirror;
    bool unavailable;
  };
  const Case cases[] = {
      {"refused, mirror absent", std::nullopt, false},
      {"refused, mirror present", R"({"cleanup_mode":"polished","x":"y"})", false},
      {"unavailable, mirror present", R"({"cleanup_mode":"polished"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(mirror_path());
    if (c.mirror) write_mirror(*c.mirror);
    const auto before = stamp_of(mirror_path());
    keychain_.refuse_writes(!c.unavailable);
    keychain_.set_unavailable(c.unavailable);

    auto saved = save_key(store_, "cleanup_mode", "exact");

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              c.unavailable ? FakeKeychain::unavailable_text : FakeKeychain::refused_text);
    EXPECT_EQ(mirror_text(), c.mirror);
    EXPECT_EQ(stamp_of(mirror_path()), before);
  }
}

TEST_F(SettingsStoreTest, ApiKeyIsMirroredScrambled) {
  const std::string key = "sk-proj-abcdefghijklmnopqrstuvwxyz0123456789";
  ASSERT_TRUE(save_key(store_, "openai_api_key", key));

  EXPECT_EQ(item("openai_api_key"), key);
  const std::string text = mirror_text().value_or("");
  EXPECT_EQ(text.find(key), std::string::npos) << "the key must not appear in plain text";
  EXPECT_EQ(text.find("abcdefgh"), std::string::npos);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const json::Value* entry = parsed->find("openai_api_key");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->as_string(), nullptr);
  const std::string& stored = *entry->as_string();
  ASSERT_TRUE(stored.starts_with("enc1:")) << stored;
  auto decoded = base64_decode(std::string_view(stored).substr(5));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), key.size());
  EXPECT_NE(*decoded, key);

  keychain_.lose(product::identifier, "openai_api_key");
  auto loaded = load_key(store_, "openai_api_key");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, key);
  EXPECT_EQ(item("openai_api_key"), key);
  // The restore line names the account and never the key.
  const std::string log = log_text().value_or("");
  EXPECT_NE(log.find("\"openai_api_key\""), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
}

TEST_F(SettingsStoreTest, ApiKeyStaysOutOfTheMirrorWithoutMachineIdentifier) {
  struct Case {
    const char* name;
    std::optional<std::string> machine_id;  // none = no file
  };
  const Case cases[] = {
      {"no identifier file", std::nullopt},
      {"empty identifier file", ""},
      {"identifier file of white space", " \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(machine_id_file_);
    if (c.machine_id) write_bytes(machine_id_file_, *c.machine_id);
    write_mirror(R"({"cleanup_mode": "exact"})");

    ASSERT_TRUE(save_key(store_, "groq_api_key", "gsk_secret_value"));

    EXPECT_EQ(item("groq_api_key"), "gsk_secret_value");
    EXPECT_EQ(mirror_text(), R"({"cleanup_mode": "exact"})");
  }
}

// --- clear_key -----------------------------------------------------------------------------

TEST_F(SettingsStoreTest, ClearOfAnAbsentAccountDoesNotRewriteTheMirror) {
  write_mirror(R"({"cleanup_mode": "exact"})");
  const auto before = stamp_of(mirror_path());
  ASSERT_TRUE(clear_key(store_, "groq_api_key"));
  EXPECT_EQ(stamp_of(mirror_path()), before);
  EXPECT_EQ(mirror_text(), R"({"cleanup_mode": "exact"})");

  std::filesystem::remove(mirror_path());
  ASSERT_TRUE(clear_key(store_, "groq_api_key"));
  EXPECT_FALSE(std::filesystem::exists(mirror_path()));
}

TEST_F(SettingsStoreTest, ClearRemovesItemAndMirrorEntry) {
  struct Case {
    const char* name;
    bool item_present;
    bool entry_present;
  };
  const Case cases[] = {
      {"item and entry", true, true},
      {"entry only", false, true},
      {"item only", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "cleanup_mode");
    if (c.item_present) put_item("cleanup_mode", "polished");
    write_mirror(c.entry_present ? R"({"active_provider": "groq", "cleanup_mode": "polished"})"
                                 : R"({"active_provider": "groq"})");
    const auto before = stamp_of(mirror_path());

    ASSERT_TRUE(clear_key(store_, "cleanup_mode"));

    EXPECT_EQ(item("cleanup_mode"), std::nullopt);
    if (c.entry_present) {
      EXPECT_EQ(mirror_text(), "{\n  \"active_provider\": \"groq\"\n}");
    } else {
      EXPECT_EQ(stamp_of(mirror_path()), before);
    }
    auto loaded = load_key(store_, "cleanup_mode");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::nullopt);
  }
}

TEST_F(SettingsStoreTest, ClearOfTheLastEntryLeavesAnEmptyObject) {
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "exact"));
  ASSERT_TRUE(clear_key(store_, "cleanup_mode"));
  EXPECT_EQ(mirror_text(), "{}");
}

TEST_F(SettingsStoreTest, FailedKeychainDeleteLeavesMirrorAndItem) {
  ASSERT_TRUE(save_key(store_, "cleanup_mode", "polished"));
  const auto mirror_before = mirror_text();
  keychain_.refuse_writes(true);
  auto cleared = clear_key(store_, "cleanup_mode");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), FakeKeychain::refused_text);
  EXPECT_EQ(item("cleanup_mode"), "polished");
  EXPECT_EQ(mirror_text(), mirror_before);
}

// --- key_is_set ----------------------------------------------------------------------------

TEST_F(SettingsStoreTest, KeyIsSetRules) {
  struct Case {
    const char* name;
    std::optional<std::string> keychain;
    std::optional<std::string> mirror_entry;
    bool expected;
  };
  const Case cases[] = {
      {"item with a value", "exact", std::nullopt, true},
      {"item with a value padded by spaces", " exact ", std::nullopt, true},
      {"blank item does not consult the mirror", "   ", "polished", false},
      {"no item, mirror entry", std::nullopt, "polished", true},
      {"no item, blank mirror entry", std::nullopt, "  ", false},
      {"no item, no mirror entry", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "cleanup_mode");
    if (c.keychain) put_item("cleanup_mode", *c.keychain);
    std::filesystem::remove(mirror_path());
    if (c.mirror_entry) write_mirror(mirror_with("cleanup_mode", *c.mirror_entry));
    keychain_.clear_calls();

    auto set = key_is_set(store_, "cleanup_mode");

    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, c.expected);
    EXPECT_EQ(item("cleanup_mode"), c.keychain) << "no write-back";
    EXPECT_EQ(write_calls(), 0u);
    EXPECT_EQ(log_text(), std::nullopt);
  }
}

TEST_F(SettingsStoreTest, KeyIsSetSeesScrambledKeyAndReportsKeychainErrors) {
  write_mirror(mirror_with("groq_api_key", scrambled("gsk_abc")));
  auto set = key_is_set(store_, "groq_api_key");
  ASSERT_TRUE(set);
  EXPECT_TRUE(*set);

  keychain_.set_unavailable(true);
  set = key_is_set(store_, "groq_api_key");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), FakeKeychain::unavailable_text);
}

// --- no home folder ------------------------------------------------------------------------

TEST_F(SettingsStoreTest, WithoutHomeTheStoreWorksOnTheKeychainAlone) {
  Store homeless(Store::Options{keychain_, clipboard_, std::nullopt, machine_id_file_});
  EXPECT_EQ(mirror_file_path(homeless), std::nullopt);

  ASSERT_TRUE(save_key(homeless, "cleanup_mode", "polished"));
  ASSERT_TRUE(save_key(homeless, "openai_api_key", "sk-homeless"));
  EXPECT_EQ(item("cleanup_mode"), "polished");
  EXPECT_EQ(load_key(homeless, "cleanup_mode").value(), "polished");
  EXPECT_TRUE(key_is_set(homeless, "openai_api_key").value());

  keychain_.lose(product::identifier, "cleanup_mode");
  EXPECT_EQ(load_key(homeless, "cleanup_mode").value(), std::nullopt);
  ASSERT_TRUE(clear_key(homeless, "openai_api_key"));
  EXPECT_FALSE(key_is_set(homeless, "openai_api_key").value());

  // Nothing was written anywhere: only the machine identifier file is in the temporary folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"machine-id"});
}

// --- keystream, scrambling and Base64 ------------------------------------------------------

TEST_F(SettingsStoreTest, KeystreamIsAsLongAsAskedAndStableOnOneMachine) {
  for (std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 100u}) {
    SCOPED_TRACE(length);
    auto first = mirror_keystream(store_, length);
    auto second = mirror_keystream(store_, length);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), length);
    EXPECT_EQ(first, second);
  }
  // Digests laid end to end: a shorter stream is the start of a longer one.
  EXPECT_EQ(mirror_keystream(store_, 100)->reveal().substr(0, 40),
            mirror_keystream(store_, 40)->reveal());
  // The blocks differ from one another.
  auto long_stream = *mirror_keystream(store_, 64);
  EXPECT_NE(long_stream.reveal().substr(0, 32), long_stream.reveal().substr(32, 32));
}

TEST_F(SettingsStoreTest, KeystreamDependsOnTheMachineIdentifier) {
  const auto here = *mirror_keystream(store_, 48);
  write_bytes(machine_id_file_, "0000000000000000000000000000000a\n");
  const auto elsewhere = mirror_keystream(store_, 48);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_NE(here, *elsewhere);

  std::filesystem::remove(machine_id_file_);
  EXPECT_EQ(mirror_keystream(store_, 48), std::nullopt);
  EXPECT_EQ(mirror_keystream(store_, 0), std::nullopt) << "absent, not empty";
}

TEST_F(SettingsStoreTest, ScramblingTwiceGivesTheBytesBack) {
  const std::string bytes = std::string("key\0with nul \xff", 14);
  const auto keystream = *mirror_keystream(store_, bytes.size());
  const Secret once = mirror_decrypt(bytes, keystream);
  EXPECT_NE(once.reveal(), bytes);
  EXPECT_EQ(mirror_decrypt(once.reveal(), keystream).reveal(), bytes);
}

TEST(Base64Test, EncodesWithStandardAlphabetAndPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0", 1), "AA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64Test, DecodingRefusesAnythingButCanonicalForm) {
  const char* refused[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Zm9v\n",    // line break
      " Zm9v",     // leading space
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zg==",  // padding in the middle
      "Zm-_",      // URL-safe alphabet
      "Zm9v!A==",  // not in the alphabet
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode(text), std::nullopt);
  }
}

// --- files that are not plain files ---------------------------------------------------------

TEST_F(SettingsStoreTest, AMirrorThatIsNoPlainFileIsNoValueAndNeverHangs) {
  for (const Hostile kind : {Hostile::Fifo, Hostile::LinkToDevZero, Hostile::Oversized}) {
    SCOPED_TRACE(static_cast<int>(kind));
    keychain_.lose(product::identifier, "cleanup_mode");
    plant(kind, mirror_path(), files::max_read_size + 1);

    Result<std::optional<std::string>> loaded = fail("not run");
    EXPECT_TRUE(
        finishes_in_time([&] { loaded = load_key(store_, "cleanup_mode"); }, mirror_path()));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, std::nullopt);
    Result<bool> set = fail("not run");
    EXPECT_TRUE(finishes_in_time([&] { set = key_is_set(store_, "cleanup_mode"); }, mirror_path()));
    EXPECT_EQ(set, false);

    // The next save puts a plain mirror in its place.
    Status saved = fail("not run");
    EXPECT_TRUE(finishes_in_time([&] { saved = save_key(store_, "cleanup_mode", "exact"); },
                                 mirror_path()));
    EXPECT_TRUE(saved);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(mirror_path())));
    EXPECT_EQ(mirror_text(), "{\n  \"cleanup_mode\": \"exact\"\n}");
  }
}

TEST_F(SettingsStoreTest, ALogThatIsNoPlainFileNeverHoldsTheCaller) {
  for (const Hostile kind : {Hostile::Fifo, Hostile::LinkToDevZero}) {
    SCOPED_TRACE(static_cast<int>(kind));
    plant(kind, log_path());
    EXPECT_TRUE(finishes_in_time([&] { debug_log(store_, "a line"); }, log_path()));
    // A restore logs while it holds the mirror lock.
    write_mirror(R"({"cleanup_mode": "polished"})");
    keychain_.lose(product::identifier, "cleanup_mode");
    Result<std::optional<std::string>> loaded = fail("not run");
    EXPECT_TRUE(finishes_in_time([&] { loaded = load_key(store_, "cleanup_mode"); }, log_path()));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, "polished");
    // Left as it is: nothing is written into what is not a plain file.
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log_path())));
  }
}

// --- concurrent writers --------------------------------------------------------------------

// A slow keychain holds the restore's write of the mirrored value; a save of the same account
// that started meanwhile must not finish first, or the restore would undo it.
TEST_F(SettingsStoreTest, ARestoreIsNeverOverlappedByASave) {
  write_mirror(R"({"cleanup_mode": "exact"})");
  std::mutex mutex;
  std::condition_variable changed;
  bool restore_held = false;
  bool release = false;
  bool save_done = false;
  keychain_.set_call_hook([&](const FakeKeychain::Call& call) {
    if (call.kind != FakeKeychain::Call::Set) return;
    std::unique_lock lock(mutex);
    if (restore_held) return;  // only the first write, the restore's
    restore_held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });

  std::thread loader([&] { EXPECT_TRUE(load_key(store_, "cleanup_mode")); });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return restore_held; }));
  lock.unlock();
  std::thread saver([&] {
    EXPECT_TRUE(save_key(store_, "cleanup_mode", "polished"));
    std::lock_guard done(mutex);
    save_done = true;
    changed.notify_all();
  });
  lock.lock();
  // The save has a second to run; it must be waiting for the restore instead.
  EXPECT_FALSE(changed.wait_for(lock, std::chrono::seconds(1), [&] { return save_done; }))
      << "the save finished while the restore was still under way";
  release = true;
  changed.notify_all();
  lock.unlock();
  loader.join();
  saver.join();
  keychain_.set_call_hook({});

  EXPECT_EQ(item("cleanup_mode"), "polished");
  EXPECT_EQ(revealed(mirror_get(store_, "cleanup_mode")), "polished");
}

TEST_F(SettingsStoreTest, ConcurrentSavesKeepEveryEntry) {
  constexpr int threads = 8;
  constexpr int saves_each = 10;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t] {
      for (int i = 0; i < saves_each; ++i) {
        const std::string account = "account_" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(save_key(store_, account, "value"));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(mirror_read(store_).size(), static_cast<std::size_t>(threads * saves_each));
}

}  // namespace
}  // namespace kestrova::store
