#include "providers/http_client.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"

namespace kestrova::providers {
namespace {

// RFC 7230 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::size_t token_length(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_token_char(text[end])) ++end;
  return end - from;
}

void skip_blanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// "type/subtype" followed by any number of "; name=value" parameters.
Status check_media_type(std::string_view media_type) {
  const auto invalid = [&] { return fail("the media type \"{}\" is not valid", media_type); };
  std::size_t pos = 0;
  const std::size_t type = token_length(media_type, pos);
  if (type == 0) return invalid();
  pos += type;
  if (pos >= media_type.size() || media_type[pos] != '/') return invalid();
  ++pos;
  const std::size_t subtype = token_length(media_type, pos);
  if (subtype == 0) return invalid();
  pos += subtype;
  for (;;) {
    skip_blanks(media_type, pos);
    if (pos == media_type.size()) return {};
    if (media_type[pos] != ';') return invalid();
    ++pos;
    skip_blanks(media_type, pos);
    const std::size_t name = token_length(media_type, pos);
    if (name == 0) return invalid();
    pos += name;
    if (pos >= media_type.size() || media_type[pos] != '=') return invalid();
    ++pos;
    if (pos < media_type.size() && media_type[pos] == '"') {
      ++pos;
      while (pos < media_type.size() && media_type[pos] != '"') {
        if (media_type[pos] == '\\') ++pos;
        if (pos < media_type.size() && (media_type[pos] == '\r' || media_type[pos] == '\n')) {
          return invalid();
        }
        ++pos;
      }
      if (pos >= media_type.size()) return invalid();
      ++pos;
    } else {
      const std::size_t value = token_length(media_type, pos);
      if (value == 0) return invalid();
      pos += value;
    }
  }
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos ||
         text.find('\0') != std::string_view::npos;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The request's header list; entries that held a secret are wiped before the list is freed.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* entry = list_; entry != nullptr; entry = entry->next) {
      if (entry->data != nullptr) explicit_bzero(entry->data, strlen(entry->data));
    }
    curl_slist_free_all(list_);
  }

  // The list takes a copy of the line.
  bool append(const char* line) {
    curl_slist* longer = curl_slist_append(list_, line);
    if (longer == nullptr) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the callbacks collect during one transfer.
struct Transfer {
  std::string body;
  int last_status = 0;
  bool final_headers_done = false;
  std::optional<std::size_t> max_body;
  std::optional<std::uint64_t> content_length;  // of the answer whose headers are arriving
  bool over_limit = false;
};

// Returning a count other than the one handed in makes the transfer library stop the transfer.
constexpr std::size_t abort_transfer = 0;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer->max_body && length > *transfer->max_body - transfer->body.size()) {
    transfer->over_limit = true;
    return abort_transfer;
  }
  std::string& body = transfer->body;
  if (transfer->max_body && body.size() + length > body.capacity()) {
    // Grown by doubling, as append and reserve do, but never past the limit, which a body can
    // never use; a fresh string takes the capacity asked for exactly.
    std::string grown;
    grown.reserve(
        std::min(std::max(2 * body.capacity(), body.size() + length), *transfer->max_body));
    grown.append(body);
    body.swap(grown);
  }
  body.append(data, length);
  return length;
}

// The value of a "Content-Length" header line, or none for any other line.
std::optional<std::uint64_t> content_length_of(std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size() ||
      !text::equals_ignore_ascii_case(line.substr(0, name.size()), name))
    return std::nullopt;
  const std::string_view value = text::trim(line.substr(name.size()));
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos && blank + 4 <= line.size()) {
      int code = 0;
      for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') {
          code = 0;
          break;
        }
        code = code * 10 + (c - '0');
      }
      transfer->last_status = code;
    }
    transfer->content_length.reset();
  } else if (line == "\r\n" || line == "\n") {
    // An interim answer (100 Continue) ends its own header block; only a final one counts.
    if (transfer->last_status >= 200) {
      transfer->final_headers_done = true;
      // A body announced as too long is refused before any of it is read.
      if (transfer->max_body && transfer->content_length &&
          *transfer->content_length > *transfer->max_body) {
        transfer->over_limit = true;
        return abort_transfer;
      }
    }
  } else if (const auto length = content_length_of(line)) {
    transfer->content_length = length;
  }
  return size * count;
}

constexpr std::string_view headers_cut_short_text =
    "the connection closed before the answer's headers were complete";

constexpr std::size_t max_idle_handles = 8;
// A warm-up that has not finished by then is of no use to the request it was meant for.
constexpr std::chrono::milliseconds warm_up_limit = std::chrono::seconds(10);

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// "https://host:443": the part of an address that decides which connections can carry it; empty
// when the address cannot be read.
std::string origin_of(std::string_view address) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
    return {};
  std::string origin;
  for (const auto& [part, separator] :
       {std::pair{CURLUPART_SCHEME, "://"}, std::pair{CURLUPART_HOST, ":"},
        std::pair{CURLUPART_PORT, ""}}) {
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    origin.append(value).append(separator);
    curl_free(value);
  }
  return origin;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// Large uploads (a minute of audio is about 2 MB) go out in few, large writes.
constexpr long upload_buffer_bytes = 512 * 1024;

// Streams one form part from the request's own memory instead of copying it into the form.
struct PartReader {
  std::string_view data;
  std::size_t offset = 0;

  static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* reader = static_cast<PartReader*>(user);
    const std::size_t length = std::min(size * count, reader->data.size() - reader->offset);
    std::memcpy(buffer, reader->data.data() + reader->offset, length);
    reader->offset += length;
    return length;
  }
  static int seek(void* user, curl_off_t offset, int origin) {
    auto* reader = static_cast<PartReader*>(user);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > reader->data.size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    reader->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

}  // namespace

std::string size_limit_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  if (bytes >= kib * kib && bytes % (kib * kib) == 0)
    return fmt::format("{} MiB", bytes / (kib * kib));
  if (bytes >= kib && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
  return fmt::format("{} bytes", bytes);
}

// ---- Forms and requests -----------------------------------------------------------------------

Result<FormPart> file_part(std::string name, std::string bytes, std::string file_name,
                           std::string_view media_type) {
  KESTROVA_TRY_STATUS(check_media_type(media_type));
  return FormPart{std::move(name), std::move(bytes), std::nullopt, std::move(file_name),
                  std::string(media_type)};
}

Result<FormPart> borrowed_file_part(std::string name, std::string_view bytes, std::string file_name,
                                    std::string_view media_type) {
  KESTROVA_TRY_STATUS(check_media_type(media_type));
  return FormPart{std::move(name), std::string(), bytes, std::move(file_name),
                  std::string(media_type)};
}

MultipartForm& MultipartForm::text(std::string name, std::string value) {
  parts_.push_back(
      FormPart{std::move(name), std::move(value), std::nullopt, std::nullopt, std::nullopt});
  return *this;
}

MultipartForm& MultipartForm::part(FormPart part) {
  parts_.push_back(std::move(part));
  return *this;
}

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::post(std::string url) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  return request;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::bearer(const Secret& api_key) {
  Secret value("Bearer ");
  value.append(api_key.reveal());
  headers.emplace_back("Authorization", std::move(value));
  return *this;
}

HttpRequest& HttpRequest::json(std::string text_body) {
  return bytes(std::move(text_body), "application/json");
}

HttpRequest& HttpRequest::text(std::string text_body) {
  return bytes(std::move(text_body), "text/plain; charset=utf-8");
}

HttpRequest& HttpRequest::bytes(std::string bytes_body, std::string media_type) {
  body = BytesBody{std::move(bytes_body), std::move(media_type)};
  return *this;
}

HttpRequest& HttpRequest::form(MultipartForm form_body) {
  body = std::move(form_body);
  return *this;
}

HttpRequest& HttpRequest::limit_body(std::size_t max_bytes) {
  max_body_bytes = max_bytes;
  return *this;
}

std::string describe(const HttpRequest& request) {
  std::string out = fmt::format("{} {}", request.method, request.url);
  for (const HttpHeader& header : request.headers) {
    out +=
        fmt::format("; {}: {}", header.name(), header.sensitive() ? "[sensitive]" : header.value());
  }
  if (const auto* bytes = std::get_if<BytesBody>(&request.body)) {
    out += fmt::format("; body: {} bytes of {}", bytes->bytes.size(), bytes->media_type);
  } else if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
    out += "; form:";
    for (const FormPart& part : form->parts()) {
      out += fmt::format(" {} ({} bytes)", part.name, part.bytes().size());
    }
  }
  return out;
}

Result<std::string> HttpResponse::text() const {
  if (body_error) return fail(*body_error);
  return body;
}

std::string status_text(std::uint16_t status) {
  std::string_view reason;
  switch (status) {
    case 100:
      reason = "Continue";
      break;
    case 101:
      reason = "Switching Protocols";
      break;
    case 102:
      reason = "Processing";
      break;
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 203:
      reason = "Non Authoritative Information";
      break;
    case 204:
      reason = "No Content";
      break;
    case 205:
      reason = "Reset Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 207:
      reason = "Multi-Status";
      break;
    case 208:
      reason = "Already Reported";
      break;
    case 226:
      reason = "IM Used";
      break;
    case 300:
      reason = "Multiple Choices";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 305:
      reason = "Use Proxy";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 402:
      reason = "Payment Required";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 406:
      reason = "Not Acceptable";
      break;
    case 407:
      reason = "Proxy Authentication Required";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 410:
      reason = "Gone";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 412:
      reason = "Precondition Failed";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 416:
      reason = "Range Not Satisfiable";
      break;
    case 417:
      reason = "Expectation Failed";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 421:
      reason = "Misdirected Request";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 423:
      reason = "Locked";
      break;
    case 424:
      reason = "Failed Dependency";
      break;
    case 426:
      reason = "Upgrade Required";
      break;
    case 428:
      reason = "Precondition Required";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 451:
      reason = "Unavailable For Legal Reasons";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
    case 506:
      reason = "Variant Also Negotiates";
      break;
    case 507:
      reason = "Insufficient Storage";
      break;
    case 508:
      reason = "Loop Detected";
      break;
    case 510:
      reason = "Not Extended";
      break;
    case 511:
      reason = "Network Authentication Required";
      break;
    default:
      reason = "<unknown status code>";
      break;
  }
  return fmt::format("{} {}", status, reason);
}

// ---- HttpClient -------------------------------------------------------------------------------

// The state every request shares: the share object (TLS sessions and resolved names, guarded by
// libcurl's lock callbacks) and the idle transfer handles, each of which keeps its own warm
// connections (libcurl does not support one connection cache used by concurrent threads). A
// handle serves one request at a time; a request takes the handle that last spoke to its host,
// or else the last one returned, so it finds that handle's connection still open.
struct HttpClient::Shared {
  struct Idle {
    Easy handle;
    std::string origin;
    // The handle's connection to `origin`, kept open after its last transfer; none when closed.
    curl_socket_t socket = CURL_SOCKET_BAD;
  };

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::condition_variable warm_up_done;
  std::vector<Idle> idle;
  std::set<std::string, std::less<>> warming;  // hosts with a warm-up under way

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    idle.clear();  // every handle leaves the share before the share goes
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // A request to a host being warmed waits for the warm-up: its connection is nearer to ready
  // than a new one would be.
  Easy acquire(const std::string& origin) {
    {
      std::unique_lock guard(pool_mutex);
      warm_up_done.wait(guard, [&] { return !warming.contains(origin); });
      if (auto handle = take_idle(origin)) return handle;
    }
    return Easy(curl_easy_init());
  }

  // Claims the warm-up of `origin`; false when one is under way already.
  bool start_warm_up(const std::string& origin) {
    const std::lock_guard guard(pool_mutex);
    return warming.insert(origin).second;
  }

  Easy acquire_for_warm_up(const std::string& origin) {
    {
      const std::lock_guard guard(pool_mutex);
      if (auto handle = take_idle(origin)) return handle;
    }
    return Easy(curl_easy_init());
  }

  void end_warm_up(const std::string& origin) {
    {
      const std::lock_guard guard(pool_mutex);
      warming.erase(origin);
    }
    warm_up_done.notify_all();
  }

  void release(Easy handle, std::string origin) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
      socket = CURL_SOCKET_BAD;
    // Forget this request's options (they point at memory that is about to go); the handle's
    // connections and the share stay.
    curl_easy_reset(handle.get());
    const std::lock_guard guard(pool_mutex);
    if (idle.size() < max_idle_handles)
      idle.push_back({std::move(handle), std::move(origin), socket});
  }

  // Whether an idle handle holds a connection to `origin` that the server has not begun to
  // close: nothing has arrived on it since its last answer (a close, a TLS closing alert or a
  // protocol notice all make it readable), and a handle taken now would find it so.
  bool has_quiet_connection(const std::string& origin) {
    const std::lock_guard guard(pool_mutex);
    if (warming.contains(origin)) return true;  // one is being made
    const auto last = std::find_if(idle.rbegin(), idle.rend(),
                                   [&](const Idle& entry) { return entry.origin == origin; });
    if (last == idle.rend() || last->socket == CURL_SOCKET_BAD) return false;
    pollfd watched{last->socket, POLLIN | POLLRDHUP, 0};
    return poll(&watched, 1, 0) == 0;
  }

 private:
  // Called with the pool locked.
  Easy take_idle(const std::string& origin) {
    if (idle.empty()) return {};
    auto chosen = std::find_if(idle.rbegin(), idle.rend(),
                               [&](const Idle& entry) { return entry.origin == origin; });
    const auto position = chosen != idle.rend() ? std::prev(chosen.base()) : std::prev(idle.end());
    Easy handle = std::move(position->handle);
    idle.erase(position);
    return handle;
  }
};

HttpClient::HttpClient(Options options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

bool HttpClient::set_common_options(CURL* easy, std::chrono::milliseconds limit) const {
  bool ok =
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  if (options_.ca_file) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file->c_str()) == CURLE_OK;
  }
  return ok;
}

// libcurl never gives a request a connection that was opened with CURLOPT_CONNECT_ONLY, so the
// warm-up makes a real exchange, the one HTTP defines as a no-op on the server as a whole, on
// the handle the request will take next.
void HttpClient::warm_claimed(const std::string& origin) {
  if (Easy handle = shared_->acquire_for_warm_up(origin)) {
    CURL* easy = handle.get();
    const std::string root = origin + "/";
    if (set_common_options(easy, std::min(options_.timeout, warm_up_limit)) &&
        curl_easy_setopt(easy, CURLOPT_URL, root.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "OPTIONS") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, "*") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard_body) == CURLE_OK) {
      (void)curl_easy_perform(easy);
    }
    shared_->release(std::move(handle), origin);
  }
}

std::function<void()> HttpClient::claim_warm_up(std::string_view url) {
  std::string origin = origin_of(url);
  if (origin.empty() || !shared_->start_warm_up(origin)) return {};
  // Ends the claim when the work has run, or when it is dropped unrun.
  struct Claim {
    Shared& shared;
    std::string origin;
    Claim(Shared& to, std::string of) : shared(to), origin(std::move(of)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { shared.end_warm_up(origin); }
  };
  auto claim = std::make_shared<Claim>(*shared_, std::move(origin));
  return [this, claim] { warm_claimed(claim->origin); };
}

void HttpClient::warm_connection(std::string_view url) {
  if (auto work = claim_warm_up(url)) work();
}

void HttpClient::keep_connection_warm(std::string_view url) {
  const std::string origin = origin_of(url);
  if (origin.empty() || shared_->has_quiet_connection(origin)) return;
  warm_connection(url);
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(Options options) {
  static std::once_flag global_once;
  static CURLcode global_code = CURLE_OK;
  std::call_once(global_once, [] { global_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_code != CURLE_OK) {
    return fail("the transfer library could not start: {}", curl_easy_strerror(global_code));
  }
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (version == nullptr || (version->features & CURL_VERSION_SSL) == 0) {
    return fail("the transfer library has no TLS support");
  }
  if (options.timeout <= std::chrono::milliseconds::zero()) {
    return fail("the time limit must be longer than zero");
  }
  if (options.ca_file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(*options.ca_file, error)) {
      return fail("the certificate file {} cannot be read", options.ca_file->string());
    }
  }

  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return fail("the connection share could not be created");
  const auto share_option = [&](CURLSHoption option, auto value) -> Status {
    const CURLSHcode code = curl_share_setopt(shared->share, option, value);
    if (code != CURLSHE_OK)
      return fail("the connection share refused a setting: {}", curl_share_strerror(code));
    return {};
  };
  KESTROVA_TRY_STATUS(share_option(CURLSHOPT_LOCKFUNC, &Shared::lock));
  KESTROVA_TRY_STATUS(share_option(CURLSHOPT_UNLOCKFUNC, &Shared::unlock));
  KESTROVA_TRY_STATUS(share_option(CURLSHOPT_USERDATA, static_cast<void*>(shared.get())));
  KESTROVA_TRY_STATUS(share_option(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
  KESTROVA_TRY_STATUS(share_option(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));

  // One handle up front, so a library that cannot make handles fails here and not mid-dictation.
  Easy first(curl_easy_init());
  if (!first) return fail("the transfer library could not create a transfer handle");
  shared->idle.push_back({std::move(first), std::string()});

  return std::unique_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  for (const HttpHeader& header : request.headers) {
    if (has_line_break(header.name()) || has_line_break(header.value()) || header.name().empty() ||
        header.name().find(':') != std::string::npos) {
      return fail("the request header {} holds a character that is not allowed", header.name());
    }
  }
  if (has_line_break(request.url)) return fail("the address holds a line break");

  const std::string origin = origin_of(request.url);
  Easy handle = shared_->acquire(origin);
  if (!handle) return fail("the transfer library could not create a transfer handle");
  CURL* easy = handle.get();

  Transfer transfer;
  transfer.max_body = request.max_body_bytes;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  HeaderList headers;
  std::vector<PartReader> readers;
  Mime mime;
  bool setup_ok = true;
  const auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) setup_ok = false;
  };

  set(CURLOPT_URL, request.url.c_str());
  if (!set_common_options(easy, options_.timeout)) setup_ok = false;
  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_bytes);

  for (const HttpHeader& header : request.headers) {
    // Every line is built in a wiping buffer: the value may be a secret.
    Secret line(header.name());
    line.append(": ");
    line.append(header.value());
    if (!headers.append(line.c_str())) setup_ok = false;
  }

  const bool has_body = !std::holds_alternative<std::monostate>(request.body);
  if (request.method == "GET" && !has_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
    if (!has_body) {
      set(CURLOPT_POSTFIELDS, "");
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  if (const auto* bytes = std::get_if<BytesBody>(&request.body)) {
    set(CURLOPT_POSTFIELDS, bytes->bytes.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->bytes.size()));
    if (!headers.append(("Content-Type: " + bytes->media_type).c_str())) setup_ok = false;
  } else if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
    mime.reset(curl_mime_init(easy));
    if (!mime) setup_ok = false;
    readers.reserve(form->parts().size());  // the readers' addresses must stay put
    for (const FormPart& part : form->parts()) {
      if (!mime) break;
      curl_mimepart* mime_part = curl_mime_addpart(mime.get());
      PartReader& reader = readers.emplace_back(PartReader{part.bytes()});
      if (mime_part == nullptr || curl_mime_name(mime_part, part.name.c_str()) != CURLE_OK ||
          curl_mime_data_cb(mime_part, static_cast<curl_off_t>(part.bytes().size()),
                            &PartReader::read, &PartReader::seek, nullptr, &reader) != CURLE_OK ||
          (part.file_name && curl_mime_filename(mime_part, part.file_name->c_str()) != CURLE_OK) ||
          (part.media_type && curl_mime_type(mime_part, part.media_type->c_str()) != CURLE_OK)) {
        setup_ok = false;
      }
    }
    if (mime) set(CURLOPT_MIMEPOST, mime.get());
  }
  // The body goes out at once instead of after a "100 Continue" round trip.
  if (has_body && !headers.append("Expect:")) setup_ok = false;
  set(CURLOPT_HTTPHEADER, headers.get());

  if (!setup_ok) {
    shared_->release(std::move(handle), origin);
    return fail("the transfer library refused the request settings");
  }

  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  shared_->release(std::move(handle), origin);

  std::string error_text;
  if (code != CURLE_OK) {
    error_text = error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                         : std::string(curl_easy_strerror(code));
    if (!error_text.empty() && error_text.back() == '\n') error_text.pop_back();
  }
  // Headers that never completed are no answer, even when the transfer library calls the
  // exchange a success (a status line and then a closed connection).
  if (!transfer.final_headers_done || status < 200) {
    if (code == CURLE_OK) return fail(std::string(headers_cut_short_text));
    return fail(std::move(error_text));
  }

  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.body = std::move(transfer.body);
  if (transfer.over_limit) {
    response.body_over_limit = true;
    response.body_error =
        fmt::format("the answer is larger than the {} limit", size_limit_text(*transfer.max_body));
  } else if (code != CURLE_OK) {
    response.body_error = std::move(error_text);
  }
  return response;
}

}  // namespace kestrova::providers
