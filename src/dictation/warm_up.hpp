#pragma once
// Work a dictation would otherwise pay for after the user stopped speaking, done ahead of time
// on the runtime's blocking pool: the reads and the client at start-up, the provider's connection
// while the user speaks, the chat service's while the transcript is worked on. Nothing here
// reports a failure; the dictation then pays as it would have.

#include "dictation/app.hpp"
#include "store/settings.hpp"

namespace kestrova::dictation {

// At start-up: the settings, keys and user data a dictation reads, and the shared HTTP client.
void warm_up_for_dictation(App& app);

// When a recording has started: a connection to the resolved provider's speech service, kept
// open while the recording lasts.
void warm_speech_connection(App& app);

// When the transcript arrived from `speech`: a connection to the chat service of `chat`, if that
// is on another host.
void warm_chat_connection(App& app, store::Provider speech, store::Provider chat);

}  // namespace kestrova::dictation
