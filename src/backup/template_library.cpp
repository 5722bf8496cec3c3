#include "backup/template_library.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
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

// The address set into the handle; a handle that could not be made is none.
Result<Url> with_address(Url url, const std::string& address) {
  if (!url) return fail("out of memory");
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
      code != CURLUE_OK)
    return fail(std::string(curl_url_strerror(code)));
  return url;
}

Result<Url> parse_base(std::string_view base) {
  return with_address(Url(curl_url()), std::string(base));
}

// The address `reference` resolves to against `base` (RFC 3986 resolution).
Result<Url> resolve(CURLU* base, const std::string& reference) {
  return with_address(Url(curl_url_dup(base)), reference);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What a path may hold as it is (RFC 3986 "pchar" and "/"), a "%" apart.
bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// The file name as a relative reference: "/" still separates folders and an escape such as
// "%20" is kept, while every other byte a path may not hold (a blank, a non-ASCII byte, "?",
// "#", a back slash, a "%" that starts no escape) is percent-encoded. libcurl's own encoding
// cannot keep the escapes and leaves "?", "#" and back slashes as they are.
std::string path_reference(std::string_view file) {
  std::string out;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const char c = file[i];
    const bool escape =
        c == '%' && i + 2 < file.size() && is_hex_digit(file[i + 1]) && is_hex_digit(file[i + 2]);
    if (is_path_char(c) || escape)
      out += c;
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
  if (decoded == nullptr) return std::nullopt;
  std::string out(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  return out;
}

// How many folders below the library's files folder `rest` (the address after that folder's)
// ends; none when it climbs above it on the way. Escapes are decoded and back slashes taken as
// slashes first, as some servers do before they resolve "..".
std::optional<int> depth_below_folder(std::string_view rest) {
  const std::optional<std::string> decoded = percent_decoded(rest);
  if (!decoded) return std::nullopt;
  const std::string_view path = *decoded;
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return depth;
}

// The address of the template file `file` in the library's files folder. The file name is a
// relative reference to a file in that folder; one that resolves elsewhere (another host, an
// absolute path, "..", "%2e%2e") or to the folder itself is refused.
Result<std::string> template_url(CURLU* files_folder, std::string_view file) {
  KESTROVA_TRY(folder, url_text(files_folder));
  KESTROVA_TRY(url, resolve(files_folder, path_reference(file)));
  KESTROVA_TRY(address, url_text(url.get()));
  const std::optional<int> depth =
      address.starts_with(folder)
          ? depth_below_folder(std::string_view(address).substr(folder.size()))
          : std::nullopt;
  if (!depth) return fail("the file name \"{}\" would leave the library's files folder", file);
  if (*depth == 0)
    return fail("the file name \"{}\" names no file in the library's files folder", file);
  return std::move(address);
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
Result<std::string> download_template(providers::HttpClient& client, std::string url,
                                      const LibraryTemplateRef& ref) {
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
Result<std::vector<LibraryPack>> fetch_catalog(const Services& services, std::string_view base) {
  KESTROVA_TRY(client, services.providers.http_client());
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
Result<std::uint32_t> install_refs(const Services& services,
                                   const std::vector<LibraryTemplateRef>& refs,
                                   std::string_view base) {
  KESTROVA_TRY(base_url, with_context(parse_base(base), "Library address was invalid: {}"));
  KESTROVA_TRY(folder,
               with_context(resolve(base_url.get(), "files/"), "Library address was invalid: {}"));
  // Every address is known before the first request, so a bad file name costs no download.
  std::vector<std::string> urls;
  for (const LibraryTemplateRef& ref : refs) {
    KESTROVA_TRY(url, with_context(template_url(folder.get(), ref.file),
                                   "Template address was invalid: {}"));
    urls.push_back(std::move(url));
  }
  const store::Store& store = services.store;
  KESTROVA_TRY_STATUS(store::load_templates(store));
  KESTROVA_TRY(client, services.providers.http_client());

  std::vector<Download> downloads;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    KESTROVA_TRY(body, download_template(*client, std::move(urls[i]), refs[i]));
    downloads.push_back({std::string(text::trim(refs[i].name)), std::string(text::trim(body))});
  }

  std::uint32_t count = 0;
  KESTROVA_TRY_STATUS(store::edit_templates(store, [&](std::vector<store::Template>& list) {
    NamedMerge merge(list, &store::Template::name, &store::Template::body, MatchKey::as_stored);
    for (const Download& download : downloads) count += merge.take(download.name, download.body);
    return Status{};
  }));
  return count;
}

Result<std::vector<LibraryPack>> fetch_library_catalog(const Services& services,
                                                       std::string_view base) {
  return fetch_catalog(services, base);
}

Result<std::string> install_library_pack(const Services& services, std::string_view title,
                                         std::string_view base) {
  KESTROVA_TRY(packs, fetch_catalog(services, base));
  const auto pack = std::ranges::find(packs, title, &LibraryPack::title);
  if (pack == packs.end()) return fail("That pack could not be found in the library.");
  KESTROVA_TRY(count, install_refs(services, pack->templates, base));
  return fmt::format("Installed {} templates from {}.", count, title);
}

Result<std::string> install_library_selection(const Services& services,
                                              const std::vector<std::string>& files,
                                              std::string_view base) {
  if (files.empty()) return fail("Nothing selected \u2014 tick the templates you want first.");
  KESTROVA_TRY(packs, fetch_catalog(services, base));
  std::vector<LibraryTemplateRef> kept;
  for (const LibraryPack& pack : packs) {
    for (const LibraryTemplateRef& ref : pack.templates) {
      if (std::ranges::find(files, ref.file) != files.end()) kept.push_back(ref);
    }
  }
  if (kept.empty()) return fail("Those templates were not found in the library.");
  KESTROVA_TRY(count, install_refs(services, kept, base));
  return fmt::format("Installed {} selected templates.", count);
}

}  // namespace kestrova::backup
