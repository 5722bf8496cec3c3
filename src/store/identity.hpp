#pragma once
// How the user's items (template names, snippet triggers, custom words, auto-corrections) are
// told apart: by their full Unicode lowercase forms, never by A-Z folding alone.

#include <string>
#include <string_view>

namespace kestrova::store {

// True when both texts have the same full Unicode lowercase form (multi-character mappings, final
// sigma). Neither side is trimmed.
bool same_text_case_insensitive(std::string_view a, std::string_view b);

// The form under which snippets are compared: the trimmed trigger in full lowercase.
std::string snippet_key(std::string_view trigger);

}  // namespace kestrova::store
