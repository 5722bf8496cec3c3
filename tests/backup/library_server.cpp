#include "backup/library_server.hpp"

#include <csignal>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include <httplib.h>

#include "support/streamed_body.hpp"

namespace kestrova::backup::testing {

void Gate::pass() {
  std::unique_lock lock(mutex_);
  arrived_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_; });
}

bool Gate::wait_arrival(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return arrived_; });
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

Answer Answer::text(std::string body, std::uint16_t status) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

struct LibraryServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, Answer, std::less<>> answers;
  std::vector<Request> requests;
  std::shared_ptr<test_support::StreamLog> streams = std::make_shared<test_support::StreamLog>();

  Answer answer_for(const httplib::Request& request) {
    std::lock_guard lock(mutex);
    requests.push_back({request.method, request.path, request.target, request.body});
    const auto found = answers.find(request.path);
    if (found == answers.end()) return Answer::text("not scripted", 404);
    return found->second;
  }

  void respond(const httplib::Request& request, httplib::Response& response) {
    const Answer answer = answer_for(request);
    if (answer.gate) answer.gate->pass();
    response.status = answer.status;
    if (answer.streamed_bytes > 0) {
      test_support::stream_filler(
          response, answer.streamed_bytes,
          answer.chunked ? test_support::Framing::Chunked : test_support::Framing::Length,
          "text/plain", streams);
    } else if (answer.break_off) {
      response.set_content_provider(
          answer.body.size() * 2 + 16, "text/plain",
          [body = answer.body](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write(body.data(), body.size());
            return false;
          });
    } else {
      response.set_content(answer.body, "application/json");
    }
  }
};

LibraryServer::LibraryServer() : impl_(std::make_unique<Impl>()) {
  // A write to a connection the client has closed must fail, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  Impl* impl = impl_.get();
  const auto handler = [impl](const httplib::Request& request, httplib::Response& response) {
    impl->respond(request, response);
  };
  // One request per connection, so that stopping never waits for an idle kept-alive connection.
  impl->server.set_keep_alive_max_count(1);
  impl->server.Get(".*", handler);
  impl->server.Post(".*", handler);
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("library server: no free port");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::yield();
}

LibraryServer::~LibraryServer() {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [path, answer] : impl_->answers) {
      if (answer.gate) answer.gate->open();
    }
  }
  impl_->server.stop();
  impl_->thread.join();
}

std::string LibraryServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/library/templates/";
}

std::string LibraryServer::support_endpoint() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/api/support";
}

std::string LibraryServer::file_path(std::string_view file) {
  return "/library/templates/files/" + std::string(file);
}

void LibraryServer::serve(std::string path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers.insert_or_assign(std::move(path), std::move(answer));
}

std::vector<Request> LibraryServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::optional<std::size_t> LibraryServer::next_stream_sent(std::chrono::milliseconds timeout) {
  return impl_->streams->next_ended(timeout);
}

std::vector<std::string> LibraryServer::paths() const {
  std::vector<std::string> out;
  for (const Request& request : requests()) out.push_back(request.path);
  return out;
}

}  // namespace kestrova::backup::testing
