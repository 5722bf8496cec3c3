#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "dispatcher_fixture.hpp"
#include "platform/fake/fake_hotkey_route.hpp"
#include "providers/api_health.hpp"
#include "shell/shell_commands.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"
#include "store/templates.hpp"
#include "store/vocabulary.hpp"
#include "support/revealed.hpp"

namespace kestrova::shell {
namespace {

using namespace std::chrono_literals;
using dictation::testing::Reply;
using store::Provider;
using testing::AwaitedReply;
using testing::DispatcherTest;

constexpr std::string_view catalog_json =
    R"({"packs":[{"title":"Cardiology","blurb":"Heart notes","templates":[)"
    R"({"name":"Echo Report","file":"echo.txt"}]}]})";

class CommandTable : public DispatcherTest {
 protected:
  void serve_library() {
    server.set_reply("GET", "/library/catalog.json", Reply::json(200, std::string(catalog_json)));
    server.set_reply("GET", "/library/files/echo.txt", Reply::text(200, "Findings:\n"));
  }
  std::vector<store::Template> templates() {
    auto list = store::load_templates(store_);
    EXPECT_TRUE(list) << list.error();
    return list ? *list : std::vector<store::Template>{};
  }
  // What the backup rows hand the backup commands, for calling them directly.
  backup::Services backup_services() { return {app_.store(), app_.clipboard(), app_.providers()}; }
};

struct RouteCase {
  std::string_view name;
  std::string args;
  // Sets up what the command reads.
  std::function<void()> arrange;
  // The answer the owner gives.
  std::function<Result<std::string>()> expected;
  // What the owner did with the arguments.
  std::function<void()> check;
};

Result<std::string> text_reply(std::string_view text) {
  return json::quote(text);
}

TEST_F(CommandTable, EveryCommandReachesItsOwnerWithItsArguments) {
  serve_library();
  auto none = [] {};
  auto null_reply = []() -> Result<std::string> { return std::string("null"); };
  auto exported = [this] {
    auto folder = desktop_.downloads_folder();
    return folder ? *folder : std::filesystem::path();
  };
  const std::vector<RouteCase> cases = {
      {"start_recording", "{}", none, null_reply,
       [&] {
         EXPECT_TRUE(app_.state().recorder.lock().value().is_recording());
         // The next row stops this recording once its second of tone is in.
         EXPECT_TRUE(audio_->wait_for_samples(16000));
       }},
      {"stop_recording", "{}",
       [&] {
         set_key(Provider::Groq, groq_key);
         set_mode("exact");
         hear(dictation::testing::groq_speech, "hello world this is a test");
         answer(dictation::testing::groq_chat, "Hello world, this is a test.");
       },
       [] { return text_reply("Hello world, this is a test."); },
       [&] { EXPECT_EQ(server.requests_to(dictation::testing::groq_chat).size(), 1u); }},
      {"insert_template", R"({"name":"greeting"})",
       [&] { ASSERT_TRUE(store::save_template(store_, "Greeting", "Dear colleague,")); },
       null_reply,
       [&] {
         const auto writes = clipboard_.writes();
         EXPECT_NE(std::ranges::find(writes, "Dear colleague,"), writes.end());
       }},
      {"set_hotkey", R"({"spec":"Ctrl+Shift+D"})", none,
       [&] { return fail(dictation::set_hotkey(app_, "Ctrl+Shift+D").error()); }, none},
      {"get_active_hotkey", "{}", none, [] { return text_reply("Fn"); }, none},
      {"save_api_key", R"({"provider":"openai","key":"sk-openai-test-key-0123456789"})", none,
       null_reply,
       [&] {
         EXPECT_EQ(test_support::revealed(store::load_api_key(store_, Provider::OpenAI)),
                   Result<std::string>("sk-openai-test-key-0123456789"));
       }},
      {"clear_api_key", R"({"provider":"openai"})", none, null_reply,
       [&] { EXPECT_FALSE(store::api_key_status(store_).openai_set); }},
      {"api_key_status", "{}", none,
       [&]() -> Result<std::string> { return json::to_compact(store::api_key_status(store_)); },
       none},
      {"set_provider", R"({"provider":"openai"})", none, null_reply,
       [&] { EXPECT_EQ(store::active_provider(store_), Provider::OpenAI); }},
      {"get_provider", "{}", none, [] { return text_reply("openai"); }, none},
      {"set_groq_stt_mode", R"({"mode":"fastest"})", none, null_reply,
       [&] { EXPECT_EQ(providers::get_groq_stt_mode(store_), "fastest"); }},
      {"get_groq_stt_mode", "{}", none, [] { return text_reply("fastest"); }, none},
      {"get_api_health", "{}", none,
       [&]() -> Result<std::string> {
         auto report = providers::get_api_health(providers_.api_health(), store_);
         if (!report) return fail(report.error());
         return json::to_compact(*report);
       },
       none},
      {"set_cleanup_mode", R"({"mode":"professional"})", none, null_reply,
       [&] { EXPECT_EQ(store::active_cleanup_mode(store_), "professional"); }},
      {"get_cleanup_mode", "{}", none, [] { return text_reply("professional"); }, none},
      {"set_result_display", R"({"show":false})", none, null_reply,
       [&] { EXPECT_FALSE(store::latest_result_display_on(store_)); }},
      {"get_result_display", "{}", none, [] { return std::string("false"); }, none},
      {"save_template", R"({"name":"Plan","body":"Plan:\n-"})", none, null_reply,
       [&] {
         auto list = templates();
         EXPECT_NE(std::ranges::find(list, store::Template{"Plan", "Plan:\n-"}), list.end());
       }},
      {"get_templates", "{}", none,
       [] {
         return std::string(
             R"([{"name":"Greeting","body":"Dear colleague,"},{"name":"Plan","body":"Plan:\n-"}])");
       },
       none},
      {"copy_template", R"({"name":"plan"})", none, null_reply,
       [&] { EXPECT_EQ(clipboard_.writes().back(), "Plan:\n-"); }},
      {"set_active_template", R"({"name":"Plan"})", none, null_reply, none},
      {"get_active_template", "{}", none, [] { return text_reply("Plan"); }, none},
      {"delete_template", R"({"name":"Greeting"})", none, null_reply,
       [&] {
         EXPECT_EQ(templates(), (std::vector<store::Template>{{"Plan", "Plan:\n-"}}));
       }},
      {"save_snippet", R"({"trigger":"my address","expansion":"1 Main Street"})", none, null_reply,
       none},
      {"get_snippets", "{}", none,
       [] { return std::string(R"([{"trigger":"my address","expansion":"1 Main Street"}])"); },
       none},
      {"delete_snippet", R"({"trigger":"my address"})", none, null_reply,
       [&] { EXPECT_EQ(store::load_snippets(store_), Result<std::vector<store::Snippet>>()); }},
      {"add_vocab_word", R"({"word":"Kestrova"})", none, null_reply, none},
      {"add_vocab_words", R"({"text":"atorvastatin\nKestrova"})", none,
       [] {
         return std::string(
             R"({"added":1,"duplicates":1,"skipped":0,"saved_total":2,"heard_total":2})");
       },
       none},
      {"add_correction", R"({"from":"kestrel","to":"Kestrova"})", none, null_reply, none},
      {"get_vocabulary", "{}", none,
       [] {
         return std::string(
             R"({"words":["Kestrova","atorvastatin"],"corrections":[{"from":"kestrel","to":"Kestrova"}]})");
       },
       none},
      {"vocabulary_reach", "{}", none,
       [&]() -> Result<std::string> {
         auto reach = store::vocabulary_reach_report(store_);
         if (!reach) return fail(reach.error());
         return json::to_compact(*reach);
       },
       [&] { EXPECT_EQ(store::vocabulary_reach_report(store_)->saved, 2u); }},
      {"remove_vocab_word", R"({"word":"atorvastatin"})", none, null_reply,
       [&] {
         EXPECT_EQ(store::load_vocabulary(store_)->words, std::vector<std::string>{"Kestrova"});
       }},
      {"remove_correction", R"({"from":"kestrel"})", none, null_reply,
       [&] { EXPECT_TRUE(store::load_vocabulary(store_)->corrections.empty()); }},
      {"export_settings", "{}", [&] { std::filesystem::create_directories(exported()); },
       [&]() -> Result<std::string> {
         // The one file in the Downloads folder, written by the command.
         std::vector<std::filesystem::path> files;
         std::error_code error;
         for (const auto& entry : std::filesystem::directory_iterator(exported(), error))
           files.push_back(entry.path());
         if (files.size() != 1) return fail("expected one exported file");
         return json::quote(files.front().string());
       },
       none},
      {"show_settings_file", "{}", none, null_reply,
       [&] { EXPECT_EQ(desktop_.revealed_items().size(), 1u); }},
      {"copy_settings", "{}", none,
       [&]() -> Result<std::string> {
         // The owner's confirmation, from a second copy that leaves the same clipboard.
         auto again = backup::copy_settings(backup_services());
         if (!again) return fail(again.error());
         return json::quote(*again);
       },
       none},
      {"paste_settings", "{}", none,
       [&]() -> Result<std::string> {
         auto again = backup::paste_settings(backup_services());
         if (!again) return fail(again.error());
         return json::quote(*again);
       },
       none},
      {"import_settings", R"({"content":"not a bundle"})", none,
       [&]() -> Result<std::string> {
         auto direct = backup::import_settings(backup_services(), "not a bundle");
         if (direct) return json::quote(*direct);
         return fail(direct.error());
       },
       none},
      {"fetch_library_catalog", "{}", none,
       [] {
         return std::string(
             R"([{"title":"Cardiology","blurb":"Heart notes","templates":[{"name":"Echo Report","file":"echo.txt"}]}])");
       },
       none},
      {"install_library_pack", R"({"title":"Cardiology"})", none,
       [&]() -> Result<std::string> {
         auto direct = backup::install_library_pack(backup_services(), "Cardiology",
                                                    local_endpoints().library_base);
         if (direct) return json::quote(*direct);
         return fail(direct.error());
       },
       [&] {
         auto list = templates();
         EXPECT_NE(std::ranges::find(list, "Echo Report", &store::Template::name), list.end());
       }},
      {"install_library_selection", R"({"files":["echo.txt"]})", none,
       [&]() -> Result<std::string> {
         auto direct = backup::install_library_selection(backup_services(), {"echo.txt"},
                                                         local_endpoints().library_base);
         if (direct) return json::quote(*direct);
         return fail(direct.error());
       },
       none},
      {"copy_diagnostic_report", "{}", none,
       [&]() -> Result<std::string> {
         auto direct = backup::copy_diagnostic_report(backup_services());
         if (direct) return json::quote(*direct);
         return fail(direct.error());
       },
       none},
      {"send_diagnostic_report", "{}",
       [&] {
         server.set_reply("POST", "/api/support/report", Reply::json(200, R"({"accepted":true})"));
       },
       [&]() -> Result<std::string> {
         auto direct = backup::send_diagnostic_report(backup_services(), local_endpoints().support);
         if (direct) return json::quote(*direct);
         return fail(direct.error());
       },
       [&] { EXPECT_EQ(server.requests_to("/api/support/report").size(), 2u); }},
  };

  std::set<std::string_view> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    covered.insert(c.name);
    c.arrange();
    auto reply = call(c.name, c.args);
    // Commands whose expected answer comes from calling the owner again are read after the call.
    EXPECT_EQ(testing::describe(reply), testing::describe(c.expected()));
    c.check();
  }
  const auto names = Dispatcher::command_names();
  EXPECT_EQ(covered, std::set<std::string_view>(names.begin(), names.end()));
  EXPECT_EQ(names.size(), 43u);
}

TEST_F(CommandTable, NamesMatchExactlyAndWholly) {
  for (std::string_view name :
       {"Get_active_hotkey", "GET_ACTIVE_HOTKEY", "get_active_hotkey ", " get_active_hotkey",
        "get_active_hotkey\n", "get_active_hotke", "get_active_hotkeys", "getActiveHotkey", "",
        "plugin:app|version", "save_snippet\t"}) {
    SCOPED_TRACE(name);
    const auto heard = dispatch_now(name, "{}");
    EXPECT_FALSE(heard.handled);
    EXPECT_EQ(heard.replies, 0);
  }
}

TEST_F(CommandTable, GetActiveHotkeyAnswersFnWhateverItIsGiven) {
  for (std::string_view args : {"{}", R"({"spec":"Ctrl+X"})", "[1,2]", "null", R"("text")"}) {
    SCOPED_TRACE(args);
    const auto heard = dispatch_now("get_active_hotkey", args);
    ASSERT_TRUE(heard.handled);
    EXPECT_EQ(heard.replies, 1);
    EXPECT_EQ(testing::describe(*heard.reply), "ok \"Fn\"");
  }
}

TEST_F(CommandTable, HotkeyCommandsAnswerTheChordRouteInForce) {
  auto desk = std::make_shared<platform::fake::FakeHotkeyDesk>();
  app_.hotkey().use_chord_route(std::make_unique<platform::fake::FakeHotkeyRoute>(
      desk, *platform::parse_chord("Ctrl+Win+Space"), [](bool) {}));
  auto heard = dispatch_now("get_active_hotkey", "{}");
  ASSERT_TRUE(heard.handled);
  EXPECT_EQ(testing::describe(*heard.reply), "ok \"Ctrl+Win+Space\"");
  heard = dispatch_now("set_hotkey", R"({"spec":"Alt+Ctrl+F5"})");
  EXPECT_EQ(testing::describe(*heard.reply), "ok \"Ctrl+Alt+F5\"");
  heard = dispatch_now("get_active_hotkey", "{}");
  EXPECT_EQ(testing::describe(*heard.reply), "ok \"Ctrl+Alt+F5\"");
  EXPECT_EQ(desk->bound(), "Ctrl+Alt+F5");
}

struct RefusedArguments {
  std::string_view name;
  std::string args;
  std::string error;
};

TEST_F(CommandTable, UnreadableArgumentsAreRefusedBeforeTheOwnerRuns) {
  const std::vector<RefusedArguments> cases = {
      {"save_snippet", "{}",
       "Invalid argument trigger of command save_snippet: command save_snippet missing required "
       "key "
       "trigger"},
      {"save_snippet", R"({"expansion":"x"})",
       "Invalid argument trigger of command save_snippet: command save_snippet missing required "
       "key "
       "trigger"},
      {"save_snippet", R"({"trigger":"x"})",
       "Invalid argument expansion of command save_snippet: command save_snippet missing required "
       "key expansion"},
      {"save_snippet", R"({"trigger":5})",
       "Invalid argument trigger of command save_snippet: invalid type: integer `5`, expected a "
       "string"},
      {"save_snippet", R"({"expansion":"x","trigger":null})",
       "Invalid argument trigger of command save_snippet: invalid type: null, expected a string"},
      {"save_api_key", R"({"key":"k"})",
       "Invalid argument provider of command save_api_key: command save_api_key missing required "
       "key provider"},
      {"set_result_display", R"({"show":"true"})",
       "Invalid argument show of command set_result_display: invalid type: string \"true\", "
       "expected a boolean"},
      {"set_result_display", R"({"show":1})",
       "Invalid argument show of command set_result_display: invalid type: integer `1`, expected "
       "a boolean"},
      {"set_result_display", "{}",
       "Invalid argument show of command set_result_display: command set_result_display missing "
       "required key show"},
      {"add_correction", R"({"to":"Kestrova","from":["kestrel"]})",
       "Invalid argument from of command add_correction: invalid type: sequence, expected a "
       "string"},
      {"save_template", "[\"Plan\",\"Body\"]",
       "Invalid argument name of command save_template: command save_template missing required "
       "key name"},
  };
  ASSERT_TRUE(store::set_result_display(store_, true));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto heard = dispatch_now(c.name, c.args);
    ASSERT_TRUE(heard.handled);
    ASSERT_EQ(heard.replies, 1);
    EXPECT_EQ(testing::describe(*heard.reply), "error " + c.error);
  }
  // Nothing was stored by any of them.
  EXPECT_EQ(store::load_snippets(store_), Result<std::vector<store::Snippet>>());
  EXPECT_TRUE(store::latest_result_display_on(store_));
  EXPECT_EQ(store::load_templates(store_), Result<std::vector<store::Template>>());
  EXPECT_TRUE(store::load_vocabulary(store_)->corrections.empty());
  EXPECT_FALSE(store::api_key_status(store_).groq_set);
}

TEST_F(CommandTable, TaskCommandsRefuseUnreadableArgumentsFromTheirTask) {
  const std::vector<RefusedArguments> cases = {
      {"install_library_selection", "{}",
       "Invalid argument files of command install_library_selection: command "
       "install_library_selection missing required key files"},
      {"install_library_selection", R"({"files":"echo.txt"})",
       "Invalid argument files of command install_library_selection: invalid type: string "
       "\"echo.txt\", expected a sequence"},
      {"install_library_selection", R"({"files":["echo.txt",3]})",
       "Invalid argument files of command install_library_selection: invalid type: integer `3`, "
       "expected a string"},
      {"install_library_pack", R"({"title":false})",
       "Invalid argument title of command install_library_pack: invalid type: boolean `false`, "
       "expected a string"},
      {"insert_template", "{}",
       "Invalid argument name of command insert_template: command insert_template missing "
       "required key name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(testing::describe(call(c.name, c.args)), "error " + c.error);
  }
  EXPECT_EQ(server.request_count(), 0u) << "no owner went to the network";
}

TEST_F(CommandTable, EmptyFileListReachesTheOwner) {
  auto direct =
      backup::install_library_selection(backup_services(), {}, local_endpoints().library_base);
  ASSERT_FALSE(direct) << "the owner refuses an empty selection";
  EXPECT_EQ(testing::describe(call("install_library_selection", R"({"files":[]})")),
            "error " + direct.error());
}

TEST_F(CommandTable, ExtraMembersAreIgnored) {
  const auto heard = dispatch_now(
      "save_template", R"({"extra":1,"name":"Plan","body":"Plan:","names":"other","Body":7})");
  ASSERT_TRUE(heard.handled);
  EXPECT_EQ(testing::describe(*heard.reply), "ok null");
  EXPECT_EQ(store::load_templates(store_),
            Result<std::vector<store::Template>>(std::vector<store::Template>{{"Plan", "Plan:"}}));
}

TEST_F(CommandTable, TextArgumentsReachTheOwnerUntrimmed) {
  // The owner trims the key, so a blank-padded key stored proves the padded text arrived.
  const auto heard =
      dispatch_now("save_api_key", R"({"provider":"groq","key":"  gsk-padded-key  "})");
  ASSERT_TRUE(heard.handled);
  EXPECT_EQ(testing::describe(*heard.reply), "ok null");
  EXPECT_EQ(test_support::revealed(store::load_api_key(store_, Provider::Groq)),
            Result<std::string>("gsk-padded-key"));
  // A provider id with blanks is the owner's to refuse or accept, in its own words.
  const auto padded = dispatch_now("set_provider", R"({"provider":" openai "})");
  EXPECT_EQ(testing::describe(*padded.reply), testing::describe([&]() -> Result<std::string> {
              auto direct = providers::set_provider(store_, " openai ");
              if (!direct) return fail(direct.error());
              return std::string("null");
            }()));
}

TEST_F(CommandTable, SyncCommandsAnswerOnTheCallersThreadBeforeReturning) {
  AwaitedReply awaited;
  ASSERT_TRUE(dispatcher_.dispatch("get_cleanup_mode", json::Object{}, awaited.receiver()));
  EXPECT_TRUE(awaited.ready());
  EXPECT_EQ(awaited.thread(), std::this_thread::get_id());
  EXPECT_EQ(awaited.count(), 1);
}

TEST_F(CommandTable, ASlowTaskLeavesTheCallerFreeToAnswerOtherCommands) {
  set_key(Provider::Groq, groq_key);
  set_mode("exact");
  hear(dictation::testing::groq_speech, "hello world");
  // The cleanup answer is held back until the quick commands have answered.
  server.set_reply(
      "POST", dictation::testing::groq_chat,
      Reply::json(200, dictation::testing::chat_json("Hello world.")).held_until_released());
  record();

  AwaitedReply stop;
  ASSERT_TRUE(dispatcher_.dispatch("stop_recording", json::Object{}, stop.receiver()));
  ASSERT_TRUE(server.wait_for_requests(2, test_support::wait_limit)) << "the task never got going";

  // While the task waits for the service, sync commands on this thread answer at once.
  for (int i = 0; i < 3; ++i) {
    const auto heard = dispatch_now("get_active_hotkey", "{}");
    ASSERT_EQ(heard.replies, 1);
    EXPECT_EQ(testing::describe(*heard.reply), "ok \"Fn\"");
  }
  const auto second = dispatch_now("get_cleanup_mode", "{}");
  EXPECT_EQ(testing::describe(*second.reply), "ok \"exact\"");
  EXPECT_FALSE(stop.ready()) << "the slow task answered before the quick commands";
  server.release_held();

  EXPECT_EQ(testing::describe(stop.wait()), "ok \"Hello world.\"");
  EXPECT_NE(stop.thread(), std::this_thread::get_id());
  EXPECT_EQ(stop.count(), 1);
}

TEST_F(CommandTable, TwoStopsInQuickSuccessionBothAnswerFromTasks) {
  set_key(Provider::Groq, groq_key);
  set_mode("exact");
  hear(dictation::testing::groq_speech, "hello world");
  answer(dictation::testing::groq_chat, "Hello world.");
  record();
  AwaitedReply first;
  AwaitedReply second;
  ASSERT_TRUE(dispatcher_.dispatch("stop_recording", json::Object{}, first.receiver()));
  ASSERT_TRUE(dispatcher_.dispatch("stop_recording", json::Object{}, second.receiver()));
  const auto a = first.wait();
  const auto b = second.wait();
  // One of them ran the dictation; what the other answers is the pipeline's own business.
  EXPECT_TRUE(testing::describe(a) == "ok \"Hello world.\"" ||
              testing::describe(b) == "ok \"Hello world.\"")
      << testing::describe(a) << " / " << testing::describe(b);
  EXPECT_EQ(first.count() + second.count(), 2);
}

// An update check that waits until the test lets it answer.
class HeldUpdateCheck final : public Updater {
 public:
  Result<std::optional<UpdateInfo>> check() override {
    std::unique_lock lock(mutex_);
    ++checks_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return std::optional<UpdateInfo>{};
  }
  Status download_and_install(const UpdateInfo&) override { return {}; }
  bool wait_for_check() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test_support::wait_limit, [this] { return checks_ > 0; });
  }
  void release() {
    std::lock_guard guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int checks_ = 0;
  bool released_ = false;
};

TEST_F(CommandTable, HeldNetworkCommandsOverlapAndNeverHoldUpADictation) {
  set_key(Provider::Groq, groq_key);
  set_mode("exact");
  hear(dictation::testing::groq_speech, "hello world");
  answer(dictation::testing::groq_chat, "Hello world.");
  server.set_reply("GET", "/library/catalog.json",
                   Reply::json(200, std::string(catalog_json)).held_until_released());
  HeldUpdateCheck updater;
  platform::fake::FakeShell windows;
  test_bridge::FakeShellHost host{windows, [](std::string_view, std::string_view) {}};
  test_bridge::MemoryLaunchAtLogin launch_at_login;
  ShellCommands shell{ShellServices{host, desktop_, launch_at_login, updater, app_.runtime()}};
  // Whatever fails below, the held calls are let go before the runtime is shut down.
  struct ReleaseAll {
    std::function<void()> release;
    ~ReleaseAll() { release(); }
  } release_all{[&] {
    for (int i = 0; i < 4; ++i) server.release_held();
    updater.release();
  }};

  std::vector<std::unique_ptr<AwaitedReply>> fetches;
  for (int i = 0; i < 4; ++i) {
    auto& fetch = *fetches.emplace_back(std::make_unique<AwaitedReply>());
    ASSERT_TRUE(dispatcher_.dispatch("fetch_library_catalog", json::Object{}, fetch.receiver()));
  }
  AwaitedReply check;
  shell.handle("plugin:updater|check", json::Object{}, "main", check.receiver());
  ASSERT_TRUE(server.wait_for_requests(4, test_support::wait_limit))
      << "the fetches did not overlap";
  ASSERT_TRUE(updater.wait_for_check()) << "the update check waited behind the fetches";

  record();
  AwaitedReply stop;
  ASSERT_TRUE(dispatcher_.dispatch("stop_recording", json::Object{}, stop.receiver()));
  EXPECT_EQ(testing::describe(stop.wait()), "ok \"Hello world.\"");
  EXPECT_EQ(keyboard_.event_names(),
            (std::vector<std::string>{"modifier down", "v down", "v up", "modifier up"}));
  EXPECT_TRUE(std::ranges::none_of(fetches, [](const auto& f) { return f->ready(); }));
  EXPECT_FALSE(check.ready());

  release_all.release();
  for (auto& fetch : fetches) EXPECT_TRUE(fetch->wait()) << "a held fetch failed";
  EXPECT_EQ(testing::describe(check.wait()), "ok null");
}

}  // namespace
}  // namespace kestrova::shell
