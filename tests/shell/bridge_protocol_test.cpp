#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "bridge_fakes.hpp"
#include "dispatcher_fixture.hpp"
#include "shell/grants.hpp"
#include "store/templates.hpp"

namespace kestrova::shell {
namespace {

using testing::DispatcherTest;

class NoUpdates final : public Updater {
 public:
  Result<std::optional<UpdateInfo>> check() override { return std::optional<UpdateInfo>{}; }
  Status download_and_install(const UpdateInfo&) override { return fail("nothing to install"); }
};

struct Answered {
  std::uint64_t id = 0;
  bool ok = false;
  std::string value;
  friend bool operator==(const Answered&, const Answered&) = default;
};

std::ostream& operator<<(std::ostream& out, const Answered& a) {
  return out << "{" << a.id << ", " << (a.ok ? "ok" : "error") << ", " << a.value << "}";
}

constexpr std::string_view main_page = "kestrova://app/index.html";

class CommandRouterTest : public DispatcherTest {
 protected:
  ~CommandRouterTest() override { runtime_.shutdown(); }

  // Routes the message and waits for its one answer.
  Answered route(std::string_view message, std::string_view window = "main",
                 std::string_view page = main_page) {
    auto state = std::make_shared<std::pair<std::promise<Answered>, int>>();
    auto future = state->first.get_future();
    router_.handle(message, window, page, [state](std::uint64_t id, bool ok, std::string value) {
      if (++state->second == 1) state->first.set_value({id, ok, std::move(value)});
    });
    if (future.wait_for(test_support::wait_limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << message;
      return {};
    }
    auto answer = future.get();
    // A second answer would have come on the same path; the runtime is idle for sync commands.
    EXPECT_EQ(state->second, 1) << message;
    return answer;
  }

  platform::fake::FakeShell windows_;
  test_bridge::FakeShellHost host_{windows_, [](std::string_view, std::string_view) {}};
  test_bridge::MemoryLaunchAtLogin launch_at_login_;
  NoUpdates updater_;
  Runtime runtime_{1, 1};
  ShellCommands shell_commands_{
      ShellServices{host_, desktop_, launch_at_login_, updater_, runtime_}};
  CommandRouter router_{dispatcher_, shell_commands_, {"kestrova://app", "http://127.0.0.1:4711"}};
};

Answered refused(std::uint64_t id, std::string_view sentence) {
  return {id, false, json::quote(sentence)};
}

TEST_F(CommandRouterTest, MalformedCallsAreRefusedWithAReason) {
  const std::vector<std::pair<std::string, Answered>> cases = {
      {"", refused(0, "Invalid call: EOF while parsing a value at line 1 column 0")},
      {"not json", refused(0, "Invalid call: expected ident at line 1 column 2")},
      {"[1,\"get_provider\",{}]", refused(0, "Invalid call: the call is not a JSON object")},
      {R"({"cmd":"get_provider","args":{}})",
       refused(0, "Invalid call: \"id\" must be a positive integer")},
      {R"({"id":0,"cmd":"get_provider","args":{}})",
       refused(0, "Invalid call: \"id\" must be a positive integer")},
      {R"({"id":-3,"cmd":"get_provider","args":{}})",
       refused(0, "Invalid call: \"id\" must be a positive integer")},
      {R"({"id":1.5,"cmd":"get_provider","args":{}})",
       refused(0, "Invalid call: \"id\" must be a positive integer")},
      {R"({"id":"7","cmd":"get_provider","args":{}})",
       refused(0, "Invalid call: \"id\" must be a positive integer")},
      {R"({"id":7,"args":{}})", refused(7, "Invalid call: \"cmd\" must be a string")},
      {R"({"id":7,"cmd":["get_provider"],"args":{}})",
       refused(7, "Invalid call: \"cmd\" must be a string")},
      {R"({"id":8,"cmd":"get_provider"})", refused(8, "Invalid call: \"args\" must be an object")},
      {R"({"id":8,"cmd":"get_provider","args":[]})",
       refused(8, "Invalid call: \"args\" must be an object")},
      {R"({"id":8,"cmd":"get_provider","args":{}} trailing)",
       refused(0, "Invalid call: trailing characters at line 1 column 41")},
  };
  for (const auto& [message, answer] : cases) EXPECT_EQ(route(message), answer) << message;
}

TEST_F(CommandRouterTest, OnlyTheTwoWindowsOnTheirLocalPagesMayCall) {
  const std::string save = R"({"id":4,"cmd":"save_template","args":{"name":"Plan","body":"x"}})";
  struct Case {
    std::string_view window;
    std::string_view page;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"other", main_page, "Calls from the window other are not accepted"},
      {"", main_page, "Calls from the window  are not accepted"},
      {"main", "https://kestrova.app/index.html",
       "Calls from the page https://kestrova.app/index.html are not accepted"},
      {"main", "kestrova://app/other.html",
       "Calls from the page kestrova://app/other.html are not accepted"},
      {"hud", "kestrova://app.evil/hud.html",
       "Calls from the page kestrova://app.evil/hud.html are not accepted"},
      {"main", "http://127.0.0.1:4712/index.html",
       "Calls from the page http://127.0.0.1:4712/index.html are not accepted"},
      {"main", "", "Calls from the page  are not accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::string(c.page));
    EXPECT_EQ(route(save, c.window, c.page), refused(4, c.sentence));
  }
  EXPECT_EQ(store::load_templates(store_), Result<std::vector<store::Template>>());
}

TEST_F(CommandRouterTest, LocalPagesByOriginAndPagePath) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"kestrova://app/index.html", true},
      {"kestrova://app/hud.html", true},
      {"kestrova://app/index.html?x=1#top", true},
      {"http://127.0.0.1:4711/hud.html?token=abc", true},
      {"kestrova://app/", false},
      {"kestrova://app/assets/main.js", false},
      {"kestrova://app/index.htmlx", false},
      {"kestrova://appindex.html", false},
      {"kestrova://app/../index.html", false},
      {"file:///index.html", false},
  };
  for (const auto& [page, local] : cases) EXPECT_EQ(router_.is_local_page(page), local) << page;
}

TEST_F(CommandRouterTest, RoutesProgramAndShellCommandsAndRefusesTheRest) {
  EXPECT_EQ(route(R"({"id":1,"cmd":"get_active_hotkey","args":{}})"),
            (Answered{1, true, "\"Fn\""}));
  EXPECT_EQ(route(R"({"id":2,"cmd":"plugin:app|version","args":{}})", "hud",
                  "http://127.0.0.1:4711/hud.html?token=t"),
            (Answered{2, true, "\"0.4.7\""}));
  EXPECT_EQ(route(R"({"id":3,"cmd":"plugin:process|exit","args":{}})"),
            refused(3, not_allowed_message("plugin:process|exit")));
  EXPECT_EQ(route(R"({"id":4,"cmd":"Get_Provider","args":{}})"),
            refused(4, "Command Get_Provider not found"));
  EXPECT_EQ(route(R"({"id":5,"cmd":"plugin:menu|new","args":{}})"),
            refused(5, "Command plugin:menu|new is not available in this build"));
  EXPECT_EQ(route(R"({"id":6,"cmd":"save_snippet","args":{}})"),
            refused(6,
                    "Invalid argument trigger of command save_snippet: command save_snippet "
                    "missing required key trigger"));
  EXPECT_EQ(route(R"({"id":18446744073709551615,"cmd":"get_provider","args":{}})"),
            (Answered{18446744073709551615u, true, "\"groq\""}));
}

TEST_F(CommandRouterTest, TaskCommandsAnswerOnceWhenTheirTaskEnds) {
  set_key(store::Provider::Groq, groq_key);
  set_mode("exact");
  hear(dictation::testing::groq_speech, "hello world");
  answer(dictation::testing::groq_chat, "Hello world.");
  record();
  EXPECT_EQ(route(R"({"id":9,"cmd":"stop_recording","args":{}})"),
            (Answered{9, true, "\"Hello world.\""}));
}

TEST_F(CommandRouterTest, ACallWhoseTaskIsDroppedUnrunIsStillAnswered) {
  // A stopped runtime keeps what is posted to it unrun until it goes; the call is answered then.
  auto stopped = std::make_unique<Runtime>(1, 1);
  stopped->shutdown();
  ShellCommands commands{ShellServices{host_, desktop_, launch_at_login_, updater_, *stopped}};
  CommandRouter router{dispatcher_, commands, {"kestrova://app"}};
  std::vector<Answered> answers;
  router.handle(R"({"id":10,"cmd":"plugin:updater|check","args":{}})", "main", main_page,
                [&answers](std::uint64_t id, bool ok, std::string value) {
                  answers.push_back({id, ok, std::move(value)});
                });
  EXPECT_TRUE(answers.empty());
  stopped.reset();
  EXPECT_EQ(answers, std::vector<Answered>{refused(10, "The command ended without an answer")});
}

}  // namespace
}  // namespace kestrova::shell
