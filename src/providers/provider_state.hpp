#pragma once
// The process-wide state of the provider clients, in one owner that the application object holds
// and passes in: the model-choice table, the health table, the addresses of the two services and
// the one HTTP client, built on first use. Tests make their own.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "providers/api_health.hpp"
#include "providers/http_client.hpp"
#include "providers/models.hpp"

namespace kestrova::providers {

// The API hosts (scheme, host and optional port). The services' base paths are fixed and follow
// the host: OpenAI "/v1", Groq "/openai/v1".
struct ApiHosts {
  std::string openai = "https://api.openai.com";
  std::string groq = "https://api.groq.com";
};

inline constexpr std::string_view openai_base_path = "/v1";
inline constexpr std::string_view groq_base_path = "/openai/v1";

// The largest answer body the speech and chat clients read; a five-minute transcript is a few
// kilobytes, so anything near this is no answer worth holding in memory or showing.
inline constexpr std::size_t provider_answer_limit = 16 * 1024 * 1024;

class ProviderState {
 public:
  struct Options {
    // Tests point both hosts at a local server; the application keeps the defaults.
    ApiHosts api_hosts;
    HttpClient::Options http;
    // The wall clock of the health table; the system's when empty.
    ApiHealth::Clock clock;
  };

  ProviderState();
  explicit ProviderState(Options options);
  ProviderState(const ProviderState&) = delete;
  ProviderState& operator=(const ProviderState&) = delete;

  ModelChoice& model_choice() { return model_choice_; }
  const ModelChoice& model_choice() const { return model_choice_; }
  ApiHealth& api_health() { return api_health_; }
  const ApiHealth& api_health() const { return api_health_; }

  // The shared client. The first call builds it (concurrent first calls build it once); every
  // later call gets the same one, or the same build failure:
  // "failed to build the shared HTTP client: {}".
  [[nodiscard]] Result<HttpClient*> http_client();

  // The provider's API base address ("https://api.groq.com/openai/v1") followed by `path`.
  std::string api_url(Provider provider, std::string_view path) const;
  // Whether the two providers' services are on one host (tests put both on one local server).
  bool same_host(Provider a, Provider b) const { return host(a) == host(b); }

 private:
  const std::string& host(Provider provider) const {
    return provider == Provider::Groq ? options_.api_hosts.groq : options_.api_hosts.openai;
  }

  Options options_;
  ModelChoice model_choice_;
  ApiHealth api_health_;
  std::once_flag client_once_;
  std::unique_ptr<HttpClient> client_;
  std::string client_error_;
};

}  // namespace kestrova::providers
