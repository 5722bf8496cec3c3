#include "support/fake_provider_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "support/streamed_body.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrova::test_support {
namespace {

// ---- Test certificate ------------------------------------------------------------------------

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

[[noreturn]] void openssl_failed(const char* what) {
  throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) openssl_failed("extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

Cert make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                      EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) openssl_failed("X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    openssl_failed("X509_sign");
  }
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// ---- Sockets ---------------------------------------------------------------------------------

std::uint16_t socket_port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

// Shuts down the server's connected sockets: the one whose peer uses `peer_port`, or all of them
// when it is 0. The server library does not hand its sockets to handlers, so they are found
// among the process's open files by their addresses.
void shut_down_connections(std::uint16_t local_port, std::uint16_t peer_port) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    sockaddr_storage local{};
    socklen_t local_size = sizeof(local);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
      continue;
    }
    if (socket_port(local) != local_port) continue;
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof(peer);
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;  // the listening socket
    }
    if (peer_port != 0 && socket_port(peer) != peer_port) continue;
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(folder);
}

// The server library's worker pool, counting the connections it is handed.
class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(std::size_t threads, std::atomic<std::size_t>& accepted)
      : pool_(threads), accepted_(accepted) {}
  void enqueue(std::function<void()> task) override {
    ++accepted_;
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::size_t>& accepted_;
};

bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// ---- Reply and records ---------------------------------------------------------------------

Reply Reply::json(std::uint16_t status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::text(std::uint16_t status, std::string body) {
  Reply reply = json(status, std::move(body));
  reply.content_type = "text/plain";
  return reply;
}

Reply Reply::drop_connection() {
  Reply reply;
  reply.kind = Kind::DropConnection;
  return reply;
}

Reply Reply::never_answer() {
  Reply reply;
  reply.kind = Kind::NeverAnswer;
  return reply;
}

Reply Reply::break_off_body(std::uint16_t status, std::string body_start) {
  Reply reply = json(status, std::move(body_start));
  reply.kind = Kind::BreakOffBody;
  return reply;
}

Reply Reply::stream_body(std::uint16_t status, std::size_t bytes, bool chunked) {
  Reply reply;
  reply.kind = Kind::StreamBody;
  reply.status = status;
  reply.content_type = "application/octet-stream";
  reply.streamed_bytes = bytes;
  reply.chunked = chunked;
  return reply;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

Reply& Reply::held_until_released() {
  held = true;
  return *this;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::part_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const RecordedPart& part : parts) {
    if (part.name == name) values.push_back(part.content);
  }
  return values;
}

std::vector<std::string> RecordedRequest::part_names() const {
  std::vector<std::string> names;
  for (const RecordedPart& part : parts) names.push_back(part.name);
  return names;
}

// ---- Server ----------------------------------------------------------------------------------

struct FakeProviderServer::Impl {
  using Route = std::pair<std::string, std::string>;  // method, path

  Transport transport;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::uint16_t port = 0;
  std::filesystem::path ca_file;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> pings{0};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  bool keep_contents = true;
  std::uint64_t release_generation = 0;
  // Held replies take a ticket as they arrive; each release_held() lets the next ticket go.
  std::uint64_t held_tickets = 0;
  std::uint64_t held_released = 0;
  std::map<Route, Reply> standing;
  std::map<Route, std::deque<Reply>> queued;
  std::vector<RecordedRequest> recorded;
  std::shared_ptr<StreamLog> streams = std::make_shared<StreamLog>();

  Reply take_reply(const Route& route) {
    const std::lock_guard guard(mutex);
    if (auto found = queued.find(route); found != queued.end() && !found->second.empty()) {
      Reply reply = std::move(found->second.front());
      found->second.pop_front();
      return reply;
    }
    if (auto found = standing.find(route); found != standing.end()) return found->second;
    return Reply::json(501, R"({"error":{"message":"no reply scripted for )" + route.first + " " +
                                route.second + R"("}})");
  }

  void record(RecordedRequest request) {
    {
      const std::lock_guard guard(mutex);
      if (!keep_contents) {
        request.body.clear();
        request.body.shrink_to_fit();
        for (RecordedPart& part : request.parts) {
          part.content.clear();
          part.content.shrink_to_fit();
        }
      }
      recorded.push_back(std::move(request));
    }
    changed.notify_all();
  }

  // Waits for `wait`, cut short when the server stops; true when it stops.
  bool pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, wait, [&] { return stopping; });
  }

  // Waits for this reply's turn among the held ones; true when the server stops first.
  bool wait_for_hold_release() {
    std::unique_lock lock(mutex);
    const std::uint64_t ticket = held_tickets++;
    changed.wait(lock, [&] { return stopping || held_released > ticket; });
    return stopping;
  }

  void wait_until_released() {
    std::unique_lock lock(mutex);
    const std::uint64_t generation = release_generation;
    changed.wait(lock, [&] { return stopping || release_generation != generation; });
  }

  using Clock = std::chrono::steady_clock;

  static RecordedRequest start_record(const httplib::Request& request) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    for (const auto& [name, value] : request.headers) {
      if (!is_pseudo_header(name)) record.headers.emplace_back(name, value);
    }
    return record;
  }

  bool has_reply(const Route& route) const {
    const std::lock_guard guard(mutex);
    const auto found = queued.find(route);
    return standing.contains(route) || (found != queued.end() && !found->second.empty());
  }

  // A ping is answered the scripted way but is not recorded.
  void respond(const httplib::Request& request, httplib::Response& response, RecordedRequest record,
               Clock::time_point started, bool keep_record = true) {
    const Reply reply = take_reply({record.method, record.path});
    const auto peer_port = static_cast<std::uint16_t>(request.remote_port);
    if (reply.kind == Reply::Kind::Answer && reply.delay.count() == 0 && !reply.held) {
      response.status = reply.status;
      response.set_content(reply.body, reply.content_type.c_str());
      record.handling = Clock::now() - started;
      if (keep_record) this->record(std::move(record));
      return;
    }
    record.handling = Clock::now() - started;
    if (keep_record) this->record(std::move(record));
    const bool stopped =
        (reply.held && wait_for_hold_release()) || (reply.delay.count() > 0 && pause(reply.delay));
    if (stopped) {
      shut_down_connections(port, peer_port);
      return;
    }
    switch (reply.kind) {
      case Reply::Kind::Answer:
        response.status = reply.status;
        response.set_content(reply.body, reply.content_type.c_str());
        return;
      case Reply::Kind::DropConnection:
        shut_down_connections(port, peer_port);
        return;
      case Reply::Kind::NeverAnswer:
        wait_until_released();
        shut_down_connections(port, peer_port);
        return;
      case Reply::Kind::BreakOffBody: {
        response.status = reply.status;
        const std::string body = reply.body;
        // Promises more than it sends, then fails the write, which closes the connection.
        response.set_content_provider(body.size() + 64, reply.content_type,
                                      [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                        sink.write(body.data(), body.size());
                                        return false;
                                      });
        return;
      }
      case Reply::Kind::StreamBody:
        response.status = reply.status;
        stream_filler(response, reply.streamed_bytes,
                      reply.chunked ? Framing::Chunked : Framing::Length, reply.content_type,
                      streams);
        return;
    }
  }
};

FakeProviderServer::FakeProviderServer(Transport transport, std::chrono::seconds keep_alive)
    : impl_(std::make_unique<Impl>()) {
  // A write to a connection the client has closed must fail, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->transport = transport;

  if (transport == Transport::Https) {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) openssl_failed("key generation");
    Cert ca = make_certificate(ca_key.get(), "Kestrova Test CA", 1, nullptr, nullptr);
    Cert leaf = make_certificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());

    char name[] = "/tmp/kestrova-test-ca-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) openssl_failed("mkstemp");
    ::close(fd);
    impl_->ca_file = name;
    std::ofstream(impl_->ca_file, std::ios::binary | std::ios::trunc) << to_pem(ca.get());

    auto server = std::make_unique<httplib::SSLServer>(leaf.get(), server_key.get());
    if (!server->is_valid()) openssl_failed("SSLServer");
    impl_->server = std::move(server);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }

  httplib::Server& server = *impl_->server;
  Impl* impl = impl_.get();
  server.new_task_queue = [impl] { return new CountingQueue(8, impl->accepted); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1'000'000);
  server.set_keep_alive_timeout(static_cast<time_t>(keep_alive.count()));
  server.set_read_timeout(30, 0);
  server.set_write_timeout(30, 0);
  server.set_payload_max_length(64 * 1024 * 1024);

  server.Post(".*", [impl](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
    const auto started = Impl::Clock::now();
    RecordedRequest record = Impl::start_record(request);
    if (request.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            record.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t size) {
            if (!record.parts.empty()) record.parts.back().content.append(data, size);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t size) {
        record.body.append(data, size);
        return true;
      });
    }
    impl->respond(request, response, std::move(record), started);
  });
  server.Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
    const auto started = Impl::Clock::now();
    RecordedRequest record = Impl::start_record(request);
    record.body = request.body;
    impl->respond(request, response, std::move(record), started);
  });

  server.Options(".*", [impl](const httplib::Request& request, httplib::Response& response) {
    ++impl->pings;
    impl->changed.notify_all();
    if (impl->has_reply({request.method, request.path})) {
      impl->respond(request, response, Impl::start_record(request), Impl::Clock::now(), false);
    } else {
      response.status = 204;
    }
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake provider server: no free port");
  impl_->port = static_cast<std::uint16_t>(port);
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeProviderServer::~FakeProviderServer() {
  {
    const std::lock_guard guard(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  // Idle kept-alive connections would otherwise hold the workers until their time-out.
  shut_down_connections(impl_->port, 0);
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (!impl_->ca_file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(impl_->ca_file, ignored);
  }
}

std::string FakeProviderServer::base_url() const {
  return std::string(impl_->transport == Transport::Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t FakeProviderServer::port() const {
  return impl_->port;
}

const std::filesystem::path& FakeProviderServer::ca_file() const {
  return impl_->ca_file;
}

void FakeProviderServer::set_reply(std::string_view method, std::string_view path, Reply reply) {
  const std::lock_guard guard(impl_->mutex);
  impl_->standing.insert_or_assign(Impl::Route(method, path), std::move(reply));
}

void FakeProviderServer::queue_reply(std::string_view method, std::string_view path, Reply reply) {
  const std::lock_guard guard(impl_->mutex);
  impl_->queued[Impl::Route(method, path)].push_back(std::move(reply));
}

void FakeProviderServer::release_waiting() {
  {
    const std::lock_guard guard(impl_->mutex);
    ++impl_->release_generation;
  }
  impl_->changed.notify_all();
}

void FakeProviderServer::release_held() {
  {
    const std::lock_guard guard(impl_->mutex);
    ++impl_->held_released;
  }
  impl_->changed.notify_all();
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
  const std::lock_guard guard(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeProviderServer::requests_to(std::string_view path) const {
  const std::lock_guard guard(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : impl_->recorded) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t FakeProviderServer::request_count() const {
  const std::lock_guard guard(impl_->mutex);
  return impl_->recorded.size();
}

bool FakeProviderServer::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

void FakeProviderServer::keep_contents(bool keep) {
  const std::lock_guard guard(impl_->mutex);
  impl_->keep_contents = keep;
}

void FakeProviderServer::clear_requests() {
  const std::lock_guard guard(impl_->mutex);
  impl_->recorded.clear();
}

std::optional<std::size_t> FakeProviderServer::next_stream_sent(std::chrono::milliseconds timeout) {
  return impl_->streams->next_ended(timeout);
}

std::size_t FakeProviderServer::connections_accepted() const {
  return impl_->accepted.load();
}

std::size_t FakeProviderServer::server_pings() const {
  return impl_->pings.load();
}

std::size_t FakeProviderServer::tls_handshakes() const {
  if (impl_->transport != Transport::Https) return 0;
  auto& server = static_cast<httplib::SSLServer&>(*impl_->server);
  return static_cast<std::size_t>(SSL_CTX_sess_accept_good(server.ssl_context()));
}

}  // namespace kestrova::test_support
