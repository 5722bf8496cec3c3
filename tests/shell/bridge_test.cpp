#include "bridge_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio.hpp>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "shell/assets.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace kestrova::test_bridge {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view token = "0123456789abcdef-bridge-token";

// A client that writes bytes as they are, for requests no HTTP library sends: half a head, a body
// announced and never sent, a head that trickles in.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // What the server sent until it closed the connection; none when it was still open at the
  // deadline or was reset.
  std::optional<std::string> read_to_close() {
    std::string received;
    std::error_code ended = asio::error::would_block;
    asio::async_read(socket_, asio::dynamic_buffer(received),
                     [&](const std::error_code& error, std::size_t) { ended = error; });
    if (!run_until_done() || ended != asio::error::eof) return std::nullopt;
    return received;
  }

  // Sends `filler` a byte at a time, one every `pace`, until the server closes the connection;
  // false when it was still open at the deadline.
  bool trickle_until_closed(std::string_view filler, std::chrono::milliseconds pace) {
    asio::steady_timer timer(io_);
    bool closed = false;
    std::size_t next = 0;
    std::function<void()> send_next = [&] {
      timer.expires_after(pace);
      timer.async_wait([&](const std::error_code& error) {
        if (error || closed) return;
        asio::async_write(socket_, asio::buffer(filler.substr(next++ % filler.size(), 1)),
                          [&](const std::error_code& failed, std::size_t) {
                            if (!failed) send_next();
                          });
      });
    };
    std::array<char, 256> discarded{};
    std::function<void()> read_next = [&] {
      socket_.async_read_some(asio::buffer(discarded),
                              [&](const std::error_code& error, std::size_t) {
                                if (!error) return read_next();
                                closed = true;
                                timer.cancel();
                              });
    };
    send_next();
    read_next();
    return run_until_done() && closed;
  }

  void close() { socket_.close(); }

 private:
  // Runs what was started until it is done; false when the shared deadline came first, and then
  // what was still running is cancelled.
  bool run_until_done() {
    io_.restart();
    io_.run_for(test_support::wait_limit);
    if (io_.stopped()) return true;
    socket_.cancel();
    io_.run();
    return false;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() { start_bridge({}); }

  // Starts a bridge with these limits, in place of the one running.
  void start_bridge(http::Limits limits) {
    bridge_.reset();
    BridgeOptions options;
    options.token = std::string(token);
    options.home = home_.path();
    options.api_hosts = {providers_.base_url(), providers_.base_url()};
    options.endpoints = {providers_.base_url() + "/library/",
                         providers_.base_url() + "/api/support"};
    options.update_endpoint = providers_.base_url() + "/updates/latest.json";
    options.limits = limits;
    bridge_ = std::make_unique<TestBridge>(std::move(options));
    auto started = bridge_->start();
    EXPECT_TRUE(started) << started.error();
  }

  httplib::Client client() const {
    httplib::Client out("127.0.0.1", bridge_->port());
    out.set_read_timeout(30, 0);
    return out;
  }

  // POST /invoke with the token; the parsed answer object.
  json::Value invoke(std::string_view window, std::string_view call) {
    auto answer = client().Post(fmt::format("/invoke?token={}&window={}", token, window),
                                std::string(call), "application/json");
    EXPECT_TRUE(answer) << "no answer";
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200);
    auto parsed = json::parse(answer->body);
    EXPECT_TRUE(parsed) << answer->body;
    return parsed ? *parsed : json::Value();
  }

  std::string invoke_text(std::string_view window, std::string_view call) {
    return json::to_compact(invoke(window, call));
  }

  test_support::TempFolder home_{"kestrova-bridge"};
  test_support::FakeProviderServer providers_{test_support::FakeProviderServer::Transport::Http};
  std::unique_ptr<TestBridge> bridge_;
};

TEST_F(BridgeTest, EveryRequestNeedsTheToken) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::string call = R"({"id":1,"cmd":"get_active_hotkey","args":{}})";
  const std::string good = std::string(token);
  const std::vector<Case> cases = {
      {"page without token", "GET", "/index.html", {}, 403},
      {"page with a wrong token", "GET", "/index.html?token=nope", {}, 403},
      {"page with a token one character short",
       "GET",
       "/index.html?token=" + good.substr(0, good.size() - 1),
       {},
       403},
      {"invoke without token", "POST", "/invoke?window=main", {}, 403},
      {"events without token", "GET", "/events?window=main", {}, 403},
      {"unknown path without token", "GET", "/nothing", {}, 403},
      {"page with the token", "GET", "/index.html?token=" + good, {}, 200},
      {"token in the header", "GET", "/hud.html", {{"X-Kestrova-Token", good}}, 200},
      {"token in the page's cookie",
       "GET",
       "/hud.html",
       {{"Cookie", "a=b; kestrova_token=" + good}},
       200},
      {"invoke with the token", "POST", "/invoke?window=main&token=" + good, {}, 200},
      {"unknown path with the token", "GET", "/nothing?token=" + good, {}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cli = client();
    auto answer = c.method == "GET" ? cli.Get(c.path, c.headers)
                                    : cli.Post(c.path, c.headers, call, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(answer->body, "");
    }
  }
}

// Each is answered from the head alone (the client never sends a body) and the connection closes.
TEST_F(BridgeTest, RefusalsComeBeforeTheBodyAndCloseTheConnection) {
  struct Case {
    const char* name;
    std::string head;
    std::string status_line;
  };
  const std::string good = std::string(token);
  const std::string over_limit = std::to_string(http::Limits{}.body_bytes + 1);
  const std::vector<Case> cases = {
      {"no token, a huge body announced",
       "POST /invoke?window=main HTTP/1.1\r\nHost: x\r\nContent-Length: 1500000000\r\n\r\n",
       "HTTP/1.1 403 "},
      {"a wrong token, a huge body announced",
       "POST /invoke?window=main&token=nope HTTP/1.1\r\nContent-Length: 1500000000\r\n\r\n",
       "HTTP/1.1 403 "},
      {"the token, a body one byte over the limit",
       "POST /invoke?window=main&token=" + good + " HTTP/1.1\r\nContent-Length: " + over_limit +
           "\r\n\r\n",
       "HTTP/1.1 413 "},
      {"the token, a body of unknown length",
       "POST /invoke?window=main HTTP/1.1\r\nX-Kestrova-Token: " + good +
           "\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411 "},
      {"a head over its limit",
       "GET /index.html?token=" + good +
           " HTTP/1.1\r\nX-Filler: " + std::string(http::Limits{}.head_bytes, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"not a request line", "HELLO\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(bridge_->port());
    client.send(c.head);
    const auto answer = client.read_to_close();
    ASSERT_TRUE(answer) << "the connection was not closed";
    EXPECT_THAT(*answer, ::testing::StartsWith(c.status_line));
    EXPECT_THAT(*answer, ::testing::HasSubstr("\r\nConnection: close\r\n"));
  }
}

TEST_F(BridgeTest, AnswersRequestsInTurnOnOneConnection) {
  const std::string call = R"({"id":1,"cmd":"plugin:app|name","args":{}})";
  RawClient client(bridge_->port());
  // Sent in one go: the second request arrives with the first one's body.
  client.send(
      fmt::format("POST /invoke?token={0}&window=main HTTP/1.1\r\nContent-Length: {1}\r\n"
                  "\r\n{2}GET /nothing?token={0} HTTP/1.1\r\nConnection: close\r\n\r\n",
                  token, call.size(), call));
  const auto answers = client.read_to_close();
  ASSERT_TRUE(answers);
  const auto first = answers->find(R"({"id":1,"ok":true,"value":"Kestrova"})");
  const auto second = answers->find("HTTP/1.1 404 ");
  EXPECT_THAT(*answers, ::testing::StartsWith("HTTP/1.1 200 "));
  ASSERT_NE(first, std::string::npos) << *answers;
  ASSERT_NE(second, std::string::npos) << *answers;
  EXPECT_LT(first, second);
}

TEST_F(BridgeTest, ServesTheEmbeddedPagesWithTheirMediaTypes) {
  for (const auto& asset : shell::assets()) {
    SCOPED_TRACE(asset.path);
    auto answer = client().Get(fmt::format("{}?token={}", asset.path, token));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), asset.media_type);
    EXPECT_EQ(answer->body, shell::serve_asset(asset.path)->bytes);
  }
  auto root = client().Get(fmt::format("/?token={}", token));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->body, shell::serve_asset("/index.html")->bytes);
}

TEST_F(BridgeTest, InvokeRoundTrips) {
  EXPECT_EQ(invoke_text("main", R"({"id":1,"cmd":"plugin:app|version","args":{}})"),
            R"({"id":1,"ok":true,"value":"0.4.7"})");
  EXPECT_EQ(invoke_text("hud", R"({"id":2,"cmd":"get_active_hotkey","args":{}})"),
            R"({"id":2,"ok":true,"value":"Fn"})");
  EXPECT_EQ(invoke_text("main",
                        R"({"id":3,"cmd":"save_template","args":{"name":"Plan","body":"Plan:"}})"),
            R"({"id":3,"ok":true,"value":null})");
  EXPECT_EQ(invoke_text("main", R"({"id":4,"cmd":"get_templates","args":{}})"),
            R"({"id":4,"ok":true,"value":[{"name":"Plan","body":"Plan:"}]})");
  EXPECT_EQ(invoke_text("main", R"({"id":5,"cmd":"nope","args":{}})"),
            R"({"id":5,"ok":false,"error":"Command nope not found"})");
  EXPECT_EQ(invoke_text("main", "not json"),
            R"({"id":0,"ok":false,"error":"Invalid call: expected ident at line 1 column 2"})");
  // The store writes under the given home.
  EXPECT_TRUE(std::filesystem::exists(home_.path() / ".local" / "share" /
                                      std::string(product::identifier) / "templates.json"));
}

TEST_F(BridgeTest, ShellCommandsNotGrantedAndForeignPagesAreRefused) {
  EXPECT_EQ(
      invoke_text("main", R"({"id":1,"cmd":"plugin:process|exit","args":{}})"),
      R"({"id":1,"ok":false,"error":"plugin:process|exit not allowed. Permissions associated with this command: none"})");
  EXPECT_EQ(invoke_text("settings", R"({"id":2,"cmd":"get_active_hotkey","args":{}})"),
            R"({"id":2,"ok":false,"error":"Calls from the window settings are not accepted"})");
  auto foreign = client().Post(
      fmt::format("/invoke?token={}&window=main", token), {{"Origin", "http://evil.example"}},
      R"({"id":3,"cmd":"get_active_hotkey","args":{}})", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(
      foreign->body,
      R"({"id":3,"ok":false,"error":"Calls from the page http://evil.example/index.html are not accepted"})");
}

// Reads one event stream on a thread of its own until the expected text has arrived.
class StreamReader {
 public:
  StreamReader(std::uint16_t port, std::string path)
      : thread_([this, port, path = std::move(path)] {
          httplib::Client cli("127.0.0.1", port);
          cli.set_read_timeout(60, 0);
          cli.Get(path, [this](const char* data, std::size_t size) {
            std::lock_guard guard(mutex_);
            text_.append(data, size);
            changed_.notify_all();
            return !done_;
          });
        }) {}
  ~StreamReader() {
    {
      std::lock_guard guard(mutex_);
      done_ = true;
    }
    thread_.join();
  }
  bool wait_for(std::string_view expected) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test_support::wait_limit,
                             [&] { return text_.find(expected) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard guard(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(BridgeTest, EventsReachTheStreamsOfListeningWindows) {
  EXPECT_EQ(
      invoke_text("main",
                  R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"recording-status"}})"),
      R"({"id":1,"ok":true,"value":1})");
  EXPECT_EQ(invoke_text("main", R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"ping"}})"),
            R"({"id":2,"ok":true,"value":2})");
  {
    StreamReader main(bridge_->port(), fmt::format("/events?token={}&window=main", token));
    StreamReader hud(bridge_->port(), fmt::format("/events?token={}&window=hud", token));
    ASSERT_TRUE(main.wait_for(": connected\n\n"));
    ASSERT_TRUE(hud.wait_for(": connected\n\n"));

    // An event of the core (the recording's status) and one a page emits.
    EXPECT_EQ(invoke_text("main", R"({"id":3,"cmd":"start_recording","args":{}})"),
              R"({"id":3,"ok":true,"value":null})");
    EXPECT_TRUE(main.wait_for("event: recording-status\ndata: \"recording\u2026\"\n\n"))
        << main.text();
    EXPECT_EQ(
        invoke_text(
            "hud",
            R"({"id":4,"cmd":"plugin:event|emit","args":{"event":"ping","payload":{"n":1}}})"),
        R"({"id":4,"ok":true,"value":null})");
    EXPECT_TRUE(main.wait_for("event: ping\ndata: {\"n\":1}\n\n")) << main.text();
    // The panel's page listens only to "pong", sent after the ping: a ping that reached it by
    // mistake would have come first.
    EXPECT_EQ(invoke_text("hud", R"({"id":5,"cmd":"plugin:event|listen","args":{"event":"pong"}})"),
              R"({"id":5,"ok":true,"value":3})");
    EXPECT_EQ(
        invoke_text("main",
                    R"({"id":6,"cmd":"plugin:event|emit","args":{"event":"pong","payload":2}})"),
        R"({"id":6,"ok":true,"value":null})");
    EXPECT_TRUE(hud.wait_for("event: pong\ndata: 2\n\n")) << hud.text();
    EXPECT_EQ(hud.text(), ": connected\n\nevent: pong\ndata: 2\n\n");
    // Streams that are still open end when the bridge stops.
    bridge_->stop();
  }
}

TEST_F(BridgeTest, AnAuthorisedCallIsAnsweredBesideSlowConnectionsAndOpenStreams) {
  EXPECT_EQ(invoke_text("main", R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"ping"}})"),
            R"({"id":1,"ok":true,"value":1})");
  // A dozen callers that stop halfway: six inside their head, six inside their body.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawClient>(bridge_->port()));
    slow.back()->send(
        i % 2 == 0
            ? fmt::format("POST /invoke?token={}&window=main HTTP/1.1\r\nHost: x\r\n", token)
            : fmt::format("POST /invoke?token={}&window=main HTTP/1.1\r\nContent-Length: 100\r\n"
                          "\r\n{{\"id\":",
                          token));
  }
  std::vector<std::unique_ptr<StreamReader>> streams;
  for (int i = 0; i < 8; ++i)
    streams.push_back(std::make_unique<StreamReader>(
        bridge_->port(), fmt::format("/events?token={}&window=main", token)));
  for (auto& stream : streams) ASSERT_TRUE(stream->wait_for(": connected\n\n"));

  EXPECT_EQ(invoke_text("main", R"({"id":2,"cmd":"plugin:app|name","args":{}})"),
            R"({"id":2,"ok":true,"value":"Kestrova"})");
  EXPECT_EQ(
      invoke_text("main",
                  R"({"id":3,"cmd":"plugin:event|emit","args":{"event":"ping","payload":7}})"),
      R"({"id":3,"ok":true,"value":null})");
  for (auto& stream : streams) EXPECT_TRUE(stream->wait_for("event: ping\ndata: 7\n\n"));
  bridge_->stop();
}

TEST_F(BridgeTest, AHeadThatTricklesInIsCutOffAtItsDeadline) {
  http::Limits limits;
  limits.request_time = 300ms;
  start_bridge(limits);
  RawClient slow(bridge_->port());
  slow.send(fmt::format("GET /index.html?token={} HTTP/1.1\r\nX-Slow: ", token));
  // Each byte comes well within the deadline; the head as a whole does not.
  EXPECT_TRUE(slow.trickle_until_closed("abcdefgh", 20ms));
}

TEST_F(BridgeTest, AConnectionOverTheCapIsTurnedAwayUntilOneCloses) {
  http::Limits limits;
  limits.connections = 3;
  start_bridge(limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(bridge_->port()));
    held.back()->send(fmt::format("GET /index.html?token={} HTTP/1.1\r\n", token));
  }
  RawClient one_too_many(bridge_->port());
  const auto refused = one_too_many.read_to_close();
  ASSERT_TRUE(refused);
  EXPECT_THAT(*refused, ::testing::StartsWith("HTTP/1.1 503 "));

  held.front()->close();
  const std::string call = R"({"id":1,"cmd":"plugin:app|name","args":{}})";
  EXPECT_TRUE(test_support::wait_until([&] {
    auto answer =
        client().Post(fmt::format("/invoke?token={}&window=main", token), call, "application/json");
    return answer && answer->status == 200;
  }));
}

TEST(BridgeExecutable, PrintsItsPortAndServesOnlyWithTheToken) {
  test_support::TempFolder home{"kestrova-bridge-exe"};
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string home_text = home.path().string();
  const std::string token_text(token);
  std::vector<char*> argv = {const_cast<char*>(KESTROVA_TEST_BRIDGE_EXE),
                             const_cast<char*>("--token"),
                             const_cast<char*>(token_text.c_str()),
                             const_cast<char*>("--home"),
                             const_cast<char*>(home_text.c_str()),
                             const_cast<char*>("--port"),
                             const_cast<char*>("0"),
                             const_cast<char*>("--fake"),
                             nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string first_line;
  pollfd ready{out[0], POLLIN, 0};
  while (first_line.find('\n') == std::string::npos &&
         ::poll(&ready, 1, static_cast<int>(test_support::wait_limit.count())) > 0) {
    char buffer[256];
    const auto got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    first_line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(first_line, match, std::regex("^listening on 127\\.0\\.0\\.1:([0-9]+)\n")))
      << first_line;
  const int port = std::stoi(match[1]);

  httplib::Client cli("127.0.0.1", port);
  auto refused = cli.Get("/index.html");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto served = cli.Post(fmt::format("/invoke?token={}&window=main", token),
                         R"({"id":1,"cmd":"plugin:app|name","args":{}})", "application/json");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, R"({"id":1,"ok":true,"value":"Kestrova"})");

  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kestrova::test_bridge
