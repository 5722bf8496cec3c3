// The WebKitGTK shell against the real X server: pages from the asset scheme, the one message
// handler with its answers, events only to the pages that listen, the main-thread queue's order,
// and the views' shared web process.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/webview_shell.hpp"

namespace kestrova::platform {
namespace {

using desktop_test::pump_until;

// A page that reports back through the message handler everything the shell sends it.
constexpr std::string_view probe_html = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/assets/probe.js"></script></head><body>probe</body></html>)";

constexpr std::string_view probe_js = R"(
const post = (message) => window.webkit.messageHandlers.kestrova.postMessage(JSON.stringify(message));
window.__kestrova_answer = (id, ok, value) => post({answered: id, ok, value});
window.__kestrova_event = (name, payload) => post({event: name, payload});
async function fetched(path) {
  try {
    const response = await fetch(path);
    return {path, status: response.status, type: response.headers.get("content-type"),
            length: (await response.text()).length};
  } catch (error) {
    return {path, failed: true};
  }
}
window.__probe_fetch = async (paths) => {
  for (const path of paths) post({fetched: await fetched(path)});
};
post({loaded: location.href});
)";

std::optional<SchemeFile> probe_assets(std::string_view path) {
  if (path == "/index.html" || path == "/hud.html")
    return SchemeFile{"text/html; charset=utf-8", std::string(probe_html)};
  if (path == "/assets/probe.js") return SchemeFile{"text/javascript", std::string(probe_js)};
  if (path == "/assets/probe.css") return SchemeFile{"text/css", "body{margin:0}"};
  return std::nullopt;
}

// The process ids of this process's children whose name starts with `prefix`.
std::vector<int> child_processes(std::string_view prefix) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    int parent = 0;
    char state = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> parent;
    if (parent == getpid() && name.starts_with(prefix)) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// A shell with the windows "main" and "hud" showing the probe page; every message a page posts is
// kept, parsed, by window.
class WebviewShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WebviewShell::Options options;
    options.assets = probe_assets;
    options.handlers.message = [this](WebviewWindow& window, std::string text) {
      messages[window.label()].push_back(text);
    };
    options.listens = [this](std::string_view window, std::string_view event) {
      return listening.contains({std::string(window), std::string(event)});
    };
    shell = std::make_unique<WebviewShell>(std::move(options));
    for (const char* label : {"main", "hud"}) {
      WindowSpec spec;
      spec.label = label;
      spec.title = label;
      spec.page_uri = asset_uri(std::string(label) == "main" ? "index.html" : "hud.html");
      spec.width = 300;
      spec.height = 200;
      spec.visible = std::string(label) == "main";
      ASSERT_TRUE(shell->create_window(spec));
    }
    for (const char* label : {"main", "hud"})
      ASSERT_TRUE(pump_until([&] { return has_message(label, "loaded"); })) << label;
  }

  void TearDown() override { shell.reset(); }

  // The window's messages, parsed, in arrival order.
  std::vector<json::Value> parsed(const std::string& label) {
    std::vector<json::Value> values;
    for (const auto& text : messages[label])
      if (auto value = json::parse(text); value && value->is_object()) values.push_back(*value);
    return values;
  }
  // The first message that has the member; none when no message has it yet.
  std::optional<json::Value> first_with(const std::string& label, std::string_view member) {
    for (auto& value : parsed(label))
      if (value.find(member)) return value;
    return std::nullopt;
  }
  bool has_message(const std::string& label, std::string_view member) {
    return first_with(label, member).has_value();
  }
  void run_script(const std::string& label, const char* body) {
    WebviewWindow* window = shell->find_window(label);
    ASSERT_NE(window, nullptr);
    window->call_function(body, g_variant_new("a{sv}", nullptr));
  }

  std::unique_ptr<WebviewShell> shell;
  std::map<std::string, std::vector<std::string>> messages;
  std::set<std::pair<std::string, std::string>> listening;
};

TEST_F(WebviewShellTest, PagesLoadFromTheAssetSchemeWithTheirMediaTypes) {
  run_script("main",
             "window.__probe_fetch(['/assets/probe.css', '/assets/probe.js', '/missing.js', "
             "'/assets/../hud.html']);");
  ASSERT_TRUE(pump_until([&] { return messages["main"].size() >= 5; }));
  struct Case {
    std::string_view path;
    std::optional<std::string_view> type;  // none: the fetch fails
  };
  const Case cases[] = {
      {"/assets/probe.css", "text/css"},
      {"/assets/probe.js", "text/javascript"},
      {"/missing.js", std::nullopt},
      // The page's address resolves the dots before the request: this is "/hud.html".
      {"/hud.html", "text/html; charset=utf-8"},
  };
  std::vector<json::Value> fetched;
  for (const auto& message : parsed("main"))
    if (const auto* result = message.find("fetched")) fetched.push_back(*result);
  ASSERT_EQ(fetched.size(), std::size(cases));
  for (std::size_t i = 0; i < fetched.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    const auto& result = fetched[i];
    if (!cases[i].type) {
      EXPECT_TRUE(result.find("failed")) << json::to_compact(result);
      continue;
    }
    ASSERT_TRUE(result.find("status")) << json::to_compact(result);
    EXPECT_EQ(result.find("status")->as_int64(), 200);
    const std::string* type = result.find("type") ? result.find("type")->as_string() : nullptr;
    ASSERT_NE(type, nullptr) << json::to_compact(result);
    EXPECT_EQ(*type, *cases[i].type);
  }
}

TEST_F(WebviewShellTest, AnswersReachTheCallingPageAsData) {
  // Values that would break out of a script text if they were pasted into one.
  const std::string values[] = {
      R"({"text":"</script><script>alert(1)</script>","quote":"\"'`${x}`"})",
      R"("line\u2028separator and \\ backslash")",
      "null",
      "[1,2.5,true]",
  };
  std::uint64_t id = 1;
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    messages["main"].clear();
    shell->answer(*shell->find_window("main"), id, true, value);
    ASSERT_TRUE(pump_until([&] { return has_message("main", "answered"); }));
    const auto echoed = *first_with("main", "answered");
    EXPECT_EQ(echoed.find("answered")->as_int64(), static_cast<std::int64_t>(id));
    EXPECT_EQ(*echoed.find("ok"), json::Value(true));
    EXPECT_EQ(*echoed.find("value"), *json::parse(value));
    ++id;
  }
  messages["main"].clear();
  shell->answer(*shell->find_window("main"), id, false, json::quote("Command x not found"));
  ASSERT_TRUE(pump_until([&] { return has_message("main", "answered"); }));
  const auto refused = *first_with("main", "answered");
  EXPECT_EQ(*refused.find("ok"), json::Value(false));
  EXPECT_EQ(*refused.find("value"), json::Value("Command x not found"));
}

TEST_F(WebviewShellTest, EventsReachOnlyThePagesThatListen) {
  listening = {{"main", "ping"}, {"main", "pong"}, {"hud", "pong"}};
  ASSERT_TRUE(shell->emit_to_all("ping", R"({"n":1})"));
  ASSERT_TRUE(shell->emit_to_all("pong", "2"));
  ASSERT_TRUE(pump_until([&] {
    return messages["main"].size() >= 3 && messages["hud"].size() >= 2;
  }));
  auto events_of = [&](const std::string& label) {
    std::vector<std::string> seen;
    for (const auto& message : parsed(label))
      if (const auto* name = message.find("event"))
        seen.push_back(*name->as_string() + " " + json::to_compact(*message.find("payload")));
    return seen;
  };
  EXPECT_EQ(events_of("main"), (std::vector<std::string>{R"(ping {"n":1})", "pong 2"}));
  // Each page hears its events in order, so a ping for the panel would have come first.
  EXPECT_EQ(events_of("hud"), (std::vector<std::string>{"pong 2"}));
}

TEST_F(WebviewShellTest, MainThreadJobsRunOneAtATimeInTheOrderPosted) {
  constexpr int threads = 4, per_thread = 500;
  std::vector<std::pair<int, int>> ran;  // (thread, sequence), touched on the main thread only
  std::atomic<bool> overlapping{false}, off_main{false};
  std::atomic<int> running{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        ASSERT_TRUE(shell->post_to_main([&, t, i] {
          if (running.fetch_add(1) != 0) overlapping = true;
          if (!shell->on_main_thread()) off_main = true;
          ran.emplace_back(t, i);
          running.fetch_sub(1);
        }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(pump_until([&] { return ran.size() == threads * per_thread; }));
  EXPECT_FALSE(overlapping);
  EXPECT_FALSE(off_main);
  std::vector<int> next(threads, 0);
  for (const auto& [t, i] : ran) {
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    ++next[static_cast<std::size_t>(t)];
  }

  // A job posted from the main thread waits for the running job instead of running inside it.
  std::vector<std::string> order;
  ASSERT_TRUE(shell->post_to_main([&] {
    order.push_back("outer start");
    (void)shell->post_to_main([&] { order.push_back("inner"); });
    order.push_back("outer end");
  }));
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"outer start", "outer end", "inner"}));
}

TEST_F(WebviewShellTest, WindowCallsByLabel) {
  EXPECT_FALSE(shell->show_window("settings"));
  EXPECT_EQ(shell->hide_window("Main").error(), no_window_message("Main"));
  ASSERT_TRUE(shell->hide_window("main"));
  ASSERT_TRUE(shell->show_window("hud"));
  GtkWindow* main_window = shell->find_window("main")->window();
  GtkWindow* hud_window = shell->find_window("hud")->window();
  ASSERT_TRUE(pump_until([&] {
    return !gtk_widget_get_visible(GTK_WIDGET(main_window)) &&
           gtk_widget_get_visible(GTK_WIDGET(hud_window));
  }));
  // Calls from another thread keep their order: the last one wins.
  std::thread caller([&] {
    for (int i = 0; i < 50; ++i) {
      (void)shell->show_window("main");
      (void)shell->hide_window("main");
    }
    (void)shell->show_window("main");
  });
  caller.join();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(main_window)); }));
}

TEST_F(WebviewShellTest, TheViewsShareOneWebProcessAndOneNetworkProcess) {
  // Other suites' shells may still be closing their processes; this shell's are the newest.
  EXPECT_GE(child_processes("WebKitWebProces").size(), 1u);
  const auto before = child_processes("WebKitWebProces").size();
  WindowSpec extra;
  extra.label = "third";
  extra.page_uri = asset_uri("index.html");
  extra.visible = false;
  ASSERT_TRUE(shell->create_window(extra));
  ASSERT_TRUE(pump_until([&] { return has_message("third", "loaded"); }));
  EXPECT_EQ(child_processes("WebKitWebProces").size(), before);
  EXPECT_EQ(child_processes("WebKitNetworkPr").size(), 1u);
}

}  // namespace
}  // namespace kestrova::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (auto opened = kestrova::platform::open_display(argc, argv); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
