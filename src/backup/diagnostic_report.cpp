#include "backup/diagnostic_report.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "backup/report_masking.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "providers/http_client.hpp"
#include "providers/provider_state.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"
#include "store/templates.hpp"

namespace kestrova::backup {

namespace {

// The system and processor the program was built for.
#if defined(__linux__)
constexpr std::string_view build_os = "linux";
#else
constexpr std::string_view build_os = "unknown";
#endif
#if defined(__x86_64__)
constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view build_arch = "aarch64";
#else
constexpr std::string_view build_arch = "unknown";
#endif

constexpr std::size_t report_log_lines = 150;

constexpr std::string_view report_sent =
    "Report sent \u2014 support can now see what your app saw. Nothing you dictated is included.";
constexpr std::string_view report_not_sent =
    "The report could not be sent. Please try again shortly.";

// The support endpoint's reply to POST {endpoint}/report with {"report": text}: status 200 and
// {"accepted": true} when the report was taken; a refusal is any other answer, and may carry
// {"accepted": false, "message": "..."}, the sentence shown to the user.
struct SupportReply {
  std::optional<bool> accepted;
  std::optional<std::string> message;
};

struct SupportRequest {
  std::string report;
};

// The stored API keys (and the environment's OpenAI key), to be masked wherever they appear.
std::vector<Secret> known_keys(const store::Store& store) {
  std::vector<Secret> keys;
  for (store::Provider provider : {store::Provider::OpenAI, store::Provider::Groq}) {
    if (auto key = store::load_api_key(store, provider)) keys.push_back(std::move(*key));
  }
  return keys;
}

// The log's last lines with user entries and anything key-like masked, each ending in a line
// feed; the fallback line when the log cannot be read as UTF-8 text.
std::string log_section(const store::Store& store) {
  const auto& folder = store.data_folder();
  if (!folder) return {};
  // A link planted in the log's place is not read, as the log itself never writes through one.
  Result<std::string> content =
      files::read_file(*folder / std::string(store::log_file_name), files::Links::refuse);
  if (!content || !text::is_valid_utf8(*content)) return "(no log file yet)\n";

  const std::vector<std::string_view> lines = text::split_lines(*content);
  const std::size_t first = lines.size() > report_log_lines ? lines.size() - report_log_lines : 0;
  const ReportMask mask(known_keys(store));
  std::string section;
  for (std::size_t i = first; i < lines.size(); ++i) {
    section += mask.apply(lines[i]);
    section += '\n';
  }
  if (lines.empty()) section = "\n";
  return section;
}

bool template_active(const store::Store& store) {
  auto name = store::active_template_name(store);
  return name && name->has_value();
}

std::string_view true_false(bool value) {
  return value ? "true" : "false";
}

}  // namespace

}  // namespace kestrova::backup

namespace kestrova::json {

template <>
struct Record<backup::SupportReply> {
  static constexpr std::string_view name = "SupportReply";
  static constexpr auto fields = std::make_tuple(field("accepted", &backup::SupportReply::accepted),
                                                 field("message", &backup::SupportReply::message));
};

template <>
struct Record<backup::SupportRequest> {
  static constexpr std::string_view name = "SupportRequest";
  static constexpr auto fields = std::make_tuple(field("report", &backup::SupportRequest::report));
};

}  // namespace kestrova::json

namespace kestrova::backup {

std::string build_diagnostic_report(const Services& services) {
  const store::Store& store = services.store;
  std::string report = "== Kestrova diagnostic report ==\n";
  report += fmt::format("version: {}\nos: {} ({})\n", product::version_text, build_os, build_arch);
  const store::Provider provider = store::active_provider(store);
  const std::string cleanup = store::active_cleanup_mode(store);
  const bool active = template_active(store);
  const bool show_result = store::latest_result_display_on(store);
  report += fmt::format("provider: {} cleanup: {} template_active: {} show_result: {}\n",
                        provider.id(), cleanup, true_false(active), true_false(show_result));
  report += "-- recent log --\n";
  report += log_section(store);
  return report;
}

Result<std::string> copy_diagnostic_report(const Services& services) {
  const std::string report = build_diagnostic_report(services);
  KESTROVA_TRY_STATUS(with_context(services.clipboard.open(), "Could not open the clipboard: {}"));
  KESTROVA_TRY_STATUS(
      with_context(services.clipboard.write_text(report), "Could not copy the report: {}"));
  return fmt::format("Report copied \u2014 paste it into an email to {}.", product::support_email);
}

Result<std::string> send_diagnostic_report(const Services& services, std::string_view endpoint) {
  SupportRequest request{build_diagnostic_report(services)};
  KESTROVA_TRY(client, services.providers.http_client());
  Result<providers::HttpResponse> response =
      client->send(providers::HttpRequest::post(fmt::format("{}/report", endpoint))
                       .json(json::to_compact(request)));
  if (!response) return fail(std::string(report_not_sent));

  const Result<std::string> body = response->text();
  const Result<SupportReply> reply =
      body ? json::read<SupportReply>(*body) : Result<SupportReply>(fail(body.error()));
  if (response->status == 200 && reply && reply->accepted == true) return std::string(report_sent);
  if (reply && reply->message && !text::is_blank(*reply->message)) return fail(*reply->message);
  return fail(std::string(report_not_sent));
}

}  // namespace kestrova::backup
