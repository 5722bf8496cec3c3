#pragma once
// The custom URI scheme that serves the embedded pages to the web views: "kestrova://app/<path>"
// answers with the file at "/<path>" under the pages' content policy; any other host or an unknown
// path fails as not found.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

inline constexpr std::string_view asset_scheme = "kestrova";
inline constexpr std::string_view asset_host = "app";
// The origin of every local page, without a trailing "/".
inline constexpr std::string_view asset_origin = "kestrova://app";

// The Content-Security-Policy of every answer: the pages' own files only; no frames, objects,
// eval, base element, form targets or embedding in another page.
inline constexpr std::string_view page_content_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; frame-src 'none'; "
    "child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

struct SchemeFile {
  std::string media_type;
  std::string bytes;
};

// Looks a file up by its path from the page root ("/index.html"); none when there is none.
using SchemeLookup = std::function<std::optional<SchemeFile>(std::string_view path)>;

// The page address for a path from the page root ("index.html" -> "kestrova://app/index.html").
std::string asset_uri(std::string_view page);

// Whether the address names a file of the scheme: "kestrova://app/" and a path, no port or user.
bool is_asset_uri(std::string_view uri);

// Registers the scheme on the context (before any view loads from it). Requests are answered on
// the main thread; the lookup must not block.
void register_asset_scheme(WebKitWebContext* context, SchemeLookup lookup);

}  // namespace kestrova::platform
