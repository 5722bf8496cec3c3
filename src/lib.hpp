#pragma once
// The core library's public face: what the shell and the tools reach, one header per subsystem.

#include "common/product.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"

// Settings and user data.
#include "store/api_keys.hpp"
#include "store/hints.hpp"
#include "store/settings.hpp"
#include "store/settings_store.hpp"
#include "store/user_data.hpp"

// Text rules.
#include "text_rules/corrections.hpp"
#include "text_rules/doses.hpp"
#include "text_rules/headings.hpp"
#include "text_rules/rewrite_guard.hpp"
#include "text_rules/snippet_match.hpp"
#include "text_rules/structure_commands.hpp"

// Speech and language-model clients.
#include "providers/api_health.hpp"
#include "providers/formatting.hpp"
#include "providers/model_watch.hpp"
#include "providers/models.hpp"
#include "providers/provider_state.hpp"
#include "providers/transcription.hpp"

// Dictation engine.
#include "dictation/app.hpp"
#include "dictation/fn_coordinator.hpp"
#include "dictation/fn_edge.hpp"
#include "dictation/paste.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/recorder.hpp"
#include "dictation/template_insertion.hpp"

// Backup, template library and diagnostic report.
#include "backup/backup.hpp"
