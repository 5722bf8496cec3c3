// The engine's paste through the remote-desktop session on a headless mutter of the test's own,
// on a session bus of its own: in the keyboard layouts that the locale settings give mutter, and
// across a restart of mutter on the same bus. Runs in the mutter step of scripts/test, as that
// session's user in its runtime folder, beside that session's mutter.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dictation/paste.hpp"
#include "platform/linux/bus_service.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"
#include "platform/linux/wayland_session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

namespace kestrova {
namespace {

using desktop_test::BusService;
using desktop_test::EntryWindow;
using desktop_test::PrivateBus;
using platform::wayland::LayoutNames;
using test_support::ScopedEnv;
using test_support::wait_until;

// systemd's locale service as mutter asks it for the keyboard layout when it starts (there is no
// other way to give a bare mutter a layout): it answers for the layout given.
class LocaleService {
 public:
  LocaleService(const std::string& bus, LayoutNames names)
      : names_(std::move(names)),
        service_(bus, "org.freedesktop.locale1", [this](GDBusConnection* connection) {
          static const GDBusInterfaceVTable vtable{
              nullptr, &LocaleService::on_property, nullptr, {}};
          GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
          g_dbus_connection_register_object(connection, "/org/freedesktop/locale1",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
          g_dbus_node_info_unref(node);
        }) {}

  bool wait_owned() { return service_.wait_owned(); }

 private:
  static constexpr const char* interface_xml =
      "<node><interface name='org.freedesktop.locale1'>"
      "<property name='X11Layout' type='s' access='read'/>"
      "<property name='X11Model' type='s' access='read'/>"
      "<property name='X11Variant' type='s' access='read'/>"
      "<property name='X11Options' type='s' access='read'/>"
      "</interface></node>";

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer data) {
    const auto& names = static_cast<LocaleService*>(data)->names_;
    const std::string property = name;
    if (property == "X11Layout") return g_variant_new_string(names.layout.c_str());
    if (property == "X11Variant") return g_variant_new_string(names.variant.c_str());
    if (property == "X11Model") return g_variant_new_string("pc105");
    return g_variant_new_string("");
  }

  LayoutNames names_;
  BusService service_;
};

// A headless mutter of the test's own on a private bus, which serves as its system bus too (for
// the locale service). It can be stopped and started again on the same bus, as a mutter that
// restarts in a running session.
class OwnMutter {
 public:
  explicit OwnMutter(const LayoutNames& layout) : locale_(bus_.address(), layout) {}
  ~OwnMutter() { stop(); }
  OwnMutter(const OwnMutter&) = delete;
  OwnMutter& operator=(const OwnMutter&) = delete;

  // True once mutter runs and its remote-desktop service is on the bus.
  bool start() {
    if (bus_.address().empty() || !locale_.wait_owned()) return false;
    program_ = folder_.path() / ("program-" + std::to_string(++starts_));
    if (!spawn()) return false;
    const auto environment = program_.string() + ".environment";
    if (!wait_until([&] { return std::filesystem::exists(environment); })) return false;
    x_display_ = variable(environment, "DISPLAY");
    x_authority_ = variable(environment, "XAUTHORITY");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    return wait_until([] { return platform::MutterRemoteDesktop::offered(); });
  }

  // Ends mutter, and with it its Xwayland and its clients' connections: mutter ends with its
  // program.
  void stop() {
    if (pid_ <= 0) return;
    if (auto program = program_pid()) kill(*program, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

  // The variables of a client of this mutter, set while the object lives.
  struct Client {
    explicit Client(const OwnMutter& mutter)
        : bus("DBUS_SESSION_BUS_ADDRESS", mutter.bus_.address()),
          wayland("WAYLAND_DISPLAY", mutter.wayland_display_),
          x("DISPLAY", mutter.x_display_),
          x_authority("XAUTHORITY", mutter.x_authority_) {}
    ScopedEnv bus;
    ScopedEnv wayland;
    ScopedEnv x;
    ScopedEnv x_authority;
  };

  [[nodiscard]] std::string log() const {
    std::ifstream file(folder_.path() / "mutter.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  bool spawn() {
    gchar** variables = g_get_environ();
    for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "XAUTHORITY"}) {
      variables = g_environ_unsetenv(variables, name);
    }
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
      variables = g_environ_setenv(variables, name, bus_.address().c_str(), TRUE);
    }
    // Mutter's program: tells its process id and the session's variables, then waits.
    const std::string program =
        "echo $$ >\"$0.pid\"; env >\"$0.part\" && mv \"$0.part\" \"$0.environment\"; "
        "exec sleep infinity";
    const std::string log = (folder_.path() / "mutter.log").string();
    std::vector<std::string> args{"sh",
                                  "-c",
                                  "exec \"$@\" >>\"$0\" 2>&1",
                                  log,
                                  "mutter",
                                  "--headless",
                                  "--wayland",
                                  "--wayland-display",
                                  wayland_display_,
                                  "--virtual-monitor",
                                  "1280x800",
                                  "--",
                                  "sh",
                                  "-c",
                                  program,
                                  program_.string()};
    std::vector<gchar*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const bool spawned =
        g_spawn_async(nullptr, argv.data(), variables,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &pid_, nullptr);
    g_strfreev(variables);
    return spawned;
  }

  [[nodiscard]] std::optional<pid_t> program_pid() const {
    std::ifstream file(program_.string() + ".pid");
    pid_t pid = 0;
    if (file >> pid && pid > 0) return pid;
    return std::nullopt;
  }

  static std::optional<std::string> variable(const std::string& environment,
                                             const std::string& name) {
    std::ifstream file(environment);
    for (std::string line; std::getline(file, line);) {
      if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return std::nullopt;
  }

  test_support::TempFolder folder_{"kestrova-own-mutter"};
  PrivateBus bus_;
  LocaleService locale_;
  std::string wayland_display_ = "kestrova-own-mutter-" + std::to_string(getpid());
  std::optional<std::string> x_display_;
  std::optional<std::string> x_authority_;
  GPid pid_ = 0;
  std::filesystem::path program_;
  int starts_ = 0;
};

// The paste services as the application makes them on a GNOME session.
struct RemoteDesktopPaste {
  std::shared_ptr<platform::MutterRemoteDesktop> desktop =
      std::make_shared<platform::MutterRemoteDesktop>();
  platform::MutterRemoteDesktopClipboard clipboard{desktop};
  platform::MutterRemoteDesktopKeyboard keyboard{desktop};
  std::shared_ptr<dictation::RestoreThreads> restores =
      std::make_shared<dictation::RestoreThreads>();

  dictation::PasteServices services() {
    return dictation::PasteServices{clipboard, keyboard, dictation::PasteTimings{}, restores};
  }
  bool wait_restores_done() {
    return desktop_test::pump_until([&] { return restores->running() == 0; });
  }
};

// The layout names of the keymap, one per layout ("German", "Russian", "English (US)").
std::vector<std::string> layout_names(xkb_keymap* keymap) {
  std::vector<std::string> names;
  for (xkb_layout_index_t index = 0; index < xkb_keymap_num_layouts(keymap); ++index) {
    names.emplace_back(xkb_keymap_layout_get_name(keymap, index));
  }
  return names;
}

class OwnMutterSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland session";
  }
};

struct LayoutCase {
  const char* name;
  LayoutNames names;
  friend void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }
};

class OwnMutterLayout : public OwnMutterSession,
                        public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(OwnMutterLayout, TheEnginesPasteReachesTheEntry) {
  const auto& row = GetParam();
  OwnMutter mutter(row.names);
  ASSERT_TRUE(mutter.start()) << mutter.log();
  OwnMutter::Client client(mutter);
  RemoteDesktopPaste paste;
  auto started = paste.desktop->start();
  ASSERT_TRUE(started) << started.error() << "\n" << mutter.log();

  // The seat's keymap (now that the session's keyboard is on it) is the layout asked for: else
  // the case would be the US layout again.
  auto wanted = platform::wayland::keymap_from_names(row.names);
  ASSERT_TRUE(wanted) << wanted.error();
  auto seat = platform::wayland::seat_keymap();
  ASSERT_TRUE(seat) << seat.error();
  ASSERT_TRUE(*seat) << "the seat announced no keymap";
  ASSERT_EQ(layout_names(seat->get()), layout_names(wanted->get()));

  EntryWindow window;
  ASSERT_TRUE(window.wait_ready()) << "the entry window never took the focus";
  ASSERT_TRUE(wayland_test::another_client_copies("earlier clipboard"));
  auto services = paste.services();
  auto pasted = dictation::paste_text(services, "Grüße aus Kestrova");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(window.wait_for_text("Grüße aus Kestrova")) << window.last_text().value_or("");
  ASSERT_TRUE(paste.wait_restores_done());
  EXPECT_EQ(wayland_test::selection_seen_by_others(), "earlier clipboard");
}

INSTANTIATE_TEST_SUITE_P(Layouts, OwnMutterLayout,
                         ::testing::Values(LayoutCase{"german", {"de", ""}},
                                           LayoutCase{"azerty", {"fr", ""}},
                                           // "v" on the key of the US period.
                                           LayoutCase{"dvorak", {"us", "dvorak"}},
                                           // No "v" in the layout in force.
                                           LayoutCase{"cyrillic", {"ru,us", ""}}),
                         [](const ::testing::TestParamInfo<LayoutCase>& row) {
                           return std::string(row.param.name);
                         });

// With no layout holding "v" mutter would drop the chord's keysym and nothing would be pasted: the
// paste fails with the sentence every route gives, and the earlier clipboard still comes back.
TEST_F(OwnMutterSession, WithoutAKeyThatTypesVThePasteFailsSayingSo) {
  OwnMutter mutter({"ru", ""});
  ASSERT_TRUE(mutter.start()) << mutter.log();
  OwnMutter::Client client(mutter);
  RemoteDesktopPaste paste;
  auto started = paste.desktop->start();
  ASSERT_TRUE(started) << started.error() << "\n" << mutter.log();

  EntryWindow window;
  ASSERT_TRUE(window.wait_ready()) << "the entry window never took the focus";
  ASSERT_TRUE(wayland_test::another_client_copies("earlier clipboard"));
  auto services = paste.services();
  auto pasted = dictation::paste_text(services, "nobody gets this");
  ASSERT_FALSE(pasted) << "the paste claimed success with no key for \"v\"";
  EXPECT_EQ(pasted.error(),
            "Could not initialize keyboard control: no key types \"v\" in the current keyboard "
            "layout");
  ASSERT_TRUE(paste.wait_restores_done());
  EXPECT_EQ(wayland_test::selection_seen_by_others(), "earlier clipboard");
}

// Mutter ends and a new one takes its place on the same bus, as in a session whose compositor
// restarts: the keyboard and clipboard the application made at start-up paste into a window of
// the new mutter, through a session of their own there.
TEST_F(OwnMutterSession, AfterMutterRestartedThePasteGoesThroughANewSession) {
  OwnMutter mutter({"us", ""});
  ASSERT_TRUE(mutter.start()) << mutter.log();
  RemoteDesktopPaste paste;
  {
    OwnMutter::Client client(mutter);
    ASSERT_TRUE(paste.desktop->start());
    EntryWindow window;
    ASSERT_TRUE(window.wait_ready()) << "the entry window never took the focus";
    auto services = paste.services();
    ASSERT_TRUE(dictation::paste_text(services, "before the restart"));
    ASSERT_TRUE(window.wait_for_text("before the restart")) << window.last_text().value_or("");
  }

  mutter.stop();
  ASSERT_TRUE(mutter.start()) << mutter.log();
  OwnMutter::Client client(mutter);
  // The user's keyboard on the new mutter's seat, so that the window takes the focus.
  platform::MutterRemoteDesktop users_keyboard;
  ASSERT_TRUE(users_keyboard.start());
  EntryWindow window;
  ASSERT_TRUE(window.wait_ready()) << "the entry window never took the focus";
  auto services = paste.services();
  auto pasted = dictation::paste_text(services, "after the restart");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(window.wait_for_text("after the restart")) << window.last_text().value_or("");
  ASSERT_TRUE(paste.wait_restores_done());
}

}  // namespace
}  // namespace kestrova
