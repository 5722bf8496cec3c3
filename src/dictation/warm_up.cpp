#include "dictation/warm_up.hpp"

#include <string>

#include "providers/formatting.hpp"
#include "providers/models.hpp"
#include "providers/provider_state.hpp"
#include "providers/transcription.hpp"
#include "store/api_keys.hpp"
#include "store/snippets.hpp"
#include "store/templates.hpp"
#include "store/vocabulary.hpp"

namespace kestrova::dictation {
namespace {

void warm_connection(App& app, store::Provider provider, std::string_view path) {
  auto client = app.providers().http_client();
  if (!client) return;
  (*client)->warm_connection(app.providers().api_url(provider, path));
}

}  // namespace

void warm_up_for_dictation(App& app) {
  app.runtime().spawn_blocking([&app] {
    const auto& store = app.store();
    // The answers stay in the store's cache; only the reading is wanted here.
    (void)providers::resolve_provider(store);
    for (const auto provider : {store::Provider::OpenAI, store::Provider::Groq})
      (void)store::load_api_key(store, provider);
    (void)store::load_vocabulary(store);
    (void)store::load_snippets(store);
    (void)store::active_template_body(store);
    (void)store::active_cleanup_mode(store);
    (void)store::latest_result_display_on(store);
    (void)providers::get_groq_stt_mode(store);
    (void)app.providers().http_client();
  });
}

void warm_speech_connection(App& app) {
  app.runtime().spawn_blocking([&app] {
    auto resolved = providers::resolve_provider(app.store());
    if (resolved) warm_connection(app, resolved->provider, providers::speech_path);
  });
}

void warm_chat_connection(App& app, store::Provider speech, store::Provider chat) {
  if (app.providers().same_host(speech, chat)) return;
  app.runtime().spawn_blocking([&app, chat] { warm_connection(app, chat, providers::chat_path); });
}

}  // namespace kestrova::dictation
