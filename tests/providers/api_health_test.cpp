#include "providers/api_health.hpp"

#include <gtest/gtest.h>

#include "provider_fixture.hpp"

namespace kestrova::providers::testing {
namespace {

using namespace std::chrono_literals;

TEST(ClassifyApiFailure, FirstMatchingRuleDecides) {
  struct Case {
    std::string_view name;
    std::uint16_t status;
    std::string_view body;
    std::optional<ApiIssue> issue;
  };
  const Case cases[] = {
      {"401", 401, "", ApiIssue::KeyRejected},
      {"401 naming decommissioned", 401, "model decommissioned", ApiIssue::KeyRejected},
      {"402", 402, "", ApiIssue::OutOfCredit},
      {"404", 404, "{}", ApiIssue::Unavailable},
      {"500 with decommissioned inside a word", 500, "xxDECOMMISSIONEDyy", ApiIssue::Unavailable},
      {"400 decommissioned", 400, "The model has been decommissioned", ApiIssue::Unavailable},
      {"500 plain", 500, "internal error", std::nullopt},
      {"403", 403, "forbidden", std::nullopt},
      {"429 quota in capitals", 429, "You EXCEEDED Your Current Quota, please check",
       ApiIssue::OutOfCredit},
      {"429 insufficient_quota", 429, R"({"error":{"code":"insufficient_quota"}})",
       ApiIssue::OutOfCredit},
      {"429 billing", 429, "see Billing details", ApiIssue::OutOfCredit},
      {"429 plain", 429, "slow down", ApiIssue::RateLimited},
      {"429 empty body", 429, "", ApiIssue::RateLimited},
      {"429 decommissioned", 429, "decommissioned", ApiIssue::Unavailable},
      {"200", 200, "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_api_failure(c.status, c.body), c.issue) << c.name;
}

TEST(HealthPhrases, EachIssueHasItsPhraseAndRank) {
  EXPECT_EQ(health_phrase(ApiIssue::RateLimited), "being rate-limited");
  EXPECT_EQ(health_phrase(ApiIssue::OutOfCredit), "out of credit");
  EXPECT_EQ(health_phrase(ApiIssue::KeyRejected), "not accepted");
  EXPECT_EQ(health_phrase(ApiIssue::Unavailable), "not responding");
  EXPECT_LT(severity(ApiIssue::RateLimited), severity(ApiIssue::Unavailable));
  EXPECT_LT(severity(ApiIssue::Unavailable), severity(ApiIssue::OutOfCredit));
  EXPECT_LT(severity(ApiIssue::OutOfCredit), severity(ApiIssue::KeyRejected));
}

TEST(WholeSeconds, MillisecondsAreCutAndTimesBeforeTheEpochGiveZero) {
  using std::chrono::system_clock;
  EXPECT_EQ(whole_seconds(system_clock::time_point(1999ms)), 1u);
  EXPECT_EQ(whole_seconds(system_clock::time_point(2000ms)), 2u);
  EXPECT_EQ(whole_seconds(system_clock::time_point(-5000ms)), 0u);
}

class HealthTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  ApiHealth health_{clock_.function()};
};

TEST_F(HealthTest, CoolingDependsOnTheFormatRecordAndItsAge) {
  struct Case {
    std::string_view name;
    ApiJob job;
    ApiIssue issue;
    std::int64_t age_seconds;
    bool cooling;
  };
  const Case cases[] = {
      {"rate limit 89 s", ApiJob::Format, ApiIssue::RateLimited, 89, true},
      {"rate limit 90 s", ApiJob::Format, ApiIssue::RateLimited, 90, false},
      {"unavailable 1799 s", ApiJob::Format, ApiIssue::Unavailable, 1799, true},
      {"unavailable 1800 s", ApiJob::Format, ApiIssue::Unavailable, 1800, false},
      {"out of credit 1799 s", ApiJob::Format, ApiIssue::OutOfCredit, 1799, true},
      {"out of credit 1800 s", ApiJob::Format, ApiIssue::OutOfCredit, 1800, false},
      {"rejected key never", ApiJob::Format, ApiIssue::KeyRejected, 0, false},
      {"transcription rate limit never", ApiJob::Transcribe, ApiIssue::RateLimited, 0, false},
      {"transcription credit never", ApiJob::Transcribe, ApiIssue::OutOfCredit, 0, false},
      {"record in the future", ApiJob::Format, ApiIssue::RateLimited, -500, true},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    ApiHealth health(clock.function());
    health.note_api_issue(Provider::Groq, c.job, c.issue);
    clock.advance(std::chrono::seconds(c.age_seconds));
    EXPECT_EQ(health.provider_cooling(Provider::Groq), c.cooling) << c.name;
    EXPECT_FALSE(health.provider_cooling(Provider::OpenAI)) << c.name;
  }
}

TEST_F(HealthTest, ANewProblemReplacesTheOldAndSuccessRemovesOnlyItsJob) {
  health_.note_api_issue(Provider::OpenAI, ApiJob::Format, ApiIssue::RateLimited);
  clock_.advance(10s);
  health_.note_api_issue(Provider::OpenAI, ApiJob::Format, ApiIssue::OutOfCredit);
  health_.note_api_issue(Provider::OpenAI, ApiJob::Transcribe, ApiIssue::KeyRejected);
  EXPECT_EQ(health_.record(Provider::OpenAI, ApiJob::Format),
            (HealthRecord{ApiIssue::OutOfCredit, static_cast<std::uint64_t>(start_seconds + 10)}));
  EXPECT_EQ(health_.snapshot().size(), 2u);

  health_.note_api_ok(Provider::OpenAI, ApiJob::Format);
  EXPECT_FALSE(health_.record(Provider::OpenAI, ApiJob::Format).has_value());
  EXPECT_TRUE(health_.record(Provider::OpenAI, ApiJob::Transcribe).has_value());
  health_.note_api_ok(Provider::Groq, ApiJob::Transcribe);  // nothing there: nothing happens
  EXPECT_EQ(health_.snapshot().size(), 1u);
}

// The report built from records of given ages, with OpenAI active unless the row says otherwise.
struct ReportCase {
  std::string_view name;
  Provider active;
  struct Entry {
    Provider provider;
    ApiJob job;
    ApiIssue issue;
    std::uint64_t age;
  };
  std::vector<Entry> entries;
  bool backup_key_set;
  std::optional<std::string_view> summary;
  std::optional<std::string_view> banner;
};

TEST(ApiHealthReportTest, TextsFollowTheActiveProvidersIssueAndTheBackup) {
  using P = Provider;
  constexpr auto T = ApiJob::Transcribe;
  constexpr auto F = ApiJob::Format;
  const ReportCase cases[] = {
      {"nothing recorded", P::OpenAI, {}, true, std::nullopt, std::nullopt},
      {"T7 backup rate-limited with key",
       P::OpenAI,
       {{P::Groq, F, ApiIssue::RateLimited, 5}},
       true,
       "Heads-up: your backup Groq key is being rate-limited. Dictation is fine on OpenAI — but "
       "the safety net is down. Details at https://console.groq.com/keys.",
       std::nullopt},
      {"backup rate-limited without key",
       P::OpenAI,
       {{P::Groq, F, ApiIssue::RateLimited, 5}},
       false,
       std::nullopt,
       std::nullopt},
      {"T7 backup out of credit",
       P::Groq,
       {{P::OpenAI, T, ApiIssue::OutOfCredit, 5}},
       true,
       "Heads-up: your backup OpenAI key is out of credit. Dictation is fine on Groq — but the "
       "safety net is down. Details at https://platform.openai.com/api-keys.",
       std::nullopt},
      {"T2 rate limit with usable backup",
       P::OpenAI,
       {{P::OpenAI, F, ApiIssue::RateLimited, 5}},
       true,
       "OpenAI is rate-limiting your key right now — dictation is running on your Groq key "
       "instead. Details at https://platform.openai.com/api-keys.",
       std::nullopt},
      {"T1 rate limit without backup key",
       P::Groq,
       {{P::Groq, T, ApiIssue::RateLimited, 5}},
       false,
       "Groq is rate-limiting your key right now — add a OpenAI key in AI & API as a backup, or "
       "check https://console.groq.com/keys.",
       std::nullopt},
      {"T1 rate limit with a troubled backup",
       P::OpenAI,
       {{P::OpenAI, F, ApiIssue::RateLimited, 5}, {P::Groq, F, ApiIssue::Unavailable, 5}},
       true,
       "OpenAI is rate-limiting your key right now — add a Groq key in AI & API as a backup, or "
       "check https://platform.openai.com/api-keys.",
       std::nullopt},
      {"rate limit 3600 s old still counts",
       P::OpenAI,
       {{P::OpenAI, F, ApiIssue::RateLimited, 3600}},
       true,
       "OpenAI is rate-limiting your key right now — dictation is running on your Groq key "
       "instead. Details at https://platform.openai.com/api-keys.",
       std::nullopt},
      {"rate limit 3601 s old is gone",
       P::OpenAI,
       {{P::OpenAI, F, ApiIssue::RateLimited, 3601}},
       true,
       std::nullopt,
       std::nullopt},
      {"T4 OpenAI out of credit with backup",
       P::OpenAI,
       {{P::OpenAI, F, ApiIssue::OutOfCredit, 99999}},
       true,
       std::nullopt,
       "Your OpenAI account looks out of credit — dictation is running on your Groq key. Top up "
       "at https://platform.openai.com/api-keys."},
      {"T3 Groq out of credit without backup",
       P::Groq,
       {{P::Groq, F, ApiIssue::OutOfCredit, 5}},
       false,
       std::nullopt,
       "Your Groq free allowance looks used up for now, and there is no working backup key — "
       "dictation may stop. It refills on Groq's schedule — details at "
       "https://console.groq.com/keys."},
      {"rejected key outranks a rate limit",
       P::OpenAI,
       {{P::OpenAI, T, ApiIssue::KeyRejected, 5}, {P::OpenAI, F, ApiIssue::RateLimited, 5}},
       true,
       std::nullopt,
       "Your OpenAI key was not accepted — check it in AI & API."},
      {"credit outranks unavailable",
       P::Groq,
       {{P::Groq, T, ApiIssue::Unavailable, 5}, {P::Groq, F, ApiIssue::OutOfCredit, 5}},
       true,
       std::nullopt,
       "Your Groq free allowance looks used up for now — dictation is running on your OpenAI key. "
       "It refills on Groq's schedule — details at https://console.groq.com/keys."},
      {"T6 unavailable with backup",
       P::Groq,
       {{P::Groq, F, ApiIssue::Unavailable, 5}},
       true,
       std::nullopt,
       "Dictation is running on your OpenAI key — Groq is not responding. Nothing to do."},
      {"T5 unavailable without backup",
       P::OpenAI,
       {{P::OpenAI, T, ApiIssue::Unavailable, 5}},
       false,
       std::nullopt,
       "OpenAI is not responding right now. Add a Groq key in AI & API so dictation always has a "
       "second route."},
      {"unavailable never ages out",
       P::OpenAI,
       {{P::OpenAI, T, ApiIssue::Unavailable, 10'000'000}},
       false,
       std::nullopt,
       "OpenAI is not responding right now. Add a Groq key in AI & API so dictation always has a "
       "second route."},
      {"old backup rate limit does not count",
       P::OpenAI,
       {{P::Groq, T, ApiIssue::RateLimited, 3601}},
       true,
       std::nullopt,
       std::nullopt},
  };
  constexpr std::uint64_t now = 2'000'000'000;
  for (const ReportCase& c : cases) {
    HealthTable table;
    for (const auto& entry : c.entries) {
      table.insert_or_assign({std::string(entry.provider.display_name()), entry.job},
                             HealthRecord{entry.issue, now - entry.age});
    }
    const ApiHealthReport report = build_api_health_report(table, now, c.active, c.backup_key_set);
    EXPECT_EQ(report.summary, c.summary ? std::optional<std::string>(*c.summary) : std::nullopt)
        << c.name;
    EXPECT_EQ(report.banner, c.banner ? std::optional<std::string>(*c.banner) : std::nullopt)
        << c.name;
  }
}

class GetApiHealthTest : public ProviderTest {};

TEST_F(GetApiHealthTest, ReadsTheActiveProviderAndTheBackupKeyFromTheStore) {
  save_setting("active_provider", "groq");
  state_.api_health().note_api_issue(Provider::OpenAI, ApiJob::Format, ApiIssue::RateLimited);

  auto without_key = get_api_health(state_.api_health(), store_);
  ASSERT_TRUE(without_key.has_value());
  EXPECT_EQ(*without_key, ApiHealthReport{});
  EXPECT_EQ(json::to_compact(*without_key), R"({"summary":null,"banner":null})");

  save_api_key(Provider::OpenAI, openai_key);
  auto with_key = get_api_health(state_.api_health(), store_);
  ASSERT_TRUE(with_key.has_value());
  ASSERT_TRUE(with_key->summary.has_value());
  EXPECT_TRUE(
      with_key->summary->starts_with("Heads-up: your backup OpenAI key is being rate-limited."));
  EXPECT_EQ(json::to_compact(*with_key),
            "{\"summary\":" + json::quote(*with_key->summary) + ",\"banner\":null}");

  // The active provider now comes from the store again: OpenAI is active and its own rate limit
  // is reported, Groq having no key.
  save_setting("active_provider", "openai");
  auto switched = get_api_health(state_.api_health(), store_);
  ASSERT_TRUE(switched.has_value());
  ASSERT_TRUE(switched->summary.has_value());
  EXPECT_TRUE(
      switched->summary->starts_with("OpenAI is rate-limiting your key right now — add a "
                                     "Groq key in AI & API as a backup"));

  // An unreadable store reads as Groq active, and a backup key test that fails counts as no key.
  keychain_.set_unavailable(true);
  auto unreadable = get_api_health(state_.api_health(), store_);
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(*unreadable, ApiHealthReport{});
}

TEST_F(GetApiHealthTest, RateLimitsAgeOutOfTheReportAfterAnHour) {
  save_setting("active_provider", "groq");
  state_.api_health().note_api_issue(Provider::Groq, ApiJob::Transcribe, ApiIssue::RateLimited);
  clock_.advance(3600s);
  auto at_hour = get_api_health(state_.api_health(), store_);
  ASSERT_TRUE(at_hour.has_value());
  EXPECT_TRUE(at_hour->summary.has_value());
  clock_.advance(1s);
  auto after_hour = get_api_health(state_.api_health(), store_);
  ASSERT_TRUE(after_hour.has_value());
  EXPECT_EQ(*after_hour, ApiHealthReport{});
}

}  // namespace
}  // namespace kestrova::providers::testing
