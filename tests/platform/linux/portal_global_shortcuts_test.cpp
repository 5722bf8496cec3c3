// The portal route of the dictation shortcut against a stand-in desktop portal on a private
// session bus: one session with the kept token, the chord bound as the preferred trigger, the
// label in the spec form of what the desktop bound, Activated and Deactivated of our session as
// the edges (on the route's own thread) while another client's are ignored, ShortcutsChanged to
// the label, a refused, cancelled or empty bind to a sentence, and a change of shortcut through
// the desktop's dialog where the portal has one.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkey.hpp"
#include "platform/linux/portal_global_shortcuts.hpp"
#include "platform/linux/portal_stand_in.hpp"
#include "support/wait.hpp"

namespace kestrova {
namespace {

using platform::Chord;

constexpr const char* portal_xml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ConfigureShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

// What a client asked to bind.
struct Bound {
  std::string session;
  std::string id;
  std::string description;
  std::string preferred_trigger;
};

// The desktop portal's global shortcuts as the real one behaves to a client: each request is
// answered by a Response signal on the object it names after the caller and the request's token;
// the bind is answered with the code and trigger description the test chose; the shortcut
// signals go to every client (as portal 1.16 sends them), for the session the test names.
class FakeShortcutsPortal {
 public:
  explicit FakeShortcutsPortal(const std::string& address)
      : portal_(
            address, portal_xml,
            [this](const gchar* sender, const gchar* path, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation) {
              handle(sender, path, method, parameters, invocation);
            },
            [this](const gchar*) {
              std::lock_guard lock(mutex_);
              return g_variant_new_uint32(version_);
            }) {}

  [[nodiscard]] bool ready() { return portal_.ready(); }

  // How the next bind is answered: the response code and the trigger the desktop describes
  // (none: the results hold no shortcut at all).
  void answer_bind(std::uint32_t code, std::optional<std::string> trigger) {
    std::lock_guard lock(mutex_);
    bind_code_ = code;
    bind_trigger_ = std::move(trigger);
  }
  void offer_version(std::uint32_t version) {
    std::lock_guard lock(mutex_);
    version_ = version;
  }

  void emit_edge(const std::string& session, const char* signal, const char* id = "dictation") {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    emit(signal, g_variant_new("(ost@a{sv})", session.c_str(), id, std::uint64_t{0}, none));
  }
  void emit_changed(const std::string& session, const std::string& trigger) {
    emit("ShortcutsChanged",
         g_variant_new("(o@a(sa{sv}))", session.c_str(), shortcut_list(trigger)));
  }

  std::vector<std::string> sessions() const { return locked(sessions_); }
  std::vector<std::string> session_tokens() const { return locked(session_tokens_); }
  std::vector<Bound> binds() const { return locked(binds_); }
  std::vector<std::string> configured() const { return locked(configured_); }
  std::vector<std::string> closes() const { return locked(closes_); }

 private:
  using Portal = desktop_test::PortalStandIn;

  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  void emit(const char* signal, GVariant* parameters) {
    portal_.emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                 signal, parameters);
  }

  static GVariant* shortcut_list(const std::string& trigger) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string("Hold to dictate"));
    g_variant_builder_add(&properties, "{sv}", "trigger_description",
                          g_variant_new_string(trigger.c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(s@a{sv})", "dictation", g_variant_builder_end(&properties));
    return g_variant_builder_end(&list);
  }

  void handle(const gchar* sender, const gchar* path, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
    if (g_str_equal(method, "Close")) {
      std::lock_guard lock(mutex_);
      closes_.push_back(path);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_str_equal(method, "ConfigureShortcuts")) {
      const gchar* session = nullptr;
      g_variant_get(parameters, "(&os@a{sv})", &session, nullptr, nullptr);
      std::lock_guard lock(mutex_);
      configured_.push_back(session);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      portal_.answer_request(sender, parameters, invocation,
                             [&](GVariant* options, GVariantBuilder& results) -> std::uint32_t {
                               if (!g_str_equal(method, "CreateSession"))
                                 return bind(parameters, results);
                               const char* token = Portal::option(options, "session_handle_token");
                               create_session(Portal::object_path("session", sender, token), token,
                                              results);
                               return 0;
                             });
    }
  }

  void create_session(const std::string& session, const char* token, GVariantBuilder& results) {
    portal_.register_session(session);
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_object_path(session.c_str()));
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    session_tokens_.push_back(token);
  }

  std::uint32_t bind(GVariant* parameters, GVariantBuilder& results) {
    const gchar* session = nullptr;
    GVariantIter* shortcuts = nullptr;
    g_variant_get(parameters, "(&oa(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, nullptr);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    std::lock_guard lock(mutex_);
    while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &properties)) {
      binds_.push_back(Bound{session, id, Portal::option(properties, "description"),
                             Portal::option(properties, "preferred_trigger")});
      g_variant_unref(properties);
    }
    g_variant_iter_free(shortcuts);
    if (bind_code_ == 0 && bind_trigger_) {
      g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list(*bind_trigger_));
    }
    return bind_code_;
  }

  mutable std::mutex mutex_;
  std::uint32_t version_ = 1;
  std::uint32_t bind_code_ = 0;
  std::optional<std::string> bind_trigger_ = "Ctrl+Super+Space";
  std::vector<std::string> sessions_;
  std::vector<std::string> session_tokens_;
  std::vector<Bound> binds_;
  std::vector<std::string> configured_;
  std::vector<std::string> closes_;
  // Last: its thread stops before the rest goes.
  desktop_test::PortalStandIn portal_;
};

// The edges a route delivered, with the name of the thread each came on.
class Edges {
 public:
  platform::HotkeyEdgeCallback callback() {
    return [this](bool pressed) {
      std::array<char, 16> name{};
      pthread_getname_np(pthread_self(), name.data(), name.size());
      std::lock_guard lock(mutex_);
      edges_.push_back(pressed);
      threads_.emplace_back(name.data());
    };
  }
  std::vector<bool> edges() const {
    std::lock_guard lock(mutex_);
    return edges_;
  }
  std::vector<std::string> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  bool wait_for(std::size_t count) const {
    return test_support::wait_until([&] { return edges().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> edges_;
  std::vector<std::string> threads_;
};

const Chord default_chord{platform::chord_ctrl | platform::chord_win, "Space"};

// A private session bus for each test, with the stand-in portal on it unless a test needs none.
class PortalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    route_.reset();
    portal_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  FakeShortcutsPortal& portal() {
    if (!portal_) {
      portal_ = std::make_unique<FakeShortcutsPortal>(g_test_dbus_get_bus_address(bus_));
      EXPECT_TRUE(portal_->ready()) << "the stand-in portal did not get its name on the bus";
    }
    return *portal_;
  }

  // Starts the route for the chord; true when it runs.
  ::testing::AssertionResult start(const Chord& chord = default_chord) {
    auto route = platform::start_portal_global_shortcuts(chord, edges_.callback());
    if (!route) return ::testing::AssertionFailure() << route.error();
    route_ = std::move(*route);
    return ::testing::AssertionSuccess();
  }

  std::string our_session() const { return portal_->sessions().at(0); }

  GTestDBus* bus_ = nullptr;
  std::unique_ptr<FakeShortcutsPortal> portal_;
  Edges edges_;
  std::unique_ptr<platform::HotkeyRoute> route_;
};

TEST_F(PortalShortcutsTest, OneSessionWithTheKeptTokenBindsTheChordAsThePreferredTrigger) {
  portal();
  ASSERT_TRUE(start());

  EXPECT_EQ(portal().session_tokens(), std::vector<std::string>{"kestrova"});
  ASSERT_EQ(portal().binds().size(), 1u);
  const Bound asked = portal().binds()[0];
  EXPECT_EQ(asked.session, our_session());
  EXPECT_EQ(asked.id, "dictation");
  EXPECT_EQ(asked.description, "Hold to dictate");
  EXPECT_EQ(asked.preferred_trigger, "CTRL+LOGO+space");
  EXPECT_EQ(route_->label(), "Ctrl+Win+Space") << "the desktop's \"Ctrl+Super+Space\"";
}

TEST_F(PortalShortcutsTest, TheLabelIsWhatTheDesktopBoundNotWhatWasAsked) {
  portal().answer_bind(0, "Shift+Alt+F9");
  ASSERT_TRUE(start({platform::chord_alt, "KeyD"}));
  EXPECT_EQ(portal().binds().at(0).preferred_trigger, "ALT+d");
  EXPECT_EQ(route_->label(), "Alt+Shift+F9");
}

TEST_F(PortalShortcutsTest, OurActivatedAndDeactivatedAreTheEdgesOnTheRoutesThread) {
  portal();
  ASSERT_TRUE(start());
  const std::string ours = our_session();
  const std::string other = "/org/freedesktop/portal/desktop/session/1_99/other";

  // Another client's shortcut and another of our session's ids send nothing; the desktop's
  // key repeat presses ours again.
  portal().emit_edge(other, "Activated");
  portal().emit_edge(ours, "Activated", "another-id");
  portal().emit_edge(ours, "Activated");
  portal().emit_edge(ours, "Activated");
  portal().emit_edge(other, "Deactivated");
  portal().emit_edge(ours, "Deactivated");
  // Signals of one sender arrive in order: once the last is in, the others were handled.
  ASSERT_TRUE(edges_.wait_for(3));

  EXPECT_EQ(edges_.edges(), (std::vector<bool>{true, true, false}));
  for (const auto& thread : edges_.threads()) EXPECT_EQ(thread, "kestrova-portal");
}

TEST_F(PortalShortcutsTest, ShortcutsChangedOfOurSessionMovesTheLabel) {
  portal();
  ASSERT_TRUE(start());
  portal().emit_changed("/org/freedesktop/portal/desktop/session/1_99/other", "Alt+F1");
  portal().emit_changed(our_session(), "<Control><Alt>KP_Enter");
  EXPECT_TRUE(test_support::wait_until([&] { return route_->label() == "Ctrl+Alt+NumpadEnter"; }))
      << route_->label();
  // A later change for another session does not move it back.
  portal().emit_changed("/org/freedesktop/portal/desktop/session/1_99/other", "Alt+F2");
  portal().emit_changed(our_session(), "Ctrl+Alt+F3");
  EXPECT_TRUE(test_support::wait_until([&] { return route_->label() == "Ctrl+Alt+F3"; }))
      << route_->label();
}

TEST_F(PortalShortcutsTest, TheSessionIsClosedWhenTheRouteGoes) {
  portal();
  ASSERT_TRUE(start());
  route_.reset();
  EXPECT_EQ(portal().closes(), portal().sessions());
}

struct BindRefusal {
  const char* name;
  std::uint32_t code;
  std::optional<std::string> trigger;
  const char* sentence;
  friend void PrintTo(const BindRefusal& row, std::ostream* out) { *out << row.name; }
};

class PortalBindRefusal : public PortalShortcutsTest,
                          public ::testing::WithParamInterface<BindRefusal> {};

TEST_P(PortalBindRefusal, IsASentenceThatSaysWhatToDo) {
  portal().answer_bind(GetParam().code, GetParam().trigger);
  auto route = platform::start_portal_global_shortcuts(default_chord, edges_.callback());
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error(), GetParam().sentence);
  EXPECT_EQ(portal().closes(), portal().sessions()) << "the session that bound nothing is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortalBindRefusal,
    ::testing::Values(
        BindRefusal{"refused", 1, "Ctrl+Super+Space",
                    "The desktop refused the dictation shortcut Ctrl+Win+Space. To use it, start "
                    "Kestrova again and allow the shortcut in the dialog the desktop shows."},
        BindRefusal{"cancelled", 2, "Ctrl+Super+Space",
                    "The desktop closed its dialog for the dictation shortcut before it was "
                    "answered. To use the shortcut, start Kestrova again and allow it in that "
                    "dialog."},
        BindRefusal{"no_trigger", 0, "",
                    "The desktop bound no key to the dictation shortcut Ctrl+Win+Space (another "
                    "program may hold it). Give Kestrova's dictation shortcut a free key in the "
                    "desktop's keyboard shortcut settings."},
        BindRefusal{"no_shortcut", 0, std::nullopt,
                    "The desktop bound no key to the dictation shortcut Ctrl+Win+Space (another "
                    "program may hold it). Give Kestrova's dictation shortcut a free key in the "
                    "desktop's keyboard shortcut settings."}),
    [](const ::testing::TestParamInfo<BindRefusal>& row) { return std::string(row.param.name); });

TEST_F(PortalShortcutsTest, ChangingTheShortcutOpensTheDesktopsDialogWhereThePortalHasOne) {
  portal().offer_version(2);
  ASSERT_TRUE(start());
  auto changed = route_->rebind({platform::chord_alt, "KeyD"});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, "Ctrl+Win+Space") << "the bound shortcut holds until the desktop changes it";
  EXPECT_EQ(portal().configured(), std::vector<std::string>{our_session()});
  EXPECT_EQ(portal().binds().size(), 1u) << "a session binds once";

  // The dialog's outcome comes as a change.
  portal().emit_changed(our_session(), "Alt+D");
  EXPECT_TRUE(test_support::wait_until([&] { return route_->label() == "Alt+KeyD"; }))
      << route_->label();
}

TEST_F(PortalShortcutsTest, WithoutTheDialogChangingTheShortcutSaysWhereToChangeIt) {
  portal().offer_version(1);
  ASSERT_TRUE(start());
  auto changed = route_->rebind({platform::chord_alt, "KeyD"});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "This desktop binds Kestrova's dictation shortcut itself: change it in the desktop's "
            "keyboard shortcut settings, under Kestrova.");
  EXPECT_TRUE(portal().configured().empty());
  EXPECT_EQ(route_->label(), "Ctrl+Win+Space");
}

TEST_F(PortalShortcutsTest, WithoutAPortalOnTheBusTheRouteIsNotOfferedAndSaysSo) {
  EXPECT_FALSE(platform::portal_global_shortcuts_offered());
  auto route = platform::start_portal_global_shortcuts(default_chord, edges_.callback());
  ASSERT_FALSE(route);
  EXPECT_TRUE(
      route.error().starts_with("The desktop portal's global shortcuts are not available: "))
      << route.error();

  portal();
  EXPECT_TRUE(platform::portal_global_shortcuts_offered());
}

}  // namespace
}  // namespace kestrova
