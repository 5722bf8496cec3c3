#include "providers/provider_state.hpp"

#include <fmt/format.h>

namespace kestrova::providers {

ProviderState::ProviderState() : ProviderState(Options{}) {}

ProviderState::ProviderState(Options options)
    : options_(std::move(options)), api_health_(options_.clock) {}

Result<HttpClient*> ProviderState::http_client() {
  std::call_once(client_once_, [this] {
    auto built = HttpClient::create(options_.http);
    if (built) {
      client_ = std::move(*built);
    } else {
      client_error_ = fmt::format("failed to build the shared HTTP client: {}", built.error());
    }
  });
  if (!client_) return fail(client_error_);
  return client_.get();
}

std::string ProviderState::api_url(Provider provider, std::string_view path) const {
  if (provider == Provider::Groq) {
    return fmt::format("{}{}{}", options_.api_hosts.groq, groq_base_path, path);
  }
  return fmt::format("{}{}{}", options_.api_hosts.openai, openai_base_path, path);
}

}  // namespace kestrova::providers
