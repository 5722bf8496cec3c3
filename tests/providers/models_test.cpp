#include "providers/models.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "provider_fixture.hpp"
#include "support/revealed.hpp"

namespace kestrova::providers::testing {
namespace {

using Keychain = platform::fake::FakeKeychain;

class ModelsTest : public ProviderTest {
 protected:
  std::optional<std::string> item(std::string_view account) const {
    return keychain_.peek(product::identifier, account);
  }
  ModelChoice choice_;
};

TEST_F(ModelsTest, ModelTablesHoldThePreferenceListsInOrder) {
  struct Case {
    Provider provider;
    ApiJob job;
    std::vector<std::string_view> models;
  };
  const Case cases[] = {
      {Provider::OpenAI, ApiJob::Transcribe, {"gpt-transcribe", "whisper-1"}},
      {Provider::OpenAI, ApiJob::Format, {"gpt-4o-mini", "gpt-4.1-mini", "gpt-5-mini"}},
      {Provider::Groq, ApiJob::Transcribe, {"whisper-large-v3", "whisper-large-v3-turbo"}},
      {Provider::Groq,
       ApiJob::Format,
       {"openai/gpt-oss-120b", "openai/gpt-oss-20b", "qwen/qwen3.8-27b"}},
  };
  for (const Case& c : cases) {
    const auto list = model_list(c.provider, c.job);
    EXPECT_EQ(std::vector<std::string_view>(list.begin(), list.end()), c.models)
        << c.provider.display_name() << " " << debug_text(c.job);
  }
}

TEST_F(ModelsTest, StepsMoveOnUntilTheListIsExhausted) {
  EXPECT_EQ(choice_.chosen_model_index(Provider::OpenAI, ApiJob::Format), 0u);
  EXPECT_TRUE(choice_.step_past_retired_model(Provider::OpenAI, ApiJob::Format));
  EXPECT_EQ(choice_.chosen_model_index(Provider::OpenAI, ApiJob::Format), 1u);
  EXPECT_TRUE(choice_.step_past_retired_model(Provider::OpenAI, ApiJob::Format));
  EXPECT_FALSE(choice_.step_past_retired_model(Provider::OpenAI, ApiJob::Format));
  EXPECT_EQ(choice_.chosen_model_index(Provider::OpenAI, ApiJob::Format), 2u);

  EXPECT_TRUE(choice_.step_past_retired_model(Provider::Groq, ApiJob::Transcribe));
  EXPECT_FALSE(choice_.step_past_retired_model(Provider::Groq, ApiJob::Transcribe));
  EXPECT_EQ(choice_.chosen_model_index(Provider::Groq, ApiJob::Transcribe), 1u);

  // Each provider and job has an entry of its own.
  EXPECT_EQ(choice_.chosen_model_index(Provider::Groq, ApiJob::Format), 0u);
  EXPECT_EQ(choice_.chosen_model_index(Provider::OpenAI, ApiJob::Transcribe), 0u);
}

TEST_F(ModelsTest, RacingStepsNeverPassTheEndOfTheList) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j)
        (void)choice_.step_past_retired_model(Provider::Groq, ApiJob::Format);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(choice_.chosen_model_index(Provider::Groq, ApiJob::Format), 2u);
}

TEST_F(ModelsTest, TheWatchCanMoveAnEntryBackToThePreferredModel) {
  ASSERT_TRUE(choice_.step_past_retired_model(Provider::OpenAI, ApiJob::Format));
  choice_.record(Provider::OpenAI, ApiJob::Format, 0);
  EXPECT_EQ(choice_.chosen_model_index(Provider::OpenAI, ApiJob::Format), 0u);
  EXPECT_EQ(cleanup_model(choice_, Provider::OpenAI), "gpt-4o-mini");
}

TEST_F(ModelsTest, GroqSpeechModeReadsStoredWords) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> stored;
    std::string_view model;
    std::string_view mode;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "whisper-large-v3", "accurate"},
      {"fastest", "fastest", "whisper-large-v3-turbo", "fastest"},
      {"leading blank and capital", " Fastest", "whisper-large-v3-turbo", "fastest"},
      {"all capitals with blanks", "\tFASTEST \n", "whisper-large-v3-turbo", "fastest"},
      {"accurate", "accurate", "whisper-large-v3", "accurate"},
      {"other word", "fast", "whisper-large-v3", "accurate"},
      {"empty", "", "whisper-large-v3", "accurate"},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      save_setting("groq_stt_mode", *c.stored);
    } else {
      ASSERT_TRUE(store::clear_key(store_, "groq_stt_mode").has_value());
    }
    EXPECT_EQ(active_groq_stt_model(store_), c.model) << c.name;
    EXPECT_EQ(get_groq_stt_mode(store_), c.mode) << c.name;
  }
}

TEST_F(ModelsTest, AnUnreadableGroqModeReadsAsAccurate) {
  save_setting("groq_stt_mode", "fastest");
  keychain_.set_unavailable(true);
  EXPECT_EQ(active_groq_stt_model(store_), "whisper-large-v3");
  EXPECT_EQ(get_groq_stt_mode(store_), "accurate");
}

TEST_F(ModelsTest, SpeechAndCleanupModelsFollowTheTableAndTheMode) {
  struct Case {
    std::string_view name;
    Provider provider;
    std::string_view mode;
    int steps;
    std::string_view model;
  };
  const Case cases[] = {
      {"OpenAI preferred", Provider::OpenAI, "accurate", 0, "gpt-transcribe"},
      {"OpenAI stepped", Provider::OpenAI, "accurate", 1, "whisper-1"},
      {"Groq accurate", Provider::Groq, "accurate", 0, "whisper-large-v3"},
      {"Groq fastest", Provider::Groq, "fastest", 0, "whisper-large-v3-turbo"},
      {"Groq accurate stepped", Provider::Groq, "accurate", 1, "whisper-large-v3-turbo"},
      {"Groq fastest stepped", Provider::Groq, "fastest", 1, "whisper-large-v3-turbo"},
  };
  for (const Case& c : cases) {
    ModelChoice choice;
    save_setting("groq_stt_mode", c.mode);
    for (int i = 0; i < c.steps; ++i) {
      ASSERT_TRUE(choice.step_past_retired_model(c.provider, ApiJob::Transcribe)) << c.name;
    }
    EXPECT_EQ(speech_model(choice, store_, c.provider), c.model) << c.name;
  }
  // A step recorded for the request does not change the reported mode.
  ModelChoice stepped;
  save_setting("groq_stt_mode", "accurate");
  ASSERT_TRUE(stepped.step_past_retired_model(Provider::Groq, ApiJob::Transcribe));
  EXPECT_EQ(speech_model(stepped, store_, Provider::Groq), "whisper-large-v3-turbo");
  EXPECT_EQ(get_groq_stt_mode(store_), "accurate");

  ModelChoice cleanup;
  EXPECT_EQ(cleanup_model(cleanup, Provider::Groq), "openai/gpt-oss-120b");
  ASSERT_TRUE(cleanup.step_past_retired_model(Provider::Groq, ApiJob::Format));
  EXPECT_EQ(cleanup_model(cleanup, Provider::Groq), "openai/gpt-oss-20b");
  cleanup.record(Provider::Groq, ApiJob::Format, 7);  // beyond the list: the last model
  EXPECT_EQ(cleanup_model(cleanup, Provider::Groq), "qwen/qwen3.8-27b");
}

TEST_F(ModelsTest, ResolveProviderPrefersTheActiveProviderThenTheOther) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> active;
    bool openai;
    bool groq;
    std::optional<std::string_view> environment;
    std::optional<Provider> provider;
    std::string_view key;
  };
  const Case cases[] = {
      {"no keys", std::nullopt, false, false, std::nullopt, std::nullopt, ""},
      {"no setting means Groq", std::nullopt, true, true, std::nullopt, Provider::Groq, groq_key},
      {"active OpenAI with key", "openai", true, true, std::nullopt, Provider::OpenAI, openai_key},
      {"Groq without key falls to OpenAI", "groq", true, false, std::nullopt, Provider::OpenAI,
       openai_key},
      {"OpenAI without key falls to Groq", "openai", false, true, std::nullopt, Provider::Groq,
       groq_key},
      {"environment key counts for OpenAI", "groq", false, false, "sk-from-env", Provider::OpenAI,
       "sk-from-env"},
      {"blank environment key does not count", "openai", false, false, "   ", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    keychain_.lose(product::identifier, "active_provider");
    keychain_.lose(product::identifier, "openai_api_key");
    keychain_.lose(product::identifier, "groq_api_key");
    std::filesystem::remove(data_ / "settings-mirror.json");
    if (c.active) save_setting("active_provider", *c.active);
    if (c.openai) save_api_key(Provider::OpenAI, openai_key);
    if (c.groq) save_api_key(Provider::Groq, groq_key);
    if (c.environment) {
      ::setenv("OPENAI_API_KEY", std::string(*c.environment).c_str(), 1);
    } else {
      ::unsetenv("OPENAI_API_KEY");
    }

    auto resolved = resolve_provider(store_);
    if (!c.provider) {
      ASSERT_FALSE(resolved.has_value()) << c.name;
      EXPECT_EQ(resolved.error(), "Add an OpenAI or Groq API key in AI & API.") << c.name;
    } else {
      ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error();
      EXPECT_EQ(resolved->provider, *c.provider) << c.name;
      EXPECT_EQ(test_support::revealed(resolved->api_key), c.key) << c.name;
    }
    // The stored setting is never changed by resolving.
    if (c.active) {
      EXPECT_EQ(item("active_provider"), std::string(*c.active)) << c.name;
    }
  }
  ::unsetenv("OPENAI_API_KEY");
}

TEST_F(ModelsTest, ResolvingWithAFallbackLeavesGetProviderAtTheStoredChoice) {
  save_setting("active_provider", "groq");
  save_api_key(Provider::OpenAI, openai_key);
  auto resolved = resolve_provider(store_);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(resolved->provider, Provider::OpenAI);
  EXPECT_EQ(store::active_provider(store_), Provider::Groq);
}

TEST_F(ModelsTest, SetProviderStoresOneOfTheTwoIds) {
  struct Case {
    std::string_view input;
    std::string_view stored;
  };
  const Case cases[] = {
      {"groq", "groq"},     {"GROQ ", "groq"}, {"  Groq", "groq"},     {"openai", "openai"},
      {"OpenAI", "openai"}, {"", "openai"},    {"anything", "openai"}, {"gro q", "openai"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_provider(store_, c.input).has_value()) << c.input;
    EXPECT_EQ(item("active_provider"), std::string(c.stored)) << "'" << c.input << "'";
  }
}

TEST_F(ModelsTest, SetProviderLeavesTheTablesAlone) {
  ProviderState& state = state_;
  ASSERT_TRUE(state.model_choice().step_past_retired_model(Provider::Groq, ApiJob::Format));
  state.api_health().note_api_issue(Provider::Groq, ApiJob::Format, ApiIssue::RateLimited);
  ASSERT_TRUE(set_provider(store_, "openai").has_value());
  ASSERT_TRUE(set_groq_stt_mode(store_, "fastest").has_value());
  EXPECT_EQ(state.model_choice().chosen_model_index(Provider::Groq, ApiJob::Format), 1u);
  EXPECT_TRUE(state.api_health().record(Provider::Groq, ApiJob::Format).has_value());
}

TEST_F(ModelsTest, SetGroqSttModeAcceptsOnlyTheTwoWords) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> stored;  // none: refused
  };
  const Case cases[] = {
      {" FASTEST ", "fastest"}, {"Accurate", "accurate"}, {"fastest", "fastest"},
      {"fast", std::nullopt},   {"", std::nullopt},       {"turbo", std::nullopt},
  };
  for (const Case& c : cases) {
    save_setting("groq_stt_mode", "before");
    auto status = set_groq_stt_mode(store_, c.input);
    if (c.stored) {
      ASSERT_TRUE(status.has_value()) << c.input;
      EXPECT_EQ(item("groq_stt_mode"), std::string(*c.stored)) << c.input;
    } else {
      ASSERT_FALSE(status.has_value()) << c.input;
      EXPECT_EQ(status.error(), "Groq engine must be fastest or accurate.") << c.input;
      EXPECT_EQ(item("groq_stt_mode"), "before") << c.input;
    }
  }
}

TEST_F(ModelsTest, StoreFailuresGiveTheFixedSentencesAndKeepTheOldValues) {
  save_setting("active_provider", "groq");
  save_setting("groq_stt_mode", "accurate");
  keychain_.refuse_writes(true);

  auto provider = set_provider(store_, "openai");
  ASSERT_FALSE(provider.has_value());
  EXPECT_EQ(provider.error(), "Could not save the provider choice.");
  EXPECT_EQ(item("active_provider"), "groq");

  auto mode = set_groq_stt_mode(store_, "fastest");
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error(), "Could not save the Groq engine choice.");
  EXPECT_EQ(item("groq_stt_mode"), "accurate");
}

}  // namespace
}  // namespace kestrova::providers::testing
