#include "platform/linux/uri_scheme.hpp"

#include <fmt/format.h>

#include <memory>

#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform {
namespace {

struct SchemeState {
  SchemeLookup lookup;
};

void fail_not_found(WebKitURISchemeRequest* request, std::string_view what) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "404 Not Found: %.*s",
                              static_cast<int>(what.size()), what.data());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The path of a "kestrova://app/..." address, or none for any other authority. The query and
// fragment are not part of the file's path.
std::optional<std::string> local_path(const char* uri) {
  GErrorSlot error;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, error.out());
  if (!parsed) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(parsed);
  if (std::string_view(g_uri_get_scheme(parsed)) == asset_scheme && host &&
      std::string_view(host) == asset_host && g_uri_get_port(parsed) == -1 &&
      !g_uri_get_userinfo(parsed))
    path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<SchemeState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = local_path(uri);
  if (!path || path->empty()) return fail_not_found(request, uri);
  auto file = state.lookup(*path);
  if (!file) return fail_not_found(request, *path);

  // The bytes move into the GBytes, which frees them with the stream.
  auto* owned = new std::string(std::move(file->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // The view takes the bare media type; the full header (with its charset) goes to the page.
  const std::string_view full = file->media_type;
  const std::string bare(full.substr(0, full.find(';')));
  webkit_uri_scheme_response_set_content_type(response.get(), bare.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", file->media_type.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               std::string(page_content_policy).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string asset_uri(std::string_view page) {
  if (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", asset_origin, page);
}

bool is_asset_uri(std::string_view uri) {
  const auto path = local_path(std::string(uri).c_str());
  return path && path->starts_with('/');
}

void register_asset_scheme(WebKitWebContext* context, SchemeLookup lookup) {
  const std::string scheme(asset_scheme);
  auto* state = new SchemeState{std::move(lookup)};
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), answer_request, state,
      [](gpointer data) { delete static_cast<SchemeState*>(data); });
  // The pages load their scripts as modules from the same origin, which needs a secure,
  // CORS-enabled scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kestrova::platform
