#include "providers/api_health.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "store/api_keys.hpp"
#include "store/settings_store.hpp"

namespace kestrova::providers {
namespace {

constexpr std::uint64_t rate_limit_cooling_seconds = 90;
constexpr std::uint64_t long_cooling_seconds = 1800;
constexpr std::uint64_t rate_limit_report_seconds = 3600;

std::uint64_t age(std::uint64_t now, std::uint64_t recorded_at) {
  return recorded_at > now ? 0 : now - recorded_at;
}

HealthTable::key_type key_of(Provider provider, ApiJob job) {
  return {std::string(provider.display_name()), job};
}

// The most severe issue of a provider that still counts in the report.
std::optional<ApiIssue> current_issue(const HealthTable& table, Provider provider,
                                      std::uint64_t now) {
  std::optional<ApiIssue> worst;
  for (const ApiJob job : {ApiJob::Transcribe, ApiJob::Format}) {
    const auto found = table.find(key_of(provider, job));
    if (found == table.end()) continue;
    const HealthRecord& record = found->second;
    if (record.issue == ApiIssue::RateLimited &&
        age(now, record.recorded_at) > rate_limit_report_seconds) {
      continue;
    }
    if (!worst || severity(record.issue) > severity(*worst)) worst = record.issue;
  }
  return worst;
}

std::string_view credit_wording(Provider provider) {
  return provider == Provider::Groq ? "free allowance looks used up for now"
                                    : "account looks out of credit";
}

std::string credit_hint(Provider provider) {
  if (provider == Provider::Groq) {
    return fmt::format("It refills on Groq's schedule — details at {}", groq_key_console);
  }
  return fmt::format("Top up at {}", openai_key_console);
}

}  // namespace

std::string_view health_phrase(ApiIssue issue) {
  switch (issue) {
    case ApiIssue::RateLimited:
      return "being rate-limited";
    case ApiIssue::OutOfCredit:
      return "out of credit";
    case ApiIssue::KeyRejected:
      return "not accepted";
    case ApiIssue::Unavailable:
      return "not responding";
  }
  return "not responding";
}

int severity(ApiIssue issue) {
  switch (issue) {
    case ApiIssue::RateLimited:
      return 0;
    case ApiIssue::Unavailable:
      return 1;
    case ApiIssue::OutOfCredit:
      return 2;
    case ApiIssue::KeyRejected:
      return 3;
  }
  return 0;
}

std::optional<ApiIssue> classify_api_failure(std::uint16_t status, std::string_view body) {
  if (status == 401) return ApiIssue::KeyRejected;
  if (status == 402) return ApiIssue::OutOfCredit;
  if (status == 404) return ApiIssue::Unavailable;
  const std::string lowered = text::ascii_lower(body);
  if (lowered.find("decommissioned") != std::string::npos) return ApiIssue::Unavailable;
  if (status != 429) return std::nullopt;
  for (const std::string_view phrase :
       {"insufficient_quota", "billing", "exceeded your current quota"}) {
    if (lowered.find(phrase) != std::string::npos) return ApiIssue::OutOfCredit;
  }
  return ApiIssue::RateLimited;
}

std::string_view key_console(Provider provider) {
  return provider == Provider::Groq ? groq_key_console : openai_key_console;
}

std::uint64_t whole_seconds(std::chrono::system_clock::time_point time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  if (millis < 0) return 0;
  return static_cast<std::uint64_t>(millis) / 1000;
}

ApiHealth::ApiHealth(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::uint64_t ApiHealth::now_seconds() const {
  return whole_seconds(clock_());
}

void ApiHealth::note_api_issue(Provider provider, ApiJob job, ApiIssue issue) {
  const HealthRecord record{issue, now_seconds()};
  const std::lock_guard guard(mutex_);
  table_.insert_or_assign(key_of(provider, job), record);
}

void ApiHealth::note_api_ok(Provider provider, ApiJob job) {
  const std::lock_guard guard(mutex_);
  table_.erase(key_of(provider, job));
}

bool ApiHealth::provider_cooling(Provider provider) const {
  const std::optional<HealthRecord> found = record(provider, ApiJob::Format);
  if (!found) return false;
  const std::uint64_t record_age = age(now_seconds(), found->recorded_at);
  switch (found->issue) {
    case ApiIssue::RateLimited:
      return record_age < rate_limit_cooling_seconds;
    case ApiIssue::OutOfCredit:
    case ApiIssue::Unavailable:
      return record_age < long_cooling_seconds;
    case ApiIssue::KeyRejected:
      return false;
  }
  return false;
}

std::optional<HealthRecord> ApiHealth::record(Provider provider, ApiJob job) const {
  const std::lock_guard guard(mutex_);
  const auto found = table_.find(key_of(provider, job));
  if (found == table_.end()) return std::nullopt;
  return found->second;
}

HealthTable ApiHealth::snapshot() const {
  const std::lock_guard guard(mutex_);
  return table_;
}

ApiHealthReport build_api_health_report(const HealthTable& table, std::uint64_t now,
                                        Provider active, bool backup_key_set) {
  const Provider backup = active.other();
  const std::optional<ApiIssue> active_issue = current_issue(table, active, now);
  const std::optional<ApiIssue> backup_issue = current_issue(table, backup, now);
  const bool backup_usable = backup_key_set && !backup_issue;
  const std::string_view a = active.display_name();
  const std::string_view b = backup.display_name();

  ApiHealthReport report;
  if (!active_issue) {
    if (backup_issue && backup_key_set) {
      report.summary = fmt::format(
          "Heads-up: your backup {} key is {}. Dictation is fine on {} — but the safety net is "
          "down. Details at {}.",
          b, health_phrase(*backup_issue), a, key_console(backup));
    }
    return report;
  }
  switch (*active_issue) {
    case ApiIssue::RateLimited:
      if (backup_usable) {
        report.summary = fmt::format(
            "{} is rate-limiting your key right now — dictation is running on your {} key "
            "instead. Details at {}.",
            a, b, key_console(active));
      } else {
        report.summary = fmt::format(
            "{} is rate-limiting your key right now — add a {} key in AI & API as a backup, or "
            "check {}.",
            a, b, key_console(active));
      }
      break;
    case ApiIssue::OutOfCredit:
      if (backup_usable) {
        report.banner = fmt::format("Your {} {} — dictation is running on your {} key. {}.", a,
                                    credit_wording(active), b, credit_hint(active));
      } else {
        report.banner =
            fmt::format("Your {} {}, and there is no working backup key — dictation may stop. {}.",
                        a, credit_wording(active), credit_hint(active));
      }
      break;
    case ApiIssue::KeyRejected:
      report.banner = fmt::format("Your {} key was not accepted — check it in AI & API.", a);
      break;
    case ApiIssue::Unavailable:
      if (backup_usable) {
        report.banner = fmt::format(
            "Dictation is running on your {} key — {} is not responding. Nothing to do.", b, a);
      } else {
        report.banner = fmt::format(
            "{} is not responding right now. Add a {} key in AI & API so dictation always has a "
            "second route.",
            a, b);
      }
      break;
  }
  return report;
}

Result<ApiHealthReport> get_api_health(const ApiHealth& health, const store::Store& store) {
  const std::uint64_t now = health.now_seconds();
  const HealthTable table = health.snapshot();
  const Provider active = store::active_provider(store);
  const auto backup_set = store::key_is_set(store, store::api_key_account(active.other()));
  return build_api_health_report(table, now, active, backup_set && *backup_set);
}

}  // namespace kestrova::providers
