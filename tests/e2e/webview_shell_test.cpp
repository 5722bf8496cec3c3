// The WebKitGTK shell against the real X server: pages from the asset scheme under their content
// policy, the one message handler (the top frame's alone) with its answers, the views that show
// only local pages, events only to the pages that listen, the main-thread queue's order, and the
// views' shared web process.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/webview_shell.hpp"

namespace kestrova::platform {
namespace {

using desktop_test::pump_until;
using desktop_test::run_program;

// A page that reports back through the message handler everything the shell sends it.
constexpr std::string_view probe_html = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/assets/probe.js"></script></head><body>probe</body></html>)";

constexpr std::string_view probe_js = R"(
const post = (message) => window.webkit.messageHandlers.kestrova.postMessage(JSON.stringify(message));
window.__kestrova_answer = (id, ok, value) => post({answered: id, ok, value});
window.__kestrova_event = (name, payload) => post({event: name, payload});
document.addEventListener("securitypolicyviolation", (event) =>
  post({violated: event.effectiveDirective}));
async function fetched(path) {
  try {
    const response = await fetch(path);
    return {path, status: response.status, type: response.headers.get("content-type"),
            policy: response.headers.get("content-security-policy"),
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

// An undecorated window at the top left of the screen from which the real pointer drags a link, as
// a user drags one out of a browser. It stands between GDK and GTK to see where the drag's motion
// arrived and the answer given there.
class LinkDragSource {
 public:
  explicit LinkDragSource(std::string uri) : uri_(std::move(uri)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_default_size(window_, 100, 100);
    gtk_window_move(window_, 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box);
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), this);
    gdk_event_handler_set(on_event, this, nullptr);
    gtk_widget_show_all(GTK_WIDGET(window_));
  }
  ~LinkDragSource() {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                          nullptr);
    if (over_context_) g_object_unref(over_context_);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  LinkDragSource(const LinkDragSource&) = delete;
  LinkDragSource& operator=(const LinkDragSource&) = delete;

  // Presses the button over the source and drags to (x, y) on the screen; true once GTK has
  // handled the drag's motion in `target`, the window under that point.
  bool drag_over(int x, int y, GtkWindow* target) {
    over_ = gtk_widget_get_window(GTK_WIDGET(target));
    reached_ = ended_ = false;
    return run_program({"xdotool", "mousemove", "--sync", "50", "50", "mousedown", "1"}) &&
           run_program({"xdotool", "mousemove", "--sync", "70", "70", "mousemove", "--sync",
                        std::to_string(x), std::to_string(y)}) &&
           pump_until([&] { return reached_; });
  }
  // The action the window under the pointer answered last (0: it takes nothing).
  GdkDragAction answer() const {
    return over_context_ ? gdk_drag_context_get_selected_action(over_context_) : GdkDragAction(0);
  }
  // Releases the button; true once the drag has ended.
  bool drop() {
    return run_program({"xdotool", "mouseup", "1"}) && pump_until([&] { return ended_; });
  }

 private:
  static void on_event(GdkEvent* event, gpointer self) {
    auto& source = *static_cast<LinkDragSource*>(self);
    gtk_main_do_event(event);
    if (event->type != GDK_DRAG_MOTION || event->dnd.window != source.over_) return;
    if (source.over_context_ != event->dnd.context) {
      if (source.over_context_) g_object_unref(source.over_context_);
      source.over_context_ = GDK_DRAG_CONTEXT(g_object_ref(event->dnd.context));
    }
    source.reached_ = true;
  }
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                          gpointer self) {
    const std::string& uri = static_cast<LinkDragSource*>(self)->uri_;
    gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }
  static void on_end(GtkWidget*, GdkDragContext*, gpointer self) {
    static_cast<LinkDragSource*>(self)->ended_ = true;
  }

  std::string uri_;
  GtkWindow* window_ = nullptr;
  GdkWindow* over_ = nullptr;
  GdkDragContext* over_context_ = nullptr;
  bool reached_ = false;
  bool ended_ = false;
};

// Counts the drag signals GTK gives a widget (it gives them only to a drop target).
struct DragSignals {
  explicit DragSignals(GtkWidget* widget) {
    for (const char* name : {"drag-motion", "drag-drop"})
      g_signal_connect(widget, name,
                       G_CALLBACK(+[](GtkWidget*, GdkDragContext*, int, int, guint,
                                      gpointer signals) -> gboolean {
                         ++*static_cast<int*>(signals);
                         return FALSE;  // the widget's own handling goes on
                       }),
                       &count);
  }
  int count = 0;
};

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
    options.handlers.refused = [this](WebviewWindow& window, std::string_view uri) {
      refused_addresses[window.label()].emplace_back(uri);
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

  // The values of the member in the window's messages, as compact JSON, in arrival order.
  std::vector<std::string> values_of(const std::string& label, std::string_view member) {
    std::vector<std::string> values;
    for (auto& message : parsed(label))
      if (const auto* value = message.find(member)) values.push_back(json::to_compact(*value));
    return values;
  }

  std::unique_ptr<WebviewShell> shell;
  std::map<std::string, std::vector<std::string>> messages;
  std::map<std::string, std::vector<std::string>> refused_addresses;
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
    const std::string* policy =
        result.find("policy") ? result.find("policy")->as_string() : nullptr;
    ASSERT_NE(policy, nullptr) << json::to_compact(result);
    EXPECT_EQ(*policy, page_content_policy);
  }
}

TEST_F(WebviewShellTest, ThePageKeepsToItsContentPolicy) {
  struct Case {
    const char* attempt;
    const char* directive;  // the one the browser reports as violated
  };
  const Case cases[] = {
      {"try { eval('1'); } catch {}", "script-src"},
      {"const s = document.createElement('script'); s.textContent = 'window.ran = 1';"
       "document.head.append(s);",
       "script-src-elem"},
      {"const s = document.createElement('style'); s.textContent = 'body{color:red}';"
       "document.head.append(s);",
       "style-src-elem"},
      {"const o = document.createElement('object'); o.data = '/assets/probe.css';"
       "document.body.append(o);",
       "object-src"},
      {"const b = document.createElement('base'); b.href = 'https://example.test/';"
       "document.head.append(b);",
       "base-uri"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.attempt);
    messages["main"].clear();
    run_script("main", row.attempt);
    ASSERT_TRUE(pump_until([&] { return has_message("main", "violated"); }));
    EXPECT_EQ(values_of("main", "violated"),
              std::vector<std::string>{json::to_compact(json::Value(row.directive))});
  }
  // The inline script never ran.
  messages["main"].clear();
  run_script("main",
             "window.webkit.messageHandlers.kestrova.postMessage("
             "JSON.stringify({ran: window.ran ?? null}));");
  ASSERT_TRUE(pump_until([&] { return has_message("main", "ran"); }));
  EXPECT_EQ(values_of("main", "ran"), std::vector<std::string>{"null"});
}

TEST_F(WebviewShellTest, OnlyTheTopFrameReachesTheOwner) {
  struct Case {
    const char* sender;
    const char* post;  // posts {sent: <sender>} some way other than the top frame's handler
  };
  const Case cases[] = {
      {"frame",
       "const frame = document.createElement('iframe'); document.body.append(frame);"
       "frame.contentWindow.webkit.messageHandlers.kestrova.postMessage("
       "JSON.stringify({sent: 'frame'}));"},
      {"frame in a frame",
       "const outer = document.createElement('iframe'); document.body.append(outer);"
       "const inner = outer.contentDocument.createElement('iframe');"
       "outer.contentDocument.body.append(inner);"
       "inner.contentWindow.webkit.messageHandlers.kestrova.postMessage("
       "JSON.stringify({sent: 'frame in a frame'}));"},
      {"past the top frame's wrapper",
       "const handler = window.webkit.messageHandlers.kestrova;"
       "Object.getPrototypeOf(handler).postMessage.call(handler,"
       "JSON.stringify({sent: 'past the top frame\'s wrapper'}));"},
      {"a guessed mark",
       "const handler = window.webkit.messageHandlers.kestrova;"
       "Object.getPrototypeOf(handler).postMessage.call(handler,"
       "['00000000000000000000000000000000', JSON.stringify({sent: 'a guessed mark'})]);"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.sender);
    messages["main"].clear();
    run_script("main", row.post);
    // The page's messages keep their order: the top frame's comes after the other one.
    run_script("main",
               "window.webkit.messageHandlers.kestrova.postMessage("
               "JSON.stringify({sent: 'top'}));");
    ASSERT_TRUE(pump_until([&] { return has_message("main", "sent"); }));
    EXPECT_EQ(values_of("main", "sent"), std::vector<std::string>{R"("top")"});
  }
  // Later scripts cannot take the top frame's wrapper away.
  messages["main"].clear();
  run_script("main",
             "const handler = window.webkit.messageHandlers.kestrova;"
             "try { handler.postMessage = () => {}; } catch {}"
             "try { Object.defineProperty(handler, 'postMessage', {value: () => {}}); } catch {}"
             "handler.postMessage(JSON.stringify({sent: 'after the attempts'}));");
  ASSERT_TRUE(pump_until([&] { return has_message("main", "sent"); }));
  EXPECT_EQ(values_of("main", "sent"), std::vector<std::string>{R"("after the attempts")"});
}

TEST_F(WebviewShellTest, TheViewShowsOnlyLocalPagesAndHandsOnWhatItRefuses) {
  struct Case {
    const char* attempt;
    const char* refused;
  };
  const Case cases[] = {
      {"location.href = 'https://example.test/away';", "https://example.test/away"},
      {"const a = document.createElement('a'); a.href = 'mailto:someone@example.test';"
       "document.body.append(a); a.click();",
       "mailto:someone@example.test"},
      {"const a = document.createElement('a'); a.href = 'http://example.test/';"
       "a.target = '_blank'; document.body.append(a); a.click();",
       "http://example.test/"},
      {"location.href = 'about:blank';", "about:blank"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.attempt);
    refused_addresses.clear();
    run_script("main", row.attempt);
    ASSERT_TRUE(pump_until([&] { return !refused_addresses["main"].empty(); }));
    EXPECT_EQ(refused_addresses["main"], std::vector<std::string>{row.refused});
    EXPECT_EQ(shell->find_window("main")->page_uri(), asset_uri("index.html"));
  }
  // Nothing loaded since the page itself; a local page still does.
  EXPECT_EQ(values_of("main", "loaded").size(), 1u);
  messages["main"].clear();
  refused_addresses.clear();
  run_script("main", "location.href = 'kestrova://app/hud.html';");
  ASSERT_TRUE(pump_until([&] { return has_message("main", "loaded"); }));
  EXPECT_EQ(values_of("main", "loaded"),
            std::vector<std::string>{json::to_compact(json::Value(asset_uri("hud.html")))});
  EXPECT_TRUE(refused_addresses["main"].empty());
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

// Moves the window's top-left corner to (x, y) on the screen (there is no window manager).
bool placed_at(GtkWindow* window, int x, int y) {
  gtk_window_move(window, x, y);
  return pump_until([&] {
    int at_x = -1, at_y = -1;
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    if (own) gdk_window_get_origin(own, &at_x, &at_y);
    return at_x == x && at_y == y;
  });
}

TEST_F(WebviewShellTest, ALinkDroppedOnTheViewIsNotLoaded) {
  LinkDragSource source("https://example.test/dropped");
  // A plain web view takes the same drop and would load the link.
  GtkWindow* plain_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* plain = webkit_web_view_new_with_context(shell->context());
  std::vector<std::string> plain_asked;
  g_signal_connect(
      plain, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer asked) -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto& uris = *static_cast<std::vector<std::string>*>(asked);
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        uris.emplace_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        if (uris.size() == 1) return FALSE;  // its own page
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      &plain_asked);
  DragSignals plain_signals(plain);
  gtk_window_set_decorated(plain_window, FALSE);
  gtk_window_set_default_size(plain_window, 300, 200);
  gtk_container_add(GTK_CONTAINER(plain_window), plain);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(plain), asset_uri("index.html").c_str());
  gtk_widget_show_all(GTK_WIDGET(plain_window));
  ASSERT_TRUE(placed_at(plain_window, 150, 300));
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(plain)); }));

  ASSERT_TRUE(source.drag_over(300, 400, plain_window));
  EXPECT_GT(plain_signals.count, 0);
  // The view accepts once its page has had its say.
  EXPECT_TRUE(pump_until([&] { return source.answer() != 0; }));
  ASSERT_TRUE(source.drop());
  ASSERT_TRUE(pump_until([&] { return plain_asked.size() == 2; }));
  EXPECT_EQ(plain_asked.back(), "https://example.test/dropped");
  gtk_widget_destroy(GTK_WIDGET(plain_window));

  GtkWindow* main_window = shell->find_window("main")->window();
  DragSignals main_signals(GTK_WIDGET(shell->find_window("main")->view()));
  ASSERT_TRUE(placed_at(main_window, 150, 0));
  messages["main"].clear();
  ASSERT_TRUE(source.drag_over(300, 100, main_window));
  // GTK found no drop target under the pointer and said so at once.
  EXPECT_EQ(main_signals.count, 0);
  EXPECT_EQ(source.answer(), 0);
  ASSERT_TRUE(source.drop());
  EXPECT_EQ(main_signals.count, 0);
  EXPECT_TRUE(refused_addresses["main"].empty());
  run_script("main",
             "window.webkit.messageHandlers.kestrova.postMessage("
             "JSON.stringify({still: location.href}));");
  ASSERT_TRUE(pump_until([&] { return has_message("main", "still"); }));
  EXPECT_EQ(values_of("main", "still"),
            std::vector<std::string>{json::to_compact(json::Value(asset_uri("index.html")))});
  EXPECT_FALSE(has_message("main", "loaded"));
}

TEST_F(WebviewShellTest, EventsReachOnlyThePagesThatListen) {
  listening = {{"main", "ping"}, {"main", "pong"}, {"hud", "pong"}};
  ASSERT_TRUE(shell->emit_to_all("ping", R"({"n":1})"));
  ASSERT_TRUE(shell->emit_to_all("pong", "2"));
  ASSERT_TRUE(
      pump_until([&] { return messages["main"].size() >= 3 && messages["hud"].size() >= 2; }));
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

TEST_F(WebviewShellTest, EveryViewPaintsWithoutAcceleratedCompositing) {
  WebKitSettings* main_settings = webkit_web_view_get_settings(shell->find_window("main")->view());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(main_settings),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(webkit_web_view_get_settings(shell->find_window("hud")->view()), main_settings);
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
