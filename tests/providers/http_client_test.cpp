#include "providers/http_client.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "provider_fixture.hpp"
#include "support/wait.hpp"

namespace kestrova::providers::testing {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpClient> make_client(std::chrono::milliseconds timeout = 300s) {
    HttpClient::Options options;
    options.ca_file = server_.ca_file();
    options.timeout = timeout;
    auto client = HttpClient::create(options);
    EXPECT_TRUE(client.has_value()) << client.error();
    return client ? std::move(*client) : nullptr;
  }
  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  FakeProviderServer server_;
};

TEST_F(HttpClientTest, ConsecutiveRequestsShareOneConnectionAndOneHandshake) {
  server_.set_reply("GET", "/ping", Reply::json(200, R"({"ok":true})"));
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    auto answer = client->send(HttpRequest::get(url("/ping")));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"ok":true})");
  }
  EXPECT_EQ(server_.request_count(), 5u);
  EXPECT_EQ(server_.connections_accepted(), 1u);
  EXPECT_EQ(server_.tls_handshakes(), 1u);
}

TEST_F(HttpClientTest, ConcurrentRequestsFromManyThreadsAllGetTheirAnswers) {
  server_.set_reply("GET", "/slow", Reply::json(200, "{}").after(50ms));
  auto client = make_client();
  constexpr int threads = 6;
  std::vector<std::thread> workers;
  std::atomic<int> good{0};
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      auto answer = client->send(HttpRequest::get(url("/slow")));
      if (answer && answer->status == 200) ++good;
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(good.load(), threads);
  EXPECT_EQ(server_.request_count(), static_cast<std::size_t>(threads));
  // Later requests find a warm connection instead of opening another one.
  const std::size_t before = server_.connections_accepted();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send(HttpRequest::get(url("/slow"))));
  EXPECT_EQ(server_.connections_accepted(), before);
}

TEST_F(HttpClientTest, BearerHeaderArrivesButNeverAppearsInTheDescription) {
  server_.set_reply("POST", "/echo", Reply::json(200, "{}"));
  auto client = make_client();
  HttpRequest request = HttpRequest::post(url("/echo"));
  request.bearer(Secret("sk-secret-value")).json(R"({"a":1})");
  const std::string description = describe(request);
  EXPECT_EQ(description.find("sk-secret-value"), std::string::npos) << description;
  EXPECT_NE(description.find("Authorization: [sensitive]"), std::string::npos) << description;

  ASSERT_TRUE(client->send(request).has_value());
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-secret-value");
}

TEST_F(HttpClientTest, JsonBodyArrivesByteForByteWithItsMediaType) {
  server_.set_reply("POST", "/json", Reply::json(200, "{}"));
  auto client = make_client();
  const std::string body = "{\"z\":\"caf\xC3\xA9\",\"a\":[1,2.5,null]}";
  ASSERT_TRUE(client->send(HttpRequest::post(url("/json")).json(body)).has_value());
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, LargeUploadsGoOutWithoutWaitingForAContinue) {
  server_.set_reply("POST", "/form", Reply::json(200, "{}"));
  auto client = make_client();
  const std::string recording(2'000'000, '\x7f');
  MultipartForm form;
  form.part(borrowed_file_part("file", recording, "audio.wav", "audio/wav").value());
  ASSERT_TRUE(client->send(HttpRequest::post(url("/form")).form(std::move(form))).has_value());
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  ASSERT_EQ(seen[0].parts.size(), 1u);
  EXPECT_EQ(seen[0].parts[0].content, recording);
}

TEST_F(HttpClientTest, MultipartPartsArriveInOrderWithFileNameAndMediaType) {
  server_.set_reply("POST", "/form", Reply::json(200, "{}"));
  auto client = make_client();
  std::string bytes("RIFF\0\x01\x02\xFFWAVE", 12);
  auto file = file_part("file", bytes, "audio.wav", "audio/wav");
  ASSERT_TRUE(file.has_value()) << file.error();
  MultipartForm form;
  form.text("model", "m-1").part(std::move(*file)).text("k", "one").text("k", "two");
  ASSERT_TRUE(client->send(HttpRequest::post(url("/form")).form(std::move(form))).has_value());

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].part_names(), (std::vector<std::string>{"model", "file", "k", "k"}));
  ASSERT_EQ(seen[0].parts.size(), 4u);
  EXPECT_EQ(seen[0].parts[0].content, "m-1");
  EXPECT_EQ(seen[0].parts[1].file_name, "audio.wav");
  EXPECT_EQ(seen[0].parts[1].content_type, "audio/wav");
  EXPECT_EQ(seen[0].parts[1].content, bytes);
  EXPECT_EQ(seen[0].part_values("k"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(HttpClientTest, FilePartChecksTheMediaType) {
  struct Case {
    std::string_view name;
    std::string_view media_type;
    bool accepted;
  };
  const Case cases[] = {
      {"plain type", "audio/wav", true},
      {"with parameter", "text/plain; charset=utf-8", true},
      {"quoted parameter", "multipart/mixed; boundary=\"a b\"", true},
      {"no subtype", "audio", false},
      {"empty subtype", "audio/", false},
      {"blank inside", "audio /wav", false},
      {"line break", "audio/wav\r\nX-Evil: 1", false},
      {"empty", "", false},
      {"dangling parameter", "audio/wav;", false},
  };
  for (const Case& c : cases) {
    auto part = file_part("file", "x", "a.wav", c.media_type);
    EXPECT_EQ(part.has_value(), c.accepted) << c.name;
    if (!part) {
      EXPECT_NE(part.error().find("is not valid"), std::string::npos) << c.name;
    }
  }
}

TEST_F(HttpClientTest, AServerThatNeverAnswersEndsInTheTimeLimitError) {
  server_.set_reply("GET", "/hang", Reply::never_answer());
  auto client = make_client(300ms);
  auto answer = client->send(HttpRequest::get(url("/hang")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
}

TEST_F(HttpClientTest, ADroppedConnectionIsNoAnswer) {
  server_.set_reply("POST", "/drop", Reply::drop_connection());
  auto client = make_client();
  auto answer = client->send(HttpRequest::post(url("/drop")).json("{}"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(HttpClientTest, ABodyThatBreaksOffIsAnAnswerWithAnUnreadableBody) {
  server_.set_reply("GET", "/half", Reply::break_off_body(200, R"({"text":"hal)"));
  auto client = make_client();
  auto answer = client->send(HttpRequest::get(url("/half")));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(answer->body_error.has_value());
  auto text = answer->text();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), *answer->body_error);
}

TEST_F(HttpClientTest, ABodyLimitTakesUpToItAndStopsOneBytePast) {
  constexpr std::size_t limit = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t bytes;
    bool chunked;  // else the length is announced up front
    std::uint16_t status;
    std::optional<std::size_t> limit;
    bool over;
  };
  const Case cases[] = {
      {"exactly the limit by its length", limit, false, 200, limit, false},
      {"exactly the limit in chunks", limit, true, 200, limit, false},
      {"a byte past it by its length", limit + 1, false, 200, limit, true},
      {"a byte past it in chunks", limit + 1, true, 200, limit, true},
      {"an error answer past it", 10 * limit, true, 503, limit, true},
      {"no limit on the next request", 10 * limit, true, 200, std::nullopt, false},
  };
  auto client = make_client();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    server_.set_reply("GET", "/big", Reply::stream_body(row.status, row.bytes, row.chunked));
    HttpRequest request = HttpRequest::get(url("/big"));
    request.max_body_bytes = row.limit;
    auto answer = client->send(request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, row.status);
    EXPECT_EQ(answer->body_over_limit, row.over);
    auto text = answer->text();
    if (row.over) {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), "the answer is larger than the 64 KiB limit");
      EXPECT_LE(answer->body.size(), limit);
    } else {
      ASSERT_TRUE(text.has_value()) << text.error();
      EXPECT_EQ(*text, std::string(row.bytes, 'x'));
    }
  }
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsRefused) {
  server_.set_reply("GET", "/ping", Reply::json(200, "{}"));
  auto client = HttpClient::create({});  // the system's authorities only
  ASSERT_TRUE(client.has_value()) << client.error();
  auto answer = (*client)->send(HttpRequest::get(url("/ping")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, NoServerAndBadAddressesAreNoAnswer) {
  auto client = make_client();
  struct Case {
    std::string_view name;
    std::string url;
  };
  const Case cases[] = {
      {"nothing listening", "http://127.0.0.1:1/v1/models"},
      {"not an address", "not a url at all"},
      {"unsupported scheme", "ftp://127.0.0.1/file"},
  };
  for (const Case& c : cases) {
    auto answer = client->send(HttpRequest::get(c.url));
    EXPECT_FALSE(answer.has_value()) << c.name;
    if (!answer) {
      EXPECT_FALSE(answer.error().empty()) << c.name;
    }
  }
}

TEST_F(HttpClientTest, AWarmedConnectionIsTheOneTheNextRequestUses) {
  server_.set_reply("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":"hi"})"));
  struct Case {
    std::string_view name;
    bool request_first;  // a live idle connection exists before the warm-up
    int warm_ups;        // one after the other
  };
  const Case cases[] = {
      {"a cold client", false, 1},
      {"an idle live connection", true, 1},
      {"warmed twice", false, 2},
  };
  for (const Case& c : cases) {
    auto client = make_client();
    const std::size_t connections = server_.connections_accepted();
    const std::size_t pings = server_.server_pings();
    const std::size_t requests = server_.request_count();
    if (c.request_first) {
      ASSERT_TRUE(client->send(HttpRequest::post(url("/v1/audio/transcriptions")).json("{}")));
    }
    for (int i = 0; i < c.warm_ups; ++i) client->warm_connection(url("/v1/audio/transcriptions"));
    EXPECT_EQ(server_.server_pings() - pings, static_cast<std::size_t>(c.warm_ups)) << c.name;
    EXPECT_EQ(server_.connections_accepted() - connections, 1u) << c.name;

    auto answer = client->send(HttpRequest::post(url("/v1/audio/transcriptions")).json("{}"));
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->status, 200) << c.name;
    EXPECT_EQ(server_.connections_accepted() - connections, 1u) << c.name;
    // The ping is no provider request.
    EXPECT_EQ(server_.request_count() - requests, c.request_first ? 2u : 1u) << c.name;
  }
}

// The server closes idle connections after a second, as a provider does after its keep-alive;
// the client looks again and again, as it does while the user speaks.
TEST_F(HttpClientTest, KeepingWarmOpensAgainOnlyWhatTheServerClosed) {
  FakeProviderServer server(FakeProviderServer::Transport::Https, 1s);
  server.set_reply("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":"hi"})"));
  HttpClient::Options options;
  options.ca_file = server.ca_file();
  auto client = HttpClient::create(options);
  ASSERT_TRUE(client.has_value()) << client.error();
  const std::string target = server.base_url() + "/v1/audio/transcriptions";

  (*client)->keep_connection_warm(target);  // none yet: opened
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(server.server_pings(), 1u);

  bool pinged_an_open_connection = false;
  const bool reopened = test_support::wait_until([&] {
    (*client)->keep_connection_warm(target);
    // While the first connection is open, looking at it sends nothing.
    if (server.connections_accepted() == 1 && server.server_pings() > 1)
      pinged_an_open_connection = true;
    return server.connections_accepted() == 2;
  });
  ASSERT_TRUE(reopened) << "the closed connection was never opened again";
  EXPECT_FALSE(pinged_an_open_connection);
  EXPECT_EQ(server.server_pings(), 2u);

  auto answer = (*client)->send(HttpRequest::post(target).json("{}"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(HttpClientTest, WarmUpsFromManyThreadsOpenOneConnectionPerHost) {
  FakeProviderServer other;
  server_.set_reply("GET", "/models", Reply::json(200, "{}"));
  other.set_reply("GET", "/models", Reply::json(200, "{}"));
  HttpClient::Options options;
  options.ca_file = server_.ca_file();
  auto client = HttpClient::create(options);
  ASSERT_TRUE(client.has_value()) << client.error();
  HttpClient::Options other_options;
  other_options.ca_file = other.ca_file();
  auto other_client = HttpClient::create(other_options);
  ASSERT_TRUE(other_client.has_value()) << other_client.error();

  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] { (*client)->warm_connection(url("/models")); });
    threads.emplace_back([&] { (*other_client)->warm_connection(other.base_url() + "/models"); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(server_.connections_accepted(), 1u);
  EXPECT_EQ(other.connections_accepted(), 1u);
  EXPECT_GE(server_.server_pings(), 1u);

  ASSERT_TRUE((*client)->send(HttpRequest::get(url("/models"))));
  ASSERT_TRUE((*other_client)->send(HttpRequest::get(other.base_url() + "/models")));
  EXPECT_EQ(server_.connections_accepted(), 1u);
  EXPECT_EQ(other.connections_accepted(), 1u);
}

TEST_F(HttpClientTest, AFailedWarmUpChangesNothing) {
  server_.set_reply("GET", "/models", Reply::json(200, R"({"ok":1})"));
  auto client = make_client();
  const std::string targets[] = {"http://127.0.0.1:1/v1", "not a url at all", "ftp://127.0.0.1/x"};
  for (const std::string& target : targets) {
    client->warm_connection(target);
    // A second warm-up to the same host is not held up by the first one's failure.
    client->warm_connection(target);
  }
  auto answer = client->send(HttpRequest::get(url("/models")));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, R"({"ok":1})");
  EXPECT_EQ(server_.connections_accepted(), 1u);
  EXPECT_EQ(server_.server_pings(), 0u);
  // The address that refused the warm-up refuses the request the same way.
  EXPECT_FALSE(client->send(HttpRequest::get("http://127.0.0.1:1/v1")).has_value());
}

TEST_F(HttpClientTest, HeadersWithLineBreaksAreRefusedBeforeSending) {
  auto client = make_client();
  HttpRequest request = HttpRequest::get(url("/ping"));
  request.bearer(Secret("key\r\nX-Injected: 1"));
  auto answer = client->send(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().find("key"), std::string::npos) << answer.error();
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, PlainHttpWorksAsWell) {
  FakeProviderServer plain(FakeProviderServer::Transport::Http);
  plain.set_reply("GET", "/ping", Reply::text(503, "busy"));
  auto client = make_client();
  auto answer = client->send(HttpRequest::get(plain.base_url() + "/ping"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "busy");
  EXPECT_FALSE(answer->success());
}

TEST(StatusText, StatusCodesCarryTheirStandardReasonPhrases) {
  struct Case {
    std::uint16_t status;
    std::string_view text;
  };
  const Case cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {402, "402 Payment Required"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

TEST(HttpClientBuild, AMissingCertificateFileFailsTheBuild) {
  HttpClient::Options options;
  options.ca_file = "/nonexistent/kestrova-ca.pem";
  auto client = HttpClient::create(options);
  ASSERT_FALSE(client.has_value());
  EXPECT_NE(client.error().find("/nonexistent/kestrova-ca.pem"), std::string::npos);
}

TEST(HttpClientBuild, TheSharedClientIsBuiltOnceAndAFailureStays) {
  ProviderState::Options options;
  options.http.ca_file = "/nonexistent/kestrova-ca.pem";
  ProviderState broken(options);
  auto first = broken.http_client();
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().starts_with("failed to build the shared HTTP client")) << first.error();
  auto second = broken.http_client();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), first.error());

  ProviderState good;
  std::vector<std::thread> callers;
  std::vector<HttpClient*> seen(8, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    callers.emplace_back([&, i] {
      auto client = good.http_client();
      if (client) seen[i] = *client;
    });
  }
  for (auto& caller : callers) caller.join();
  const std::set<HttpClient*> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_NE(*distinct.begin(), nullptr);
  EXPECT_EQ(good.http_client().value(), *distinct.begin());
  EXPECT_EQ(good.http_client().value()->options().timeout, std::chrono::seconds(300));
}

TEST(ProviderAddresses, TheServicesAreReachedUnderTheirBasePaths) {
  ProviderState defaults;
  EXPECT_EQ(defaults.api_url(Provider::OpenAI, "/audio/transcriptions"),
            "https://api.openai.com/v1/audio/transcriptions");
  EXPECT_EQ(defaults.api_url(Provider::Groq, "/chat/completions"),
            "https://api.groq.com/openai/v1/chat/completions");
  ProviderState::Options options;
  options.api_hosts.openai = "https://127.0.0.1:4443";
  options.api_hosts.groq = "https://127.0.0.1:4444";
  ProviderState local(options);
  EXPECT_EQ(local.api_url(Provider::OpenAI, "/models"), "https://127.0.0.1:4443/v1/models");
  EXPECT_EQ(local.api_url(Provider::Groq, "/models"), "https://127.0.0.1:4444/openai/v1/models");
}

}  // namespace
}  // namespace kestrova::providers::testing
