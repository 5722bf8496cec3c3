#include "shell/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/grants.hpp"

namespace kestrova::shell {
namespace {

// Only the values that stored files and peers rely on: the keychain service and data folder are
// named by the identifier, an update package holds bin/ under the short name, the pages and the
// grants name the windows by their labels, and the page scheme serves the windows' pages.
TEST(ValuesStoredFilesAndPeersRelyOn, StayAsTheyAre) {
  ASSERT_EQ(window_records.size(), 2u);
  const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {application.identifier, "app.kestrova.desktop"},
      {application.short_name, "kestrova"},
      {window_records[0].label, "main"},
      {window_records[1].label, "hud"},
      {window_records[0].page, "index.html"},
      {window_records[1].page, "hud.html"},
  };
  for (const auto& [value, relied_on] : rows) EXPECT_EQ(value, relied_on);
}

TEST(WindowRecords, FoundByExactLabelOnly) {
  EXPECT_EQ(find_window("main"), &window_records[0]);
  EXPECT_EQ(find_window("hud"), &window_records[1]);
  for (std::string_view other : {"Main", "hud ", "", "settings"}) {
    EXPECT_EQ(find_window(other), nullptr) << other;
  }
}

TEST(UpdaterSettings, EndpointIsHttpsOnTheSiteAtTheManifestPath) {
  EXPECT_EQ(updater_settings.endpoint,
            fmt::format("https://{}/updates/latest.json", product::site_host));
}

std::string module_of(std::string_view command) {
  const auto rest = command.substr(shell_command_prefix.size());
  return std::string(rest.substr(0, rest.find('|')));
}

TEST(Grants, HundredAndFourDistinctCommandsInTheModulesCounts) {
  const auto granted = granted_commands();
  std::map<std::string, int> per_module;
  std::set<std::string_view> distinct;
  for (auto command : granted) {
    EXPECT_TRUE(is_shell_command(command)) << command;
    ++per_module[module_of(command)];
    EXPECT_TRUE(distinct.insert(command).second) << "granted twice: " << command;
  }
  EXPECT_EQ(granted.size(), 104u);
  const std::map<std::string, int> expected = {
      {"app", 8},       {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12},   {"webview", 4}, {"window", 30}, {"autostart", 3},
      {"opener", 2},    {"process", 1}, {"updater", 4}};
  EXPECT_EQ(per_module, expected);
}

TEST(Grants, EveryGrantHoldsForMainAndHudOnly) {
  for (auto command : granted_commands()) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(is_granted(command, "main"));
    EXPECT_TRUE(is_granted(command, "hud"));
    for (std::string_view window : {"", "Main", "hud ", "other", "main\n"}) {
      EXPECT_FALSE(is_granted(command, window)) << "window " << window;
    }
  }
}

TEST(Grants, UngrantedOrNearNamesAreRefused) {
  for (std::string_view command :
       {"plugin:process|exit", "plugin:window|close", "plugin:window|set_size",
        "plugin:window|destroy", "plugin:shell|execute", "plugin:fs|read_file",
        "plugin:opener|open_path", "Plugin:app|version", "plugin:app|version ",
        "plugin:app|Version", "plugin:App|version", "app|version", "version", ""}) {
    EXPECT_FALSE(is_granted(command, "main")) << command;
  }
  // The pages' own needs are all there.
  for (std::string_view command :
       {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
        "plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:process|restart",
        "plugin:updater|check", "plugin:updater|download_and_install", "plugin:window|show",
        "plugin:window|hide", "plugin:window|is_visible", "plugin:window|inner_size",
        "plugin:window|cursor_position", "plugin:window|available_monitors"}) {
    EXPECT_TRUE(is_granted(command, "hud")) << command;
  }
}

TEST(Grants, RefusalNamesTheCommand) {
  EXPECT_EQ(not_allowed_message("plugin:process|exit"),
            "plugin:process|exit not allowed. Permissions associated with this command: none");
}

TEST(ShellCommandForm, NeedsThePrefixAModuleAndACommand) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"plugin:app|version", true}, {"plugin:a|b", true},    {"plugin:|version", false},
      {"plugin:app|", false},       {"plugin:app", false},   {"plugin:", false},
      {"app|version", false},       {"get_provider", false}, {"PLUGIN:app|version", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_shell_command(name), expected) << name;
}

TEST(UrlAllowList, DefaultSchemesThenTheThreeSites) {
  const auto list = url_allow_list();
  const std::vector<std::string> expected = {
      "mailto:*",
      "tel:*",
      "http://*",
      "https://*",
      fmt::format("https://{}/*", product::site_host),
      fmt::format("https://{}/*", product::groq_console_host),
      fmt::format("https://{}/*", product::openai_console_host),
  };
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), expected);
}

TEST(UrlAllowList, AllowsTheDefaultSchemesAndRefusesEverythingElse) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"https://kestrova.app/guide/", true},
      {"https://console.groq.com/keys", true},
      {"https://platform.openai.com/api-keys", true},
      {"https://any.example.org/some/page?q=1", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"mailto:support@kestrova.app", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"data:text/html,<b>x</b>", false},
      {"kestrova://app/index.html", false},
      {"/etc/passwd", false},
      {"httpsx://example.org", false},
      {"https:/example.org", false},
      {"", false},
      {"https://example.org/a b", false},
      {"https://example.org/\nfile:///etc", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_allowed(url), allowed) << url;
}

TEST(UrlPattern, StarMatchesAnyRestAndLiteralsMatchWhole) {
  const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
      {"https://kestrova.app/*", "https://kestrova.app/", true},
      {"https://kestrova.app/*", "https://kestrova.app/guide/", true},
      {"https://kestrova.app/*", "https://kestrova.app", false},
      {"https://kestrova.app/*", "https://kestrova.app.evil.example/", false},
      {"https://kestrova.app/*", "https://Kestrova.APP/guide/", true},
      {"mailto:*", "mailto:", true},
      {"mailto:x", "mailto:x", true},
      {"mailto:x", "mailto:xy", false},
  };
  for (const auto& [pattern, url, expected] : cases)
    EXPECT_EQ(url_pattern_matches(pattern, url), expected) << pattern << " " << url;
}

}  // namespace
}  // namespace kestrova::shell
