#pragma once
// The API health tracker: the last problem each provider showed for each kind of call, the
// cooling-off test that steers cleanup away from a troubled provider, and the settings page's
// health texts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "common/result.hpp"
#include "providers/api_job.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"

namespace kestrova::providers {

using store::Provider;

enum class ApiIssue { RateLimited, OutOfCredit, KeyRejected, Unavailable };

// "being rate-limited", "out of credit", "not accepted", "not responding".
std::string_view health_phrase(ApiIssue issue);
// Rank in the severity order, lowest first: rate limit, unavailable, out of credit, rejected key.
int severity(ApiIssue issue);

// The kind of problem a failed answer shows, from its status and body text; none when it shows
// none that the tracker keeps.
std::optional<ApiIssue> classify_api_failure(std::uint16_t status, std::string_view body);

// The account consoles the health texts send the user to.
inline constexpr std::string_view openai_key_console = "https://platform.openai.com/api-keys";
inline constexpr std::string_view groq_key_console = "https://console.groq.com/keys";
std::string_view key_console(Provider provider);

struct HealthRecord {
  ApiIssue issue;
  std::uint64_t recorded_at;  // whole seconds since the Unix epoch
  friend bool operator==(const HealthRecord&, const HealthRecord&) = default;
};

// Keyed by the provider's display name and the job.
using HealthTable = std::map<std::pair<std::string, ApiJob>, HealthRecord>;

// Whole seconds since the Unix epoch (milliseconds divided by 1000); 0 before the epoch.
std::uint64_t whole_seconds(std::chrono::system_clock::time_point time);

// The health table. One record per provider and job; one lock held for one change, lookup or
// copy, never across a network wait.
class ApiHealth {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Without a clock, the system's wall clock.
  explicit ApiHealth(Clock clock = {});

  void note_api_issue(Provider provider, ApiJob job, ApiIssue issue);
  void note_api_ok(Provider provider, ApiJob job);
  // Whether the provider's cleanup calls should be avoided for now.
  bool provider_cooling(Provider provider) const;

  std::optional<HealthRecord> record(Provider provider, ApiJob job) const;
  HealthTable snapshot() const;
  std::uint64_t now_seconds() const;

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  HealthTable table_;
};

// The health note (informational) and banner (a warning) of the settings page; at most one set.
struct ApiHealthReport {
  std::optional<std::string> summary;
  std::optional<std::string> banner;
  friend bool operator==(const ApiHealthReport&, const ApiHealthReport&) = default;
};

// The report for a copy of the table taken at `now`, with `active` the active provider and
// `backup_key_set` whether the other provider's key is stored.
ApiHealthReport build_api_health_report(const HealthTable& table, std::uint64_t now,
                                        Provider active, bool backup_key_set);

// Command "get_api_health".
[[nodiscard]] Result<ApiHealthReport> get_api_health(const ApiHealth& health,
                                                     const store::Store& store);

}  // namespace kestrova::providers

namespace kestrova::json {

template <>
struct Record<providers::ApiHealthReport> {
  static constexpr std::string_view name = "ApiHealthReport";
  static constexpr auto fields =
      std::make_tuple(field("summary", &providers::ApiHealthReport::summary),
                      field("banner", &providers::ApiHealthReport::banner));
};

}  // namespace kestrova::json
