// The installed program under the real X server: what shows at launch, closing the settings
// window, a second launch, "Quit" from the tray menu, and a start without a display. Also the
// test build of the same program, for what needs to look inside the pages.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "e2e/app_process.hpp"
#include "shell/grants.hpp"
#include "support/raw_reply_server.hpp"

namespace kestrova::e2e {
namespace {

using desktop_test::pump_until;
using test_support::wait_until;

class AppLifecycleTest : public ::testing::Test {
 protected:
  AppProcess& launch(const char* program = KESTROVA_APP,
                     std::vector<std::string> environment = {}) {
    if (environment.empty()) environment = sandbox.environment();
    launched.push_back(
        std::make_unique<AppProcess>(std::vector<std::string>{program}, std::move(environment)));
    return *launched.back();
  }
  // What the programs said on standard error, to explain a failure.
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& app : launched)
      for (const auto& line : app->error_lines())
        std::cerr << "[app " << app->pid() << "] " << line << "\n";
  }
  // Waits until the window exists and is mapped (or not); the X server signals nothing the test
  // could wait on, so it asks again until the deadline.
  std::optional<Window> window_of(const AppProcess& app, const std::string& title) {
    std::optional<Window> window;
    wait_until([&] { return (window = x.find_window(app.pid(), title)).has_value(); });
    return window;
  }
  bool becomes_mapped(Window window, bool mapped) {
    return pump_until([&] { return x.facts(window).mapped == mapped; });
  }

  Sandbox sandbox;
  XSide x;
  std::vector<std::unique_ptr<AppProcess>> launched;
};

TEST_F(AppLifecycleTest, ShowsTheSettingsWindowAndKeepsThePanelHidden) {
  ASSERT_TRUE(x);
  x.watch_mapping();
  // The test build says when its set-up step is over.
  auto& app = launch(KESTROVA_E2E_APP);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for_line("ready"));
  const auto main_window = window_of(app, "Kestrova");
  ASSERT_TRUE(main_window) << "no settings window";
  ASSERT_TRUE(becomes_mapped(*main_window, true));
  const auto main_facts = x.facts(*main_window);
  EXPECT_EQ(main_facts.width, 980);
  EXPECT_EQ(main_facts.height, 700);
  ASSERT_TRUE(main_facts.min_size);
  EXPECT_EQ(*main_facts.min_size, (std::pair{840, 560}));
  EXPECT_NE(main_facts.decorated, std::optional<bool>(false));

  const auto hud_window = window_of(app, "Kestrova listening");
  ASSERT_TRUE(hud_window) << "no panel window";
  // The title can be on the window before the decoration hints are.
  XWindowFacts hud_facts;
  wait_until([&] { return (hud_facts = x.facts(*hud_window)).decorated.has_value(); });
  EXPECT_FALSE(hud_facts.mapped);
  // Not even for a moment while the set-up made it the panel.
  EXPECT_FALSE(x.mapped_since_watching().contains(*hud_window));
  EXPECT_TRUE(x.mapped_since_watching().contains(*main_window));
  EXPECT_EQ(hud_facts.decorated, std::optional<bool>(false));
  EXPECT_TRUE(app.running());
}

// The pixels of a PNG as the ARGB words of _NET_WM_ICON.
std::vector<std::uint32_t> argb_pixels(const std::string& png) {
  std::vector<std::uint32_t> words;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!image || gdk_pixbuf_get_n_channels(image) != 4) return words;
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      words.push_back(std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 |
                      std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]});
    }
  }
  g_object_unref(image);
  return words;
}

TEST_F(AppLifecycleTest, EveryWindowCarriesTheApplicationIcon) {
  ASSERT_TRUE(x);
  auto& app = launch();
  for (const char* title : {"Kestrova", "Kestrova listening"}) {
    SCOPED_TRACE(title);
    const auto window = window_of(app, title);
    ASSERT_TRUE(window);
    std::vector<XIcon> icons;
    ASSERT_TRUE(wait_until([&] { return !(icons = x.icons(*window)).empty(); }));
    std::vector<std::pair<int, int>> sizes;
    for (const auto& icon : icons) sizes.emplace_back(icon.width, icon.height);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}, {128, 128}, {256, 256}}));
    const auto drawn = argb_pixels(KESTROVA_ICONS_DIR "/32x32.png");
    ASSERT_EQ(drawn.size(), 32u * 32u);
    EXPECT_EQ(icons.front().argb, drawn);
  }
}

TEST_F(AppLifecycleTest, TheSettingsWindowKeepsItsTaskBarEntryWhenShownAgain) {
  ASSERT_TRUE(x);
  auto& app = launch(KESTROVA_E2E_APP);
  ASSERT_TRUE(app.wait_for_line("ready"));
  const auto main_window = window_of(app, "Kestrova");
  ASSERT_TRUE(main_window);
  ASSERT_TRUE(becomes_mapped(*main_window, true));
  // Mapped again, the window states its hints afresh, including any the set-up added.
  x.request_close(*main_window);
  ASSERT_TRUE(becomes_mapped(*main_window, false));
  EXPECT_EQ(launch().wait_for_exit(), 0);
  ASSERT_TRUE(becomes_mapped(*main_window, true));
  const auto states = x.facts(*main_window).states;
  for (const char* hint : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_EQ(std::count(states.begin(), states.end(), hint), 0) << hint;
}

TEST_F(AppLifecycleTest, ClosingTheSettingsWindowHidesItAndASecondLaunchBringsItBack) {
  ASSERT_TRUE(x);
  auto& app = launch();
  const auto main_window = window_of(app, "Kestrova");
  ASSERT_TRUE(main_window);
  ASSERT_TRUE(becomes_mapped(*main_window, true));

  x.request_close(*main_window);
  ASSERT_TRUE(becomes_mapped(*main_window, false));
  EXPECT_TRUE(app.running());
  // The same window, not a new one: it was hidden, never destroyed.
  EXPECT_EQ(x.find_window(app.pid(), "Kestrova"), main_window);

  auto& second = launch();
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_TRUE(becomes_mapped(*main_window, true));
  EXPECT_TRUE(app.running());
}

// The tray menu as a tray host sees it on the session bus.
class TrayMenu {
 public:
  explicit TrayMenu(GPid pid) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_) owner_ = owner_of(pid);
  }
  ~TrayMenu() {
    if (bus_) g_object_unref(bus_);
  }
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  struct Item {
    int id = 0;
    std::string label;
    bool enabled = true;
  };
  // The menu's items in order; empty when the menu is not on the bus (yet).
  std::vector<Item> items() {
    std::vector<Item> found;
    GVariant* reply =
        call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return found;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      Item item;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &item.id, &properties, nullptr);
      const gchar* label = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &label)) item.label = label;
      gboolean enabled = TRUE;
      if (g_variant_lookup(properties, "enabled", "b", &enabled)) item.enabled = enabled;
      found.push_back(item);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return found;
  }
  // What a tray host sends when the user chooses the item.
  bool click(int id) {
    GVariant* reply = call("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0),
                                                  static_cast<guint32>(0)));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  // The bus connection that belongs to the process.
  std::string owner_of(GPid pid) {
    GVariant* names = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!names) return {};
    std::string owner;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (owner.empty() && g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* process = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (!process) continue;
      guint32 found = 0;
      g_variant_get(process, "(u)", &found);
      g_variant_unref(process);
      if (static_cast<GPid>(found) == pid && has_menu(name)) owner = name;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return owner;
  }
  bool has_menu(const char* name) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, name, menu_path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  GVariant* call(const char* method, GVariant* arguments) {
    if (owner_.empty()) {
      g_variant_unref(g_variant_ref_sink(arguments));
      return nullptr;
    }
    return g_dbus_connection_call_sync(bus_, owner_.c_str(), menu_path, "com.canonical.dbusmenu",
                                       method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }

  static constexpr const char* menu_path = "/org/ayatana/NotificationItem/kestrova/Menu";
  GDBusConnection* bus_ = nullptr;
  std::string owner_;
};

TEST_F(AppLifecycleTest, TheTrayMenuOpensTheSettingsWindowAndQuitEndsTheProgramWithZero) {
  ASSERT_TRUE(x);
  auto& app = launch();
  const auto main_window = window_of(app, "Kestrova");
  ASSERT_TRUE(main_window);
  ASSERT_TRUE(becomes_mapped(*main_window, true));

  std::vector<TrayMenu::Item> items;
  std::unique_ptr<TrayMenu> menu;
  ASSERT_TRUE(wait_until([&] {
    menu = std::make_unique<TrayMenu>(app.pid());
    items = menu->items();
    return items.size() == 3;
  })) << "the tray menu is not on the session bus";
  EXPECT_EQ(items[0].label, "Kestrova");
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[1].label, "Open Kestrova");
  EXPECT_TRUE(items[1].enabled);
  EXPECT_EQ(items[2].label, "Quit");
  EXPECT_TRUE(items[2].enabled);

  x.request_close(*main_window);
  ASSERT_TRUE(becomes_mapped(*main_window, false));
  ASSERT_TRUE(menu->click(items[1].id));
  EXPECT_TRUE(becomes_mapped(*main_window, true));

  // The program may end before it answers the click: its exit status is what counts.
  (void)menu->click(items[2].id);
  EXPECT_EQ(app.wait_for_exit(), 0);
}

TEST_F(AppLifecycleTest, WithoutADisplayItSaysSoOnOneLineAndFails) {
  auto& app = launch(KESTROVA_APP, sandbox.environment({"DISPLAY", "WAYLAND_DISPLAY"}));
  const auto status = app.wait_for_exit();
  ASSERT_TRUE(status) << "did not exit by itself";
  EXPECT_NE(*status, 0);
  ASSERT_EQ(app.error_lines().size(), 1u);
  EXPECT_TRUE(app.error_lines()[0].starts_with("error while running Kestrova: "))
      << app.error_lines()[0];
  EXPECT_NE(app.error_lines()[0].find("display"), std::string::npos);
}

TEST_F(AppLifecycleTest, TheSettingsPageComesFromTheEmbeddedFilesAndReachesTheShell) {
  ASSERT_TRUE(x);
  auto& app = launch(KESTROVA_E2E_APP);
  ASSERT_TRUE(app.wait_for_line("loaded hud kestrova://app/hud.html"));
  ASSERT_TRUE(settings_page_started(app));
  // Its stylesheet and scripts came from the asset table too.
  EXPECT_EQ(evaluate(app, "main",
                     "return [...document.querySelectorAll('link[rel=stylesheet], script[src]')]"
                     ".every((e) => (e.href || e.src).startsWith('kestrova://app/'));"),
            "true");
  // Two painted frames, so the screenshot shows the page.
  ASSERT_TRUE(evaluate(app, "main",
                       "await new Promise((r) => requestAnimationFrame(() => "
                       "requestAnimationFrame(r))); return true;"));
  EXPECT_TRUE(save_screenshot("main.png"));
}

TEST_F(AppLifecycleTest, APageCallIsRefusedUnlessTheCommandIsGranted) {
  ASSERT_TRUE(x);
  auto& app = launch(KESTROVA_E2E_APP);
  ASSERT_TRUE(settings_page_started(app));
  struct Case {
    std::string command;
    std::string args;
    bool ok;
    json::Value value;
  };
  const Case cases[] = {
      {"plugin:process|exit", R"({"code": 0})", false,
       shell::not_allowed_message("plugin:process|exit")},
      {"plugin:app|version", "{}", true, "0.4.7"},
      {"no_such_command", "{}", false, "Command no_such_command not found"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.command);
    const auto answer = evaluate(app, "main", page_call(row.command, row.args));
    ASSERT_TRUE(answer);
    const auto parsed = json::parse(*answer);
    ASSERT_TRUE(parsed && parsed->find("ok") && parsed->find("value")) << *answer;
    EXPECT_EQ(*parsed->find("ok"), json::Value(row.ok)) << *answer;
    EXPECT_EQ(*parsed->find("value"), row.value) << *answer;
  }
  EXPECT_TRUE(app.running());
}

TEST_F(AppLifecycleTest, FramesInTheSettingsPageCannotCallACommand) {
  ASSERT_TRUE(x);
  // Each frame's page saves a template as soon as it runs.
  const auto saving = [](const std::string& name) {
    return "window.webkit.messageHandlers.kestrova.postMessage(JSON.stringify({id: 77, "
           "cmd: 'save_template', args: {name: '" +
           name + "', body: 'x'}}))";
  };
  const std::string web_page = "<!doctype html><script>" + saving("web frame") + "</script>";
  test_support::RawReplyServer site(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
      std::to_string(web_page.size()) + "\r\n\r\n" + web_page);
  auto& app = launch(KESTROVA_E2E_APP);
  ASSERT_TRUE(settings_page_started(app));

  // The page's policy refuses the web and data frames (and says so); the view refuses the srcdoc
  // pages.
  const auto refused = evaluate(app, "main",
                                R"(
    const directives = [];
    const both = new Promise((done) =>
      document.addEventListener("securitypolicyviolation", (event) => {
        directives.push(event.effectiveDirective);
        if (directives.length === 2) done();
      }));
    const frame = (set) => { const f = document.createElement("iframe"); set(f);
                             document.body.append(f); };
    const script = (name) => `<script>)" +
                                    saving("${name}") + R"(</script>`;
    frame((f) => { f.src = ")" + site.base_url() +
                                    R"(/frame.html"; });
    frame((f) => { f.src = "data:text/html," + script("data frame"); });
    frame((f) => { f.srcdoc = script("srcdoc frame"); });
    frame((f) => { f.sandbox = "allow-scripts"; f.srcdoc = script("sandboxed srcdoc frame"); });
    await both;
    return directives;)");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, R"(["frame-src","frame-src"])");
  EXPECT_TRUE(pump_until([&] {
    return std::count(app.lines().begin(), app.lines().end(), "refused main about:srcdoc") == 2;
  }));

  // What a frame's own script would do if it ran: post through that frame's handler.
  ASSERT_TRUE(evaluate(app, "main", R"(
    for (const f of document.querySelectorAll("iframe"))
      f.contentWindow?.webkit?.messageHandlers.kestrova.postMessage(JSON.stringify(
          {id: 78, cmd: "save_template", args: {name: "through a frame", body: "x"}}));
    return true;)"));
  // The page's own calls come after the frames' in the same order, and still work.
  const auto saved =
      evaluate(app, "main", page_call("save_template", R"({"name": "page", "body": "x"})"));
  ASSERT_TRUE(saved);
  const auto saved_answer = json::parse(*saved);
  ASSERT_TRUE(saved_answer && saved_answer->find("ok")) << *saved;
  EXPECT_EQ(*saved_answer->find("ok"), json::Value(true)) << *saved;
  const auto templates = evaluate(app, "main", page_call("get_templates", "{}"));
  ASSERT_TRUE(templates);
  const auto parsed = json::parse(*templates);
  ASSERT_TRUE(parsed && parsed->find("value") && parsed->find("value")->as_array()) << *templates;
  std::vector<std::string> names;
  for (const auto& entry : *parsed->find("value")->as_array())
    names.push_back(*entry.find("name")->as_string());
  EXPECT_EQ(names, std::vector<std::string>{"page"});
  // The web frame's page was never even asked for.
  EXPECT_EQ(site.requests_answered(), 0u);
}

TEST_F(AppLifecycleTest, WebAddressesTheSettingsPageGoesToOpenInTheBrowser) {
  ASSERT_TRUE(x);
  const auto opened = sandbox.log_opened_web_addresses();
  auto& app = launch(KESTROVA_E2E_APP);
  ASSERT_TRUE(settings_page_started(app));
  struct Case {
    const char* attempt;
    const char* address;
  };
  const Case cases[] = {
      {"location.href = 'https://kestrova.app/guide/';", "https://kestrova.app/guide/"},
      {"const a = document.createElement('a'); a.href = 'mailto:help@kestrova.app';"
       "document.body.append(a); a.click();",
       "mailto:help@kestrova.app"},
      {"const a = document.createElement('a'); a.href = 'http://example.test/';"
       "a.target = '_blank'; document.body.append(a); a.click();",
       "http://example.test/"},
  };
  std::string expected;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.attempt);
    ASSERT_TRUE(evaluate(app, "main", std::string(row.attempt) + " return true;"));
    expected += std::string(row.address) + "\n";
    EXPECT_TRUE(wait_until([&] { return test_support::read_bytes(opened) == expected; }))
        << test_support::read_bytes(opened).value_or("(nothing opened)");
  }
  // The settings page stayed, and nothing else loaded in its window.
  EXPECT_EQ(evaluate(app, "main", "return location.href;"), R"("kestrova://app/index.html")");
  EXPECT_TRUE(std::none_of(app.lines().begin(), app.lines().end(),
                           [](const std::string& line) { return line.starts_with("loaded"); }));
}

}  // namespace
}  // namespace kestrova::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
