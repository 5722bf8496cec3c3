#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_fakes.hpp"
#include "common/runtime.hpp"
#include "dispatcher_fixture.hpp"
#include "platform/fake/fake_desktop_services.hpp"
#include "shell/grants.hpp"

namespace kestrova::shell {
namespace {

using testing::AwaitedReply;
using testing::describe;

// An updater whose check answers what the test scripts, and which records what it installs.
class ScriptedUpdater final : public Updater {
 public:
  Result<std::optional<UpdateInfo>> check() override {
    std::lock_guard guard(mutex_);
    return offer_;
  }
  Status download_and_install(const UpdateInfo& update) override {
    std::lock_guard guard(mutex_);
    installed_.push_back(update);
    return install_result_;
  }
  void offer(Result<std::optional<UpdateInfo>> offer) {
    std::lock_guard guard(mutex_);
    offer_ = std::move(offer);
  }
  void fail_install(std::string sentence) {
    std::lock_guard guard(mutex_);
    install_result_ = fail(std::move(sentence));
  }
  std::vector<UpdateInfo> installed() {
    std::lock_guard guard(mutex_);
    return installed_;
  }

 private:
  std::mutex mutex_;
  Result<std::optional<UpdateInfo>> offer_ = std::optional<UpdateInfo>{};
  Status install_result_;
  std::vector<UpdateInfo> installed_;
};

struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

class ShellCommandsTest : public ::testing::Test {
 protected:
  ~ShellCommandsTest() override { runtime_.shutdown(); }

  // Handles the call from `window` and waits for its answer.
  std::string call(std::string_view name, std::string_view args = "{}",
                   std::string_view window = "main") {
    AwaitedReply awaited;
    commands_.handle(name, testing::parse_args(args), window, awaited.receiver());
    auto reply = awaited.wait();
    EXPECT_EQ(awaited.count(), 1) << name;
    return describe(reply);
  }

  std::vector<Event> events() {
    std::lock_guard guard(events_mutex_);
    return events_;
  }

  std::mutex events_mutex_;
  std::vector<Event> events_;
  platform::fake::FakeShell windows_;
  test_bridge::FakeShellHost host_{windows_,
                                   [this](std::string_view event, std::string_view payload) {
                                     std::lock_guard guard(events_mutex_);
                                     events_.push_back({std::string(event), std::string(payload)});
                                   }};
  platform::fake::FakeDesktopServices desktop_{"/home/tester/Downloads"};
  test_bridge::MemoryLaunchAtLogin launch_at_login_;
  ScriptedUpdater updater_;
  Runtime runtime_{2, 2};
  ShellCommands commands_{ShellServices{host_, desktop_, launch_at_login_, updater_, runtime_}};
};

TEST_F(ShellCommandsTest, EveryGrantedCommandAnswersExactlyOnce) {
  // Empty arguments: each answers its value, its argument refusal or "not available", once.
  std::vector<std::pair<std::string_view, std::unique_ptr<AwaitedReply>>> calls;
  for (auto name : granted_commands()) {
    SCOPED_TRACE(name);
    auto& awaited = *calls.emplace_back(name, std::make_unique<AwaitedReply>()).second;
    commands_.handle(name, testing::parse_args("{}"), "main", awaited.receiver());
    EXPECT_NE(describe(awaited.wait()), "error ") << "a refusal says why";
  }
  // Once the main loop and the runtime have nothing left to run, a second answer would be in.
  ASSERT_TRUE(windows_.wait_idle());
  runtime_.shutdown();
  for (const auto& [name, awaited] : calls) EXPECT_EQ(awaited->count(), 1) << name;
}

TEST_F(ShellCommandsTest, CommandsNotGrantedToTheCallerAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string_view name;
    std::string_view window;
  };
  const std::vector<Case> cases = {
      {"plugin:process|exit", "main"},      {"plugin:process|exit", "hud"},
      {"plugin:window|close", "main"},      {"plugin:fs|read_text_file", "main"},
      {"plugin:shell|open", "hud"},         {"plugin:app|version ", "main"},
      {"plugin:autostart|enable", "other"}, {"plugin:opener|open_url", ""},
      {"plugin:window|show", "Main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + std::string(c.window));
    EXPECT_EQ(call(c.name, R"({"url":"https://kestrova.app/"})", c.window),
              "error " + not_allowed_message(c.name));
  }
  EXPECT_FALSE(*launch_at_login_.is_enabled());
  EXPECT_TRUE(desktop_.opened_urls().empty());
}

TEST_F(ShellCommandsTest, GrantedCommandsThisShellDoesNotCarryOutSaySo) {
  for (std::string_view name :
       {"plugin:menu|new", "plugin:tray|set_icon", "plugin:image|from_bytes", "plugin:path|join",
        "plugin:webview|toggle_devtools", "plugin:window|toggle_maximize",
        "plugin:updater|download", "plugin:app|package_type", "plugin:event|emit_to"}) {
    EXPECT_EQ(call(name), fmt::format("error Command {} is not available in this build", name));
  }
}

TEST_F(ShellCommandsTest, ApplicationInformation) {
  EXPECT_EQ(call("plugin:app|version"), "ok \"0.4.7\"");
  EXPECT_EQ(call("plugin:app|name", "{}", "hud"), "ok \"Kestrova\"");
  EXPECT_EQ(call("plugin:app|identifier"), "ok " + json::quote(product::identifier));
  EXPECT_EQ(call("plugin:app|shell_version"), "ok \"0.4.7\"");
}

TEST_F(ShellCommandsTest, ListenersAreKeptPerWindowAndEmitsReachTheSink) {
  const auto first = call("plugin:event|listen", R"({"event":"recording-status"})", "hud");
  const auto second = call("plugin:event|listen", R"({"event":"recording-status"})", "main");
  EXPECT_EQ(first, "ok 1");
  EXPECT_EQ(second, "ok 2");
  EXPECT_EQ(host_.listeners().windows_for("recording-status"),
            (std::vector<std::string>{"hud", "main"}));

  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"recording-status","eventId":1})", "hud"),
            "ok null");
  EXPECT_FALSE(host_.listeners().listens("hud", "recording-status"));
  EXPECT_TRUE(host_.listeners().listens("main", "recording-status"));

  EXPECT_EQ(call("plugin:event|emit", R"({"event":"settings-changed","payload":{"a":[1,"b"]}})"),
            "ok null");
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"ping"})"), "ok null");
  EXPECT_EQ(events(),
            (std::vector<Event>{{"settings-changed", R"({"a":[1,"b"]})"}, {"ping", "null"}}));
}

TEST_F(ShellCommandsTest, EventArgumentsAreChecked) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {R"({})",
       "error Invalid argument event of command plugin:event|listen: command plugin:event|listen "
       "missing required key event"},
      {R"({"event":""})",
       "error Invalid argument event of command plugin:event|listen: event names hold only "
       "letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {R"({"event":"a');alert(1);('"})",
       "error Invalid argument event of command plugin:event|listen: event names hold only "
       "letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {R"({"event":7})",
       "error Invalid argument event of command plugin:event|listen: invalid type: integer `7`, "
       "expected a string"},
  };
  for (const auto& [args, answer] : cases)
    EXPECT_EQ(call("plugin:event|listen", args), answer) << args;
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"x","eventId":"1"})"),
            "error Invalid argument eventId of command plugin:event|unlisten: invalid type: string "
            "\"1\", expected u64");
  EXPECT_TRUE(host_.listeners().windows_for("x").empty());
}

TEST_F(ShellCommandsTest, ShowAndHideTheCallerOrTheNamedWindow) {
  EXPECT_EQ(call("plugin:window|is_visible", "{}", "hud"), "ok false");
  EXPECT_EQ(call("plugin:window|show", "{}", "hud"), "ok null");
  ASSERT_TRUE(windows_.wait_idle());
  EXPECT_EQ(call("plugin:window|is_visible", "{}", "hud"), "ok true");
  EXPECT_EQ(call("plugin:window|hide", R"({"label":"main"})", "hud"), "ok null");
  ASSERT_TRUE(windows_.wait_idle());
  EXPECT_EQ(call("plugin:window|is_visible", R"({"label":"main"})", "hud"), "ok false");
  EXPECT_EQ(windows_.window_calls(), (std::vector<platform::fake::FakeShell::WindowCall>{
                                         {platform::fake::FakeShell::WindowCall::Show, "hud"},
                                         {platform::fake::FakeShell::WindowCall::Hide, "main"}}));
  EXPECT_EQ(call("plugin:window|show", R"({"label":"settings"})"),
            "error " + std::string(platform::fake::FakeShell::no_window_text));
}

TEST_F(ShellCommandsTest, WindowQueriesAnswerTheirShapes) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"plugin:window|title", R"(ok "Kestrova")"},
      {"plugin:window|inner_size", R"(ok {"width":980,"height":700})"},
      {"plugin:window|outer_position", R"(ok {"x":0,"y":0})"},
      {"plugin:window|scale_factor", "ok 1.0"},
      {"plugin:window|is_decorated", "ok true"},
      {"plugin:window|is_always_on_top", "ok false"},
      {"plugin:window|theme", "ok null"},
      {"plugin:window|get_all_windows", R"(ok ["main","hud"])"},
      {"plugin:window|cursor_position", R"(ok {"x":960,"y":540})"},
      {"plugin:window|available_monitors",
       R"(ok [{"name":"fake-0","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.0}])"},
      {"plugin:window|primary_monitor",
       R"(ok {"name":"fake-0","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.0})"},
      {"plugin:window|current_monitor",
       R"(ok {"name":"fake-0","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.0})"},
  };
  for (const auto& [name, answer] : cases) EXPECT_EQ(call(name), answer) << name;
  EXPECT_EQ(call("plugin:window|title", R"({"label":"hud"})"), R"(ok "Kestrova listening")");
  EXPECT_EQ(call("plugin:window|is_always_on_top", "{}", "hud"), "ok true");
  EXPECT_EQ(call("plugin:window|title", R"({"label":"nowhere"})"),
            "error There is no window nowhere");
  EXPECT_EQ(
      call("plugin:window|monitor_from_point", R"({"x":100.5,"y":20})"),
      R"(ok {"name":"fake-0","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.0})");
  EXPECT_EQ(call("plugin:window|monitor_from_point", R"({"x":5000,"y":20})"), "ok null");
}

TEST_F(ShellCommandsTest, LaunchAtLoginTurnsOnAndOff) {
  EXPECT_EQ(call("plugin:autostart|is_enabled"), "ok false");
  EXPECT_EQ(call("plugin:autostart|enable"), "ok null");
  EXPECT_EQ(call("plugin:autostart|is_enabled", "{}", "hud"), "ok true");
  EXPECT_EQ(call("plugin:autostart|disable"), "ok null");
  EXPECT_EQ(call("plugin:autostart|is_enabled"), "ok false");
}

TEST_F(ShellCommandsTest, OpenerChecksTheAllowListAndThePath) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"https://kestrova.app/guide/", "ok null"},
      {"https://console.groq.com/keys", "ok null"},
      {"mailto:support@kestrova.app", "ok null"},
      {"file:///etc/passwd", "error Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", "error Not allowed to open url javascript:alert(1)"},
      {"smb://server/share", "error Not allowed to open url smb://server/share"},
  };
  for (const auto& [url, answer] : cases) {
    EXPECT_EQ(call("plugin:opener|open_url", fmt::format(R"({{"url":{}}})", json::quote(url))),
              answer)
        << url;
  }
  EXPECT_EQ(desktop_.opened_urls(), (std::vector<std::string>{"https://kestrova.app/guide/",
                                                              "https://console.groq.com/keys",
                                                              "mailto:support@kestrova.app"}));

  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"path":"/home/tester/Downloads/a.json"})"),
            "ok null");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"path":"Downloads/a.json"})"),
            "error Cannot reveal Downloads/a.json: the path is not absolute");
  EXPECT_EQ(desktop_.revealed_items(),
            std::vector<std::filesystem::path>{"/home/tester/Downloads/a.json"});
}

TEST_F(ShellCommandsTest, TheDesktopsFailuresAnswerUnchanged) {
  desktop_.fail_open_url("No application is registered to open this address.");
  desktop_.fail_reveal("The file manager could not be reached.");
  EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"https://kestrova.app/guide/"})"),
            "error No application is registered to open this address.");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"path":"/home/tester/a.json"})"),
            "error The file manager could not be reached.");
}

TEST_F(ShellCommandsTest, RestartRelaunchesThroughTheHost) {
  EXPECT_EQ(call("plugin:process|restart"), "ok null");
  EXPECT_EQ(host_.relaunches(), 1u);
}

TEST_F(ShellCommandsTest, UpdateCheckOffersAResourceThatInstallsOnce) {
  EXPECT_EQ(call("plugin:updater|check"), "ok null");

  updater_.offer(std::optional<UpdateInfo>{UpdateInfo{"0.5.0", "2026-12-01", std::nullopt}});
  EXPECT_EQ(
      call("plugin:updater|check"),
      R"(ok {"rid":1,"currentVersion":"0.4.7","version":"0.5.0","date":"2026-12-01","body":null})");
  EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":1})"), "ok null");
  EXPECT_EQ(updater_.installed(), (std::vector<UpdateInfo>{{"0.5.0", "2026-12-01", std::nullopt}}));

  EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":9})"),
            "error No resource has the id 9");
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":1})"), "ok null");
  EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":1})"),
            "error No resource has the id 1");
  EXPECT_EQ(call("plugin:updater|download_and_install", "{}"),
            "error Invalid argument rid of command plugin:updater|download_and_install: command "
            "plugin:updater|download_and_install missing required key rid");
  EXPECT_EQ(updater_.installed().size(), 1u);
}

TEST_F(ShellCommandsTest, UpdaterFailuresAnswerTheirSentences) {
  updater_.offer(fail("The update manifest could not be read."));
  EXPECT_EQ(call("plugin:updater|check"), "error The update manifest could not be read.");
  updater_.offer(std::optional<UpdateInfo>{UpdateInfo{"0.5.0", std::nullopt, "Notes"}});
  updater_.fail_install("The update package's signature does not match.");
  EXPECT_EQ(
      call("plugin:updater|check"),
      R"(ok {"rid":1,"currentVersion":"0.4.7","version":"0.5.0","date":null,"body":"Notes"})");
  EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":1})"),
            "error The update package's signature does not match.");
}

}  // namespace
}  // namespace kestrova::shell
