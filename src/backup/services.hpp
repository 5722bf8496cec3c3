#pragma once
// What the backup commands work with: the settings and user data, the clipboard (settings and the
// report copied and pasted) and the shared HTTP client (the template library, the support desk).

#include "platform/clipboard.hpp"
#include "providers/provider_state.hpp"
#include "store/store.hpp"

namespace kestrova::backup {

struct Services {
  const store::Store& store;
  platform::Clipboard& clipboard;
  // Only its shared HTTP client is used: built on first use, with the same failure for every
  // caller.
  providers::ProviderState& providers;
};

}  // namespace kestrova::backup
