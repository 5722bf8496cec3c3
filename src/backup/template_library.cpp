#include "backup/template_library.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "backup/merge.hpp"
#include "common/text.hpp"
#include "providers/http_client.hpp"
#include "providers/provider_state.hpp"
#include "store/user_data.hpp"

namespace kestrova::backup {

namespace {

using providers::HttpRequest;
using providers::HttpResponse;

// A parsed address (libcurl's URL parser, RFC 3986), freed with its handle.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

Result<std::string> url_text(CURLU* url) {
  char* text = nullptr;
  if (const CURLUcode code = curl_url_get(url, CURLUPART_URL, &text, 0); code != CURLUE_OK)
    return fail(std::string(curl_url_strerror(code)));
  std::string out(text);
  curl_free(text);
  return out;
}

Result<Url> parse_base(std::string_view base) {
  Url url(curl_url());
  if (!url) return fail("out of memory");
  const std::string text(base);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
      code != CURLUE_OK)
    return fail(std::string(curl_url_strerror(code)));
  return url;
}

// "files/{file}" resolved against the base.
Result<std::string> template_url(CURLU* base, std::string_view file) {
  Url url(curl_url_dup(base));
  if (!url) return fail("out of memory");
  const std::string reference = fmt::format("files/{}", file);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0);
      code != CURLUE_OK)
    return fail(std::string(curl_url_strerror(code)));
  return url_text(url.get());
}

bool is_plain_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// A library file name stays inside "files/": segments of letters, digits and "-_.~" joined by
// "/", none of them "." or "..". That rules out absolute paths, schemes (":"), percent-encoded
// separators or dots ("%"), queries, fragments and back slashes.
bool stays_in_files_folder(std::string_view file) {
  if (file.empty()) return false;
  std::size_t start = 0;
  while (start <= file.size()) {
    const std::size_t end = std::min(file.find('/', start), file.size());
    const std::string_view segment = file.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        !std::ranges::all_of(segment, is_plain_segment_char))
      return false;
    start = end + 1;
  }
  return true;
}

// A request whose answer stops at the size limit instead of being read whole first.
HttpRequest limited_get(std::string url) {
  HttpRequest request = HttpRequest::get(std::move(url));
  request.limit_body(library_answer_limit);
  return request;
}

struct Download {
  std::string name;  // trimmed
  std::string body;  // trimmed
};

// One template file, or the sentence that names the reference.
Result<std::string> download_template(providers::HttpClient& client, CURLU* base,
                                      const LibraryTemplateRef& ref) {
  KESTROVA_TRY(url, with_context(template_url(base, ref.file), "Template address was invalid: {}"));
  Result<HttpResponse> response = client.send(limited_get(std::move(url)));
  if (!response) return fail("Could not download \"{}\": {}", ref.name, response.error());
  if (!response->success())
    return fail("Could not download \"{}\" (HTTP {}).", ref.name,
                providers::status_text(response->status));
  Result<std::string> body = response->text();
  if (!body) return fail("Could not read \"{}\": {}", ref.name, body.error());
  if (!text::is_valid_utf8(*body))
    return fail("Could not read \"{}\": it is not UTF-8 text", ref.name);
  return std::move(*body);
}

}  // namespace

// A failure to build the shared client is the client's own sentence, as for every caller.
Result<std::vector<LibraryPack>> fetch_catalog(dictation::App& app, std::string_view base) {
  KESTROVA_TRY(client, app.providers().http_client());
  Result<HttpResponse> response = client->send(limited_get(fmt::format("{}catalog.json", base)));
  if (!response) return fail("Could not reach the template library: {}", response.error());
  if (!response->success())
    return fail("The template library returned HTTP {}.", providers::status_text(response->status));
  Result<std::string> body = response->text();
  if (!body) return fail("The library catalog was invalid: {}", body.error());
  Result<LibraryCatalog> catalog = json::read<LibraryCatalog>(*body);
  if (!catalog) return fail("The library catalog was invalid: {}", catalog.error());
  return std::move(catalog->packs);
}

// The templates file is read before the downloads only to fail early; the downloads' results are
// merged into a fresh read under the file's lock, so an edit made while they ran is kept.
Result<std::uint32_t> install_refs(dictation::App& app, const std::vector<LibraryTemplateRef>& refs,
                                   std::string_view base) {
  KESTROVA_TRY(base_url, with_context(parse_base(base), "Library address was invalid: {}"));
  for (const LibraryTemplateRef& ref : refs) {
    if (!stays_in_files_folder(ref.file))
      return fail(
          "Template address was invalid: the file name \"{}\" would leave the library's "
          "files folder",
          ref.file);
  }
  const store::Store& store = app.store();
  KESTROVA_TRY_STATUS(store::load_templates(store));
  KESTROVA_TRY(client, app.providers().http_client());

  std::vector<Download> downloads;
  for (const LibraryTemplateRef& ref : refs) {
    KESTROVA_TRY(body, download_template(*client, base_url.get(), ref));
    downloads.push_back({std::string(text::trim(ref.name)), std::string(text::trim(body))});
  }

  std::uint32_t count = 0;
  KESTROVA_TRY_STATUS(store::edit_templates(store, [&](std::vector<store::Template>& list) {
    NamedMerge merge(list, &store::Template::name, &store::Template::body, MatchKey::as_stored);
    for (const Download& download : downloads) count += merge.take(download.name, download.body);
    return Status{};
  }));
  return count;
}

Result<std::vector<LibraryPack>> fetch_library_catalog(dictation::App& app, std::string_view base) {
  return fetch_catalog(app, base);
}

Result<std::string> install_library_pack(dictation::App& app, std::string_view title,
                                         std::string_view base) {
  KESTROVA_TRY(packs, fetch_catalog(app, base));
  const auto pack = std::ranges::find(packs, title, &LibraryPack::title);
  if (pack == packs.end()) return fail("That pack could not be found in the library.");
  KESTROVA_TRY(count, install_refs(app, pack->templates, base));
  return fmt::format("Installed {} templates from {}.", count, title);
}

Result<std::string> install_library_selection(dictation::App& app,
                                              const std::vector<std::string>& files,
                                              std::string_view base) {
  if (files.empty()) return fail("Nothing selected \u2014 tick the templates you want first.");
  KESTROVA_TRY(packs, fetch_catalog(app, base));
  std::vector<LibraryTemplateRef> kept;
  for (const LibraryPack& pack : packs) {
    for (const LibraryTemplateRef& ref : pack.templates) {
      if (std::ranges::find(files, ref.file) != files.end()) kept.push_back(ref);
    }
  }
  if (kept.empty()) return fail("Those templates were not found in the library.");
  KESTROVA_TRY(count, install_refs(app, kept, base));
  return fmt::format("Installed {} selected templates.", count);
}

}  // namespace kestrova::backup
