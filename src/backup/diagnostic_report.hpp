#pragma once
// The diagnostic report: a short plain-text picture of the installation (version, system, the four
// settings that shape a dictation, the end of the diagnostic log) for the maker's support.

#include <string>
#include <string_view>

#include "backup/services.hpp"
#include "common/product.hpp"
#include "common/result.hpp"

namespace kestrova::backup {

// The report, built fresh; never fails. Quoted dictated text, snippet triggers, template names and
// anything that looks like an API key are masked in the log section.
std::string build_diagnostic_report(const Services& services);

// Page commands: "copy_diagnostic_report" (main thread), "send_diagnostic_report" (task).
[[nodiscard]] Result<std::string> copy_diagnostic_report(const Services& services);
[[nodiscard]] Result<std::string> send_diagnostic_report(
    const Services& services, std::string_view endpoint = product::support_endpoint);

}  // namespace kestrova::backup
