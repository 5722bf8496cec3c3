#include "store/api_keys.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "store/settings_fixture.hpp"
#include "store/settings_store.hpp"
#include "support/revealed.hpp"
#include "support/scoped_env.hpp"

namespace kestrova::store {
namespace {

using platform::fake::FakeKeychain;

using test_support::revealed;
using test_support::ScopedEnv;

class ApiKeysTest : public settings_testing::SettingsTest {};

TEST_F(ApiKeysTest, SaveChoosesTheAccountFromTheProviderId) {
  struct Case {
    const char* provider_id;
    const char* account;
  };
  const Case cases[] = {
      {" GROQ ", "groq_api_key"},   {"groq", "groq_api_key"},        {"openai", "openai_api_key"},
      {"OpenAI", "openai_api_key"}, {"anthropic", "openai_api_key"}, {"", "openai_api_key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider_id);
    keychain_.lose(product::identifier, "groq_api_key");
    keychain_.lose(product::identifier, "openai_api_key");
    ASSERT_TRUE(save_api_key(store_, c.provider_id, "  key-0123456789  "));
    EXPECT_EQ(item(c.account), "key-0123456789") << "stored trimmed";
    const std::string other =
        std::string_view(c.account) == "groq_api_key" ? "openai_api_key" : "groq_api_key";
    EXPECT_EQ(item(other), std::nullopt);
  }
}

TEST_F(ApiKeysTest, SaveRefusesABlankKeyBeforeLookingAtTheProvider) {
  for (const char* key : {"", "   ", "\t\n", "\u3000"}) {
    SCOPED_TRACE(key);
    auto saved = save_api_key(store_, "groq", key);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "API key is empty");
  }
  EXPECT_TRUE(keychain_.calls().empty());
}

TEST_F(ApiKeysTest, StoreFailuresBecomeFixedSentences) {
  ASSERT_TRUE(save_api_key(store_, "groq", "gsk_existing"));
  keychain_.refuse_writes(true);
  auto saved = save_api_key(store_, "groq", "gsk_new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save API key to the system keychain.");
  auto cleared = clear_api_key(store_, "groq");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Could not remove API key from the system keychain.");
  EXPECT_EQ(item("groq_api_key"), "gsk_existing");
}

TEST_F(ApiKeysTest, ClearRemovesTheKeyAndAbsentKeyIsNoError) {
  ASSERT_TRUE(save_api_key(store_, "openai", "sk-abcdefghijklmnop"));
  ASSERT_TRUE(clear_api_key(store_, "unknown id means openai"));
  EXPECT_EQ(item("openai_api_key"), std::nullopt);
  auto set = key_is_set(store_, "openai_api_key");
  ASSERT_TRUE(set);
  EXPECT_FALSE(*set) << "the mirror entry went too";
  EXPECT_TRUE(clear_api_key(store_, "groq")) << "no Groq key to clear";
}

TEST_F(ApiKeysTest, SavingAndClearingKeepTheActiveProvider) {
  put_item("active_provider", "openai");
  ASSERT_TRUE(save_api_key(store_, "groq", "gsk_abc"));
  ASSERT_TRUE(clear_api_key(store_, "openai"));
  EXPECT_EQ(item("active_provider"), "openai");
  EXPECT_EQ(active_provider(store_), Provider::OpenAI);
}

TEST_F(ApiKeysTest, LoadApiKeyWithEnvironmentFallbackForOpenAiOnly) {
  struct Case {
    const char* name;
    Provider provider;
    std::optional<std::string> stored;
    std::optional<std::string> environment;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"stored Groq key", Provider::Groq, "gsk_stored", "sk-env", "gsk_stored"},
      {"stored OpenAI key wins over the environment", Provider::OpenAI, "sk-stored", "sk-env",
       "sk-stored"},
      {"stored key returned as stored", Provider::OpenAI, " sk-spaced ", std::nullopt,
       " sk-spaced "},
      {"OpenAI from the environment, trimmed", Provider::OpenAI, std::nullopt, "  sk-env \n",
       "sk-env"},
      {"blank stored OpenAI key falls back", Provider::OpenAI, "  ", "sk-env", "sk-env"},
      {"environment of spaces only", Provider::OpenAI, std::nullopt, "   ",
       fail("Add your OpenAI API key in AI & API.")},
      {"environment empty", Provider::OpenAI, std::nullopt, "",
       fail("Add your OpenAI API key in AI & API.")},
      {"environment not UTF-8", Provider::OpenAI, std::nullopt, "sk-\xff\xfe",
       fail("Add your OpenAI API key in AI & API.")},
      {"nothing anywhere", Provider::OpenAI, std::nullopt, std::nullopt,
       fail("Add your OpenAI API key in AI & API.")},
      {"environment plays no part for Groq", Provider::Groq, std::nullopt, "sk-env",
       fail("Add your Groq API key in AI & API.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account(api_key_account(c.provider));
    keychain_.lose(product::identifier, "groq_api_key");
    keychain_.lose(product::identifier, "openai_api_key");
    if (c.stored) put_item(account, *c.stored);
    ScopedEnv environment("OPENAI_API_KEY", c.environment);
    EXPECT_EQ(revealed(load_api_key(store_, c.provider)), c.expected);
  }
}

TEST_F(ApiKeysTest, LoadApiKeyReturnsKeychainErrorsUnchanged) {
  ScopedEnv environment("OPENAI_API_KEY", "sk-env");
  keychain_.set_unavailable(true);
  auto loaded = load_api_key(store_, Provider::OpenAI);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), FakeKeychain::unavailable_text) << "the environment is not consulted";
}

TEST_F(ApiKeysTest, SavedKeyIsSeenTrimmedByLoadAndMask) {
  ASSERT_TRUE(save_api_key(store_, "groq", "   gsk_ABCDEFGH1234   "));
  EXPECT_EQ(revealed(load_api_key(store_, Provider::Groq)),
            Result<std::string>("gsk_ABCDEFGH1234"));
  EXPECT_EQ(masked(store_, "groq_api_key"), "gsk_\u20261234");
}

TEST_F(ApiKeysTest, MaskingCountsCharacters) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no key", std::nullopt, std::nullopt},
      {"one character", "k", "saved"},
      {"11 characters", "abcdefghijk", "saved"},
      {"12 characters", "abcdefghijkl", "abcd\u2026ijkl"},
      {"13 characters", "abcdefghijklm", "abcd\u2026jklm"},
      {"11 characters of two bytes each",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9",
       "saved"},
      {"12 characters with multi-byte ends", "\u00e91\u00e92xxxx\U0001F511a\U0001F511b",
       "\u00e91\u00e92\u2026\U0001F511a\U0001F511b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_.lose(product::identifier, "openai_api_key");
    if (c.stored) put_item("openai_api_key", *c.stored);
    EXPECT_EQ(masked(store_, "openai_api_key"), c.expected);
  }
  put_item("openai_api_key", "abcdefghijklmnop");
  keychain_.set_unavailable(true);
  EXPECT_EQ(masked(store_, "openai_api_key"), std::nullopt) << "store error";
}

TEST_F(ApiKeysTest, MaskingRestoresAKeyFoundOnlyInTheMirror) {
  ASSERT_TRUE(save_api_key(store_, "openai", "sk-mirror-0123456789"));
  keychain_.lose(product::identifier, "openai_api_key");
  EXPECT_EQ(masked(store_, "openai_api_key"), "sk-m\u20266789");
  EXPECT_EQ(item("openai_api_key"), "sk-mirror-0123456789");
}

TEST_F(ApiKeysTest, StatusReplyInFieldOrder) {
  ScopedEnv environment("OPENAI_API_KEY", "sk-only-in-the-environment");
  ASSERT_TRUE(save_api_key(store_, "groq", "gsk_short"));

  const KeyStatus status = api_key_status(store_);

  EXPECT_EQ(json::to_compact(status),
            R"({"active":"groq","openai_set":false,"groq_set":true,"openai_masked":null,)"
            R"("groq_masked":"saved"})");
}

TEST_F(ApiKeysTest, StatusShowsBothKeysAndTheStoredProvider) {
  ASSERT_TRUE(save_api_key(store_, "openai", "sk-0123456789abcdef"));
  ASSERT_TRUE(save_api_key(store_, "groq", "gsk_0123456789abcdef"));
  put_item("active_provider", "openai");
  const KeyStatus expected{"openai", true, true, "sk-0\u2026cdef", "gsk_\u2026cdef"};
  EXPECT_EQ(api_key_status(store_), expected);
}

TEST_F(ApiKeysTest, StatusNeverFailsOnStoreErrors) {
  ASSERT_TRUE(save_api_key(store_, "groq", "gsk_0123456789abcdef"));
  keychain_.set_unavailable(true);
  const KeyStatus expected{"groq", false, false, std::nullopt, std::nullopt};
  EXPECT_EQ(api_key_status(store_), expected);
}

}  // namespace
}  // namespace kestrova::store
