// The desktop's folders and handlers in a private home: the Downloads folder from the XDG user
// folders, addresses opened with the default handler, and items shown by a file manager on a
// private D-Bus session (a small FileManager1 service in the test), else their folder opened.

#include "platform/linux/desktop_linux.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;

constexpr std::chrono::milliseconds generous = test_support::wait_limit;

// GLib reads the home and XDG folders once, so the whole suite gets one private home before
// any test runs. A handler program, the default for the test's own scheme and for folders,
// writes each address it is given to a pipe the tests read.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<test_support::TempFolder>("kestrova-desktop");
    const fs::path root = root_->path();
    home = root / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

    opened_pipe = root / "opened";
    ASSERT_EQ(::mkfifo(opened_pipe.c_str(), 0600), 0);
    const fs::path handler = root / "handler";
    write_bytes(handler,
                fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" > '{}'\n", opened_pipe.string()));
    fs::permissions(handler, fs::perms(0755));
    write_bytes(root / "data" / "applications" / "kestrova-test-handler.desktop",
                fmt::format("[Desktop Entry]\nType=Application\nName=Test handler\nExec={} %u\n"
                            "MimeType=x-scheme-handler/kestrova-test;inode/directory;\n",
                            handler.string()));
    write_bytes(root / "config" / "mimeapps.list",
                "[Default Applications]\n"
                "x-scheme-handler/kestrova-test=kestrova-test-handler.desktop\n"
                "inode/directory=kestrova-test-handler.desktop\n");
  }
  void TearDown() override { root_.reset(); }

  static inline fs::path home;
  static inline fs::path opened_pipe;

 private:
  std::unique_ptr<test_support::TempFolder> root_;
};

const auto* const private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Reads what the handler program is given, waiting on the pipe with a deadline.
class OpenedAddresses {
 public:
  OpenedAddresses() : fd_(::open(PrivateHome::opened_pipe.c_str(), O_RDONLY | O_NONBLOCK)) {}
  OpenedAddresses(const OpenedAddresses&) = delete;
  OpenedAddresses& operator=(const OpenedAddresses&) = delete;
  ~OpenedAddresses() { ::close(fd_); }

  std::optional<std::string> next() {
    const auto until = std::chrono::steady_clock::now() + generous;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0) {
        // The writer closed; wait for the next one instead of spinning on end of file.
        ::close(fd_);
        fd_ = ::open(PrivateHome::opened_pipe.c_str(), O_RDONLY | O_NONBLOCK);
      }
    }
    const std::size_t end = buffer_.find('\n');
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }

 private:
  int fd_;
  std::string buffer_;
};

// A private session bus with, optionally, a file manager that records the items it is asked
// to show.
class SessionBus {
 public:
  SessionBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    stop_file_manager();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }

  // True once the file manager owns its name on the bus.
  bool start_file_manager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, generous, [this] { return owned_ || failed_; }) && owned_;
  }

  std::vector<std::vector<std::string>> show_items_calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static constexpr const char* interface_xml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
      "<arg type='s' name='startup_id' direction='in'/></method>"
      "</interface></node>";

  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable{&SessionBus::on_call, nullptr, nullptr, {}};
    guint object = 0;
    guint name = 0;
    if (connection != nullptr && node != nullptr) {
      object =
          g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
      name = g_bus_own_name_on_connection(connection, "org.freedesktop.FileManager1",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, &SessionBus::on_owned,
                                          &SessionBus::on_lost, this, nullptr);
      g_main_loop_run(loop_);
    } else {
      const std::lock_guard lock(mutex_);
      failed_ = true;
      changed_.notify_all();
    }
    if (name != 0) g_bus_unown_name(name);
    if (object != 0) g_dbus_connection_unregister_object(connection, object);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  void stop_file_manager() {
    if (!thread_.joinable()) return;
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_context_unref(context_);
  }

  static void on_owned(GDBusConnection*, const gchar*, gpointer self) {
    auto* bus = static_cast<SessionBus*>(self);
    const std::lock_guard lock(bus->mutex_);
    bus->owned_ = true;
    bus->changed_.notify_all();
  }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) {
    auto* bus = static_cast<SessionBus*>(self);
    const std::lock_guard lock(bus->mutex_);
    bus->failed_ = true;
    bus->changed_.notify_all();
  }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* bus = static_cast<SessionBus*>(self);
    gchar** uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(^as&s)", &uris, &startup_id);
    {
      const std::lock_guard lock(bus->mutex_);
      std::vector<std::string>& call = bus->calls_.emplace_back();
      for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) call.emplace_back(*uri);
    }
    g_strfreev(uris);
    if (std::string_view(method) == "ShowItems") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  GTestDBus* bus_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<std::vector<std::string>> calls_;
};

// An item whose path needs escaping in a file address.
fs::path report_file() {
  const fs::path item = PrivateHome::home / "My Files" / "report #1.txt";
  write_bytes(item, "report");
  return item;
}
std::string report_folder_uri() {
  return "file://" + PrivateHome::home.string() + "/My%20Files";
}

TEST(LinuxDesktop, DownloadsFolderComesFromTheUserFolders) {
  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;
    fs::path expected;
  };
  const fs::path home = PrivateHome::home;
  // In this order: once GLib has handed out a folder it keeps it over a reload that finds none.
  const Case cases[] = {
      {"no user-dirs.dirs", std::nullopt, home / "Downloads"},
      {"user-dirs.dirs without downloads", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", home / "Downloads"},
      {"named in user-dirs.dirs",
       "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Transfers\"\n",
       home / "Transfers"},
  };
  const fs::path user_dirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  LinuxDesktop desktop;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.user_dirs) {
      write_bytes(user_dirs, *row.user_dirs);
    } else {
      fs::remove(user_dirs);
    }
    g_reload_user_special_dirs_cache();
    const auto found = desktop.downloads_folder();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->string(), row.expected.string());
    EXPECT_TRUE(fs::is_directory(*found)) << "the folder is there to be written to";
  }
}

// The folder may receive an exported settings file: one made here is the user's alone, one that
// exists is left as the user set it.
TEST(LinuxDesktop, DownloadsFolderMadeHereIsPrivateAndAnExistingOneKeepsItsMode) {
  const struct {
    const char* name;
    std::optional<fs::perms> existing;
    fs::perms expected;
  } rows[] = {
      {"Made here", std::nullopt, fs::perms::owner_all},
      {"Shared",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec},
      {"Nested/Made here", std::nullopt, fs::perms::owner_all},
  };
  const fs::path user_dirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  const fs::path home = PrivateHome::home;
  LinuxDesktop desktop;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = home / "Mode test" / row.name;
    if (row.existing) {
      fs::create_directories(folder);
      fs::permissions(folder, *row.existing);
    }
    write_bytes(user_dirs, "XDG_DOWNLOAD_DIR=\"" + folder.string() + "\"\n");
    g_reload_user_special_dirs_cache();
    const auto found = desktop.downloads_folder();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_EQ(found->string(), folder.string());
    EXPECT_EQ(fs::status(folder).permissions(), row.expected);
  }
  fs::remove(user_dirs);
  g_reload_user_special_dirs_cache();
}

TEST(LinuxDesktop, AddressOpensWithTheDefaultHandler) {
  OpenedAddresses opened;
  LinuxDesktop desktop;
  const Status done = desktop.open_url("kestrova-test:page?with=query&and=more");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(opened.next(), "kestrova-test:page?with=query&and=more");

  const Status unhandled = desktop.open_url("kestrova-nobody:page");
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_TRUE(unhandled.error().starts_with("Could not open kestrova-nobody:page: "))
      << unhandled.error();
}

TEST(LinuxDesktop, FileManagerIsAskedToShowTheItem) {
  SessionBus bus;
  ASSERT_TRUE(bus.start_file_manager());
  LinuxDesktop desktop;
  const Status shown = desktop.reveal_in_folder(report_file());
  ASSERT_TRUE(shown.has_value()) << shown.error();
  const std::vector<std::vector<std::string>> expected{
      {report_folder_uri() + "/report%20%231.txt"}};
  EXPECT_EQ(bus.show_items_calls(), expected);
}

TEST(LinuxDesktop, WithoutAFileManagerTheItemsFolderOpens) {
  struct Case {
    const char* name;
    bool session_bus;
  };
  LinuxDesktop desktop({std::chrono::milliseconds(5'000)});
  for (const Case& row :
       {Case{"a session bus without a file manager", true}, Case{"no session bus", false}}) {
    SCOPED_TRACE(row.name);
    OpenedAddresses opened;
    std::optional<SessionBus> bus;
    if (row.session_bus) bus.emplace();
    const Status shown = desktop.reveal_in_folder(report_file());
    ASSERT_TRUE(shown.has_value()) << shown.error();
    // GIO hands a local folder to the handler as its path.
    EXPECT_EQ(opened.next(), (PrivateHome::home / "My Files").string());
  }
  const Status missing = desktop.reveal_in_folder(PrivateHome::home / "nothing here");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), fmt::format("Could not show {}: it does not exist.",
                                         (PrivateHome::home / "nothing here").string()));
}

}  // namespace
}  // namespace kestrova::platform
