// The portal keyboard against a fake desktop portal on a private session bus: the first start
// asks for the keyboard alone, to be remembered, and hands the portal's token to the keeper; a
// later start brings the kept token; the session is kept across pastes and started again once
// the desktop closed it; a refused or cancelled dialog is a sentence that says what to do; and
// the engine's chord reaches the portal as keysyms, pressed and released in order.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dictation/paste.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/linux/portal_stand_in.hpp"
#include "platform/linux/wayland/portal_remote_desktop.hpp"
#include "support/wait.hpp"

namespace kestrova {
namespace {

using platform::PasteKey;
using platform::PortalRemoteDesktopKeyboard;

constexpr std::uint32_t control_l = 0xffe3;
constexpr std::uint32_t letter_v = 0x76;

constexpr const char* portal_xml = R"(
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)";

struct Selection {
  std::uint32_t types = 0;
  std::uint32_t persist_mode = 0;
  std::optional<std::string> restore_token;
};

struct Key {
  std::uint32_t keysym;
  std::uint32_t state;
  friend bool operator==(const Key&, const Key&) = default;
  friend void PrintTo(const Key& key, std::ostream* out) {
    *out << "{0x" << std::hex << key.keysym << std::dec << ", " << key.state << "}";
  }
};

// The desktop portal's remote desktop as the real one behaves to a client: each request is
// answered at once by a Response signal on the object the portal names after the caller and the
// request's token; Start answers with the code the test chose and a new restore token. It is
// served from a thread of its own and records what it was asked.
class FakePortal {
 public:
  explicit FakePortal(const std::string& address)
      : portal_(
            address, portal_xml,
            [this](const gchar* sender, const gchar* path, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation) {
              handle(sender, path, method, parameters, invocation);
            },
            [](const gchar* property) {
              // Keyboard, pointer and touch screen; version 2 knows persist_mode and restore
              // tokens.
              return g_variant_new_uint32(g_str_equal(property, "version") ? 2 : 7);
            }) {}

  [[nodiscard]] bool ready() { return portal_.ready(); }

  // How the next starts are answered.
  void answer_start(std::uint32_t code, std::uint32_t devices = 1) {
    std::lock_guard lock(mutex_);
    start_code_ = code;
    granted_devices_ = devices;
  }
  void give_no_token() {
    std::lock_guard lock(mutex_);
    give_tokens_ = false;
  }

  // The desktop ends the last session, as when the user revokes it.
  void close_last_session() {
    const std::string session = sessions().back();
    {
      std::lock_guard lock(mutex_);
      closed_.push_back(session);
    }
    portal_.emit(
        session, "org.freedesktop.portal.Session", "Closed",
        g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  }

  std::vector<std::string> sessions() const { return locked(sessions_); }
  std::vector<Selection> selections() const { return locked(selections_); }
  std::vector<Key> keys() const { return locked(keys_); }
  std::vector<std::string> closes() const { return locked(closes_); }
  int starts() const { return locked(starts_); }

 private:
  using Portal = desktop_test::PortalStandIn;

  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  void handle(const gchar* sender, const gchar* path, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
    if (g_str_equal(method, "Close")) {
      std::lock_guard lock(mutex_);
      closes_.push_back(path);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_str_equal(method, "NotifyKeyboardKeysym")) {
      take_key(parameters, invocation);
    } else {
      portal_.answer_request(
          sender, parameters, invocation,
          [&](GVariant* options, GVariantBuilder& results) -> std::uint32_t {
            if (g_str_equal(method, "CreateSession")) {
              create_session(Portal::object_path("session", sender,
                                                 Portal::option(options, "session_handle_token")),
                             results);
            } else if (g_str_equal(method, "SelectDevices")) {
              record_selection(options);
            } else {
              return start(results);
            }
            return 0;
          });
    }
  }

  void take_key(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar* session = nullptr;
    gint32 keysym = 0;
    guint32 state = 0;
    g_variant_get(parameters, "(&o@a{sv}iu)", &session, nullptr, &keysym, &state);
    std::lock_guard lock(mutex_);
    if (std::ranges::find(closed_, session) != closed_.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "Invalid session");
      return;
    }
    keys_.push_back(Key{static_cast<std::uint32_t>(keysym), state});
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void create_session(const std::string& session, GVariantBuilder& results) {
    portal_.register_session(session);
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(session.c_str()));
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
  }

  void record_selection(GVariant* options) {
    Selection selection;
    g_variant_lookup(options, "types", "u", &selection.types);
    g_variant_lookup(options, "persist_mode", "u", &selection.persist_mode);
    const char* token = nullptr;
    if (g_variant_lookup(options, "restore_token", "&s", &token)) selection.restore_token = token;
    std::lock_guard lock(mutex_);
    selections_.push_back(selection);
  }

  // The dialog's answer as the test chose it; a grant comes with a new token.
  std::uint32_t start(GVariantBuilder& results) {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (start_code_ != 0) return start_code_;
    g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(granted_devices_));
    if (give_tokens_) {
      const std::string token = "token-" + std::to_string(starts_);
      g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
    }
    return 0;
  }

  mutable std::mutex mutex_;
  std::uint32_t start_code_ = 0;
  std::uint32_t granted_devices_ = 1;
  bool give_tokens_ = true;
  std::vector<std::string> sessions_;
  std::vector<std::string> closed_;
  std::vector<std::string> closes_;
  std::vector<Selection> selections_;
  std::vector<Key> keys_;
  int starts_ = 0;
  // Last: its thread stops before the rest goes.
  desktop_test::PortalStandIn portal_;
};

// A private session bus for each test, with the fake portal on it unless a test needs none.
class PortalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    portal_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  FakePortal& portal() {
    if (!portal_) {
      portal_ = std::make_unique<FakePortal>(g_test_dbus_get_bus_address(bus_));
      EXPECT_TRUE(portal_->ready()) << "the fake portal did not get its name on the bus";
    }
    return *portal_;
  }

  // A keyboard whose keeper collects the tokens it is handed.
  std::unique_ptr<PortalRemoteDesktopKeyboard> keyboard(std::optional<std::string> stored = {}) {
    std::optional<Secret> restore_token;
    if (stored) restore_token.emplace(*stored);
    return std::make_unique<PortalRemoteDesktopKeyboard>(
        std::move(restore_token),
        [this](const Secret& token) { kept_.emplace_back(token.reveal()); });
  }

  static Status press_chord(platform::KeyboardSession& keys) {
    KESTROVA_TRY_STATUS(keys.press(PasteKey::modifier));
    KESTROVA_TRY_STATUS(keys.press(PasteKey::v));
    KESTROVA_TRY_STATUS(keys.release(PasteKey::v));
    return keys.release(PasteKey::modifier);
  }

  GTestDBus* bus_ = nullptr;
  std::unique_ptr<FakePortal> portal_;
  std::vector<std::string> kept_;
};

const std::vector<Key> chord{{control_l, 1}, {letter_v, 1}, {letter_v, 0}, {control_l, 0}};

TEST_F(PortalKeyboardTest, FirstGrantAsksForTheKeyboardToBeRememberedAndKeepsTheToken) {
  portal();
  auto keys = keyboard();
  auto session = keys->create_session();
  ASSERT_TRUE(session) << session.error();

  ASSERT_EQ(portal().selections().size(), 1u);
  const Selection asked = portal().selections()[0];
  EXPECT_EQ(asked.types, 1u) << "the keyboard alone";
  EXPECT_EQ(asked.persist_mode, 2u) << "remembered until the user revokes it";
  EXPECT_EQ(asked.restore_token, std::nullopt);
  EXPECT_EQ(kept_, std::vector<std::string>{"token-1"});
}

TEST_F(PortalKeyboardTest, ALaterStartBringsTheKeptTokenAndKeepsTheNewOne) {
  portal();
  auto keys = keyboard("token-kept");
  auto session = keys->create_session();
  ASSERT_TRUE(session) << session.error();

  ASSERT_EQ(portal().selections().size(), 1u);
  EXPECT_EQ(portal().selections()[0].restore_token, "token-kept");
  EXPECT_EQ(portal().selections()[0].persist_mode, 2u);
  EXPECT_EQ(kept_, std::vector<std::string>{"token-1"});
}

TEST_F(PortalKeyboardTest, TheEnginesChordArrivesAsKeysymsInOrderOverOneSession) {
  portal();
  auto keys = keyboard();
  platform::fake::FakeClipboard clipboard;
  auto restores = std::make_shared<dictation::RestoreThreads>();
  // No clipboard owner to wait for, and no need to wait for the restore.
  const dictation::PasteTimings at_once{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  dictation::PasteServices services{clipboard, *keys, at_once, restores};

  ASSERT_TRUE(dictation::paste_text(services, "first"));
  ASSERT_TRUE(dictation::paste_text(services, "second"));

  std::vector<Key> twice = chord;
  twice.insert(twice.end(), chord.begin(), chord.end());
  EXPECT_EQ(portal().keys(), twice);
  EXPECT_EQ(portal().sessions().size(), 1u) << "the session is kept across pastes";
  EXPECT_EQ(portal().starts(), 1) << "the user is asked once";
  ASSERT_TRUE(test_support::wait_until([&] { return restores->running() == 0; }));
}

TEST_F(PortalKeyboardTest, ASessionTheDesktopClosedIsStartedAgainWithTheLatestToken) {
  portal();
  auto keys = keyboard();
  {
    auto session = keys->create_session();
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(press_chord(**session));
  }
  portal().close_last_session();

  auto again = keys->create_session();
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(press_chord(**again));

  ASSERT_EQ(portal().sessions().size(), 2u);
  ASSERT_EQ(portal().selections().size(), 2u);
  EXPECT_EQ(portal().selections()[1].restore_token, "token-1");
  EXPECT_EQ(kept_, (std::vector<std::string>{"token-1", "token-2"}));
  std::vector<Key> twice = chord;
  twice.insert(twice.end(), chord.begin(), chord.end());
  EXPECT_EQ(portal().keys(), twice) << "no key went to the closed session";
}

TEST_F(PortalKeyboardTest, TheSessionIsClosedWhenTheKeyboardGoes) {
  portal();
  auto keys = keyboard();
  ASSERT_TRUE(keys->create_session());
  keys.reset();
  EXPECT_EQ(portal().closes(), portal().sessions());
}

TEST_F(PortalKeyboardTest, WithoutATokenFromThePortalNothingIsKept) {
  portal().give_no_token();
  auto keys = keyboard("token-old");
  ASSERT_TRUE(keys->create_session());
  EXPECT_TRUE(kept_.empty());
}

struct RefusalCase {
  const char* name;
  std::uint32_t code;
  std::uint32_t devices;
  const char* sentence;
  friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

class PortalRefusal : public PortalKeyboardTest,
                      public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PortalRefusal, IsASentenceThatSaysWhatToDoAndTheNextPasteAsksAgain) {
  portal().answer_start(GetParam().code, GetParam().devices);
  auto keys = keyboard();
  auto session = keys->create_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), GetParam().sentence);
  EXPECT_TRUE(kept_.empty());
  EXPECT_EQ(portal().closes(), portal().sessions()) << "the refused session is closed";

  portal().answer_start(0);
  auto allowed = keys->create_session();
  ASSERT_TRUE(allowed) << allowed.error();
  ASSERT_TRUE(press_chord(**allowed));
  EXPECT_EQ(portal().starts(), 2);
  EXPECT_EQ(portal().keys(), chord);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortalRefusal,
    ::testing::Values(
        RefusalCase{"refused", 1, 1,
                    "the desktop refused Kestrova control of the keyboard. To allow it, paste "
                    "again and allow remote control of the keyboard in the dialog the desktop "
                    "shows"},
        RefusalCase{"cancelled", 2, 1,
                    "the desktop closed its dialog for keyboard control before it was answered. "
                    "To allow Kestrova control of the keyboard, paste again and allow it in that "
                    "dialog"},
        RefusalCase{"pointer_only", 0, 2,
                    "the desktop allowed remote control without the keyboard. To paste, paste "
                    "again and allow control of the keyboard in the dialog the desktop shows"}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

TEST_F(PortalKeyboardTest, WithoutAPortalOnTheBusTheRouteIsNotOfferedAndSaysSo) {
  EXPECT_FALSE(PortalRemoteDesktopKeyboard::offered());
  auto keys = keyboard();
  auto session = keys->create_session();
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("the desktop portal's remote desktop is not available: "))
      << session.error();

  portal();
  EXPECT_TRUE(PortalRemoteDesktopKeyboard::offered());
}

}  // namespace
}  // namespace kestrova
