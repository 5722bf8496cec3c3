#include "dictation/warm_up.hpp"

#include <cstdint>
#include <string>
#include <utility>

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

bool still_recording(App& app, std::uint64_t recording) {
  if (app.state().recordings_started.load() != recording) return false;
  auto recorder = app.state().recorder.lock();
  return !recorder.poisoned() && recorder->is_recording();
}

// The server closes an idle connection when its keep-alive ends, which can come before a long
// dictation does: while the user speaks, the connection is looked at every few hundred
// milliseconds and opened again once closed.
void keep_warm_while_recording(App& app, std::uint64_t recording, std::string url) {
  (void)app.runtime().after(
      app.timings().connection_check, [&app, recording, url = std::move(url)]() mutable {
        app.runtime().spawn_blocking([&app, recording, url = std::move(url)]() mutable {
          if (!still_recording(app, recording)) return;
          if (auto client = app.providers().http_client()) (*client)->keep_connection_warm(url);
          keep_warm_while_recording(app, recording, std::move(url));
        });
      });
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
  const std::uint64_t recording = ++app.state().recordings_started;
  app.runtime().spawn_blocking([&app, recording] {
    auto resolved = providers::resolve_provider(app.store());
    if (!resolved) return;
    warm_connection(app, resolved->provider, providers::speech_path);
    keep_warm_while_recording(app, recording,
                              app.providers().api_url(resolved->provider, providers::speech_path));
  });
}

void warm_chat_connection(App& app, store::Provider speech, store::Provider chat) {
  if (app.providers().same_host(speech, chat)) return;
  auto client = app.providers().http_client();
  if (!client) return;
  // Claimed here, so that the chat request the pipeline makes next waits for this connection
  // instead of opening one of its own.
  auto warm_up = (*client)->claim_warm_up(app.providers().api_url(chat, providers::chat_path));
  if (warm_up) app.runtime().spawn_blocking(std::move(warm_up));
}

}  // namespace kestrova::dictation
