// Launch at login through the XDG autostart entry: the round trip, entries edited by hand (or
// by a desktop's settings panel), where the entry lives, and the quoting of its Exec line.

#include "platform/linux/launch_at_login_xdg.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::write_bytes;

// The program a desktop would start for the entry, the way GIO reads it.
std::optional<std::string> started_program(const fs::path& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return std::nullopt;
  const char* line = g_app_info_get_commandline(G_APP_INFO(info));
  std::optional<std::string> program;
  gchar** argv = nullptr;
  if (line != nullptr && g_shell_parse_argv(line, nullptr, &argv, nullptr)) {
    program = argv[0];
    g_strfreev(argv);
  }
  g_object_unref(info);
  return program;
}

class AutostartTest : public ::testing::Test {
 protected:
  // GIO only reads an entry whose program exists.
  fs::path program_at(std::string_view relative) {
    const fs::path program = config.path() / "programs" / relative;
    write_bytes(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms(0755));
    return program;
  }

  test_support::TempFolder config{"kestrova-autostart"};
  fs::path entry = config.path() / "autostart" / "app.kestrova.desktop.desktop";
};

TEST_F(AutostartTest, EnableThenDisableRoundTrips) {
  const fs::path program = program_at("bin/kestrova");
  XdgLaunchAtLogin autostart({config.path(), program});
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(started_program(entry), program.string());
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0644));
  const std::string text = test_support::read_bytes(entry).value_or("");
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Kestrova\n"), std::string::npos) << text;

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(autostart.disable().has_value()) << "turning off twice is no error";
}

TEST_F(AutostartTest, HandEditedEntryIsReadAsTheDesktopReadsIt) {
  struct Case {
    const char* name;
    std::string content;
    bool enabled;
  };
  const std::string head = "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=kestrova\n";
  const Case cases[] = {
      {"hidden", head + "Hidden=true\n", false},
      {"switched off in the session settings", head + "X-GNOME-Autostart-enabled=false\n", false},
      {"both keys saying on", head + "Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"no desktop entry group", "[Other]\nExec=kestrova\n", false},
  };
  XdgLaunchAtLogin autostart({config.path(), "/opt/kestrova/bin/kestrova"});
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_bytes(entry, row.content);
    EXPECT_EQ(autostart.is_enabled(), row.enabled);
  }
  // Turning it on again overwrites the hidden entry.
  write_bytes(entry, head + "Hidden=true\n");
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);

  fs::remove(entry);
  fs::create_directories(entry);
  const auto unreadable = autostart.is_enabled();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_NE(unreadable.error().find("cannot be read"), std::string::npos) << unreadable.error();
}

TEST_F(AutostartTest, EntryLivesInTheConfigFolderOfTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg_config_home;
    fs::path expected;
  };
  const fs::path home = config.path() / "home";
  const Case cases[] = {
      {"XDG_CONFIG_HOME set", (config.path() / "xdg").string(), config.path() / "xdg"},
      {"XDG_CONFIG_HOME relative, so ignored", "relative/config", home / ".config"},
      {"XDG_CONFIG_HOME unset", std::nullopt, home / ".config"},
  };
  const ScopedEnv home_env("HOME", home.string());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ScopedEnv xdg("XDG_CONFIG_HOME", row.xdg_config_home);
    XdgLaunchAtLogin autostart;
    EXPECT_EQ(autostart.entry_path(), row.expected / "autostart" / "app.kestrova.desktop.desktop");
  }
}

TEST_F(AutostartTest, ProgramPathIsQuotedSoTheDesktopStartsExactlyIt) {
  for (const char* relative :
       {"plain/kestrova", "a user/kestrova", "$HOME \"quoted\"/back\\slash `x`/kestrova"}) {
    SCOPED_TRACE(relative);
    const fs::path program = program_at(relative);
    XdgLaunchAtLogin autostart({config.path(), program});
    ASSERT_TRUE(autostart.enable().has_value());
    EXPECT_EQ(started_program(entry), program.string());
  }
}

}  // namespace
}  // namespace kestrova::platform
