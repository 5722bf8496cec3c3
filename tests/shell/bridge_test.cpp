#include "bridge_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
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

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    BridgeOptions options;
    options.token = std::string(token);
    options.home = home_.path();
    options.api_hosts = {providers_.base_url(), providers_.base_url()};
    options.endpoints = {providers_.base_url() + "/library/", providers_.base_url() + "/api/support"};
    options.update_endpoint = providers_.base_url() + "/updates/latest.json";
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
      {"page with a token one character short", "GET",
       "/index.html?token=" + good.substr(0, good.size() - 1), {}, 403},
      {"invoke without token", "POST", "/invoke?window=main", {}, 403},
      {"events without token", "GET", "/events?window=main", {}, 403},
      {"unknown path without token", "GET", "/nothing", {}, 403},
      {"page with the token", "GET", "/index.html?token=" + good, {}, 200},
      {"token in the header", "GET", "/hud.html", {{"X-Kestrova-Token", good}}, 200},
      {"token in the page's cookie", "GET", "/hud.html", {{"Cookie", "a=b; kestrova_token=" + good}},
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
  EXPECT_EQ(invoke_text("main", R"({"id":3,"cmd":"save_template","args":{"name":"Plan","body":"Plan:"}})"),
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
  EXPECT_EQ(invoke_text("main", R"({"id":1,"cmd":"plugin:process|exit","args":{}})"),
            R"({"id":1,"ok":false,"error":"plugin:process|exit not allowed. Permissions associated with this command: none"})");
  EXPECT_EQ(invoke_text("settings", R"({"id":2,"cmd":"get_active_hotkey","args":{}})"),
            R"({"id":2,"ok":false,"error":"Calls from the window settings are not accepted"})");
  auto foreign = client().Post(fmt::format("/invoke?token={}&window=main", token),
                               {{"Origin", "http://evil.example"}},
                               R"({"id":3,"cmd":"get_active_hotkey","args":{}})", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->body,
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
  EXPECT_EQ(invoke_text("main", R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"recording-status"}})"),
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
    EXPECT_TRUE(main.wait_for("event: recording-status\ndata: \"recording\u2026\"\n\n")) << main.text();
    EXPECT_EQ(invoke_text("hud", R"({"id":4,"cmd":"plugin:event|emit","args":{"event":"ping","payload":{"n":1}}})"),
              R"({"id":4,"ok":true,"value":null})");
    EXPECT_TRUE(main.wait_for("event: ping\ndata: {\"n\":1}\n\n")) << main.text();
    // The panel's page listens only to "pong", sent after the ping: a ping that reached it by
    // mistake would have come first.
    EXPECT_EQ(invoke_text("hud", R"({"id":5,"cmd":"plugin:event|listen","args":{"event":"pong"}})"),
              R"({"id":5,"ok":true,"value":3})");
    EXPECT_EQ(invoke_text("main", R"({"id":6,"cmd":"plugin:event|emit","args":{"event":"pong","payload":2}})"),
              R"({"id":6,"ok":true,"value":null})");
    EXPECT_TRUE(hud.wait_for("event: pong\ndata: 2\n\n")) << hud.text();
    EXPECT_EQ(hud.text(), ": connected\n\nevent: pong\ndata: 2\n\n");
    // Streams that are still open end when the bridge stops.
    bridge_->stop();
  }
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
                             const_cast<char*>("--token"), const_cast<char*>(token_text.c_str()),
                             const_cast<char*>("--home"), const_cast<char*>(home_text.c_str()),
                             const_cast<char*>("--port"), const_cast<char*>("0"),
                             const_cast<char*>("--fake"), nullptr};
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
  ASSERT_TRUE(std::regex_search(first_line, match, std::regex("^listening on 127\\.0\\.0\\.1:([0-9]+)\n")))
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
