// The remote-desktop paste keys against a stand-in for mutter's service on a private session bus:
// what the session is sent and when, one session kept across pastes, and what happens when the
// session ends (stopped, mutter restarted, mutter gone) or the service refuses.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/bus_service.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "support/scoped_env.hpp"

namespace kestrova {
namespace {

using desktop_test::BusService;
using desktop_test::PrivateBus;
using platform::MutterRemoteDesktop;
using platform::MutterRemoteDesktopKeyboard;
using platform::PasteKey;

struct KeyEvent {
  std::string session;  // the service's unique name and the session's path
  std::uint32_t keysym;
  bool down;
  bool operator==(const KeyEvent&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const KeyEvent& event) {
    return out << event.session << " " << std::hex << event.keysym
               << (event.down ? " down" : " up");
  }
};

// Refusals the stand-in can be told to give, by method name.
using Refusals = std::map<std::string, std::string>;

// Mutter's remote-desktop service as far as the paste keys use it: sessions that must be started
// by their creator before they take keys, a release only after the keyboard came with a press,
// and sessions closed when their creator leaves the bus. It records every key event it takes.
class FakeRemoteDesktop {
 public:
  explicit FakeRemoteDesktop(std::string address) : address_(std::move(address)) {}

  // Puts the service on the bus under a new unique name, as a (re)started mutter: its sessions
  // are numbered from the first again.
  bool join() {
    {
      const std::lock_guard lock(mutex_);
      created_ = 0;
    }
    service_ = std::make_unique<BusService>(address_, "org.gnome.Mutter.RemoteDesktop",
                                            [this](GDBusConnection* connection) {
                                              connection_ = connection;
                                              register_service(connection);
                                            });
    return service_->wait_owned();
  }
  ~FakeRemoteDesktop() { leave(); }
  FakeRemoteDesktop(const FakeRemoteDesktop&) = delete;
  FakeRemoteDesktop& operator=(const FakeRemoteDesktop&) = delete;

  // Takes the service off the bus with every session, as an ended mutter: no session says it
  // closed.
  void leave() {
    if (!service_) return;
    service_->run([this] {
      const std::lock_guard lock(mutex_);
      for (auto& entry : sessions_) g_bus_unwatch_name(entry.second.watch);
      sessions_.clear();
      connection_ = nullptr;
    });
    service_.reset();
    for (auto* other : others_) {
      (void)g_dbus_connection_close_sync(other, nullptr, nullptr);
      g_object_unref(other);
    }
    others_.clear();
  }
  // Another client of the service opens a session, kept until the service leaves.
  bool another_client_opens_a_session() {
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (other == nullptr) return false;
    others_.push_back(other);
    GVariant* reply = g_dbus_connection_call_sync(
        other, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }
  // Closes every session as mutter does when the desktop stops one.
  void stop_sessions() {
    service_->run([this] {
      const std::lock_guard lock(mutex_);
      for (auto& [path, session] : sessions_) close(path, session);
      sessions_.clear();
    });
  }
  void refuse(Refusals refusals) {
    const std::lock_guard lock(mutex_);
    refusals_ = std::move(refusals);
  }
  // Answers no key until this many more have come, then all of them in order: a caller that
  // waited for each answer before sending the next key would wait in vain.
  void answer_keys_together(std::size_t count) {
    const std::lock_guard lock(mutex_);
    keys_answered_together_ = count;
  }
  // Closes the session that takes this many more keys, right after the last of them.
  void end_session_after_keys(int count) {
    const std::lock_guard lock(mutex_);
    keys_until_end_ = count;
  }

  std::vector<KeyEvent> events() {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  int sessions_created() {
    const std::lock_guard lock(mutex_);
    return created_;
  }
  int sessions_open() {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(sessions_.size());
  }
  // Whether the sessions of clients that left have been closed (mutter sees them go at once).
  bool wait_sessions_open(int count) {
    return test_support::wait_until([&] { return sessions_open() == count; });
  }

 private:
  struct Session {
    std::string creator;
    guint object = 0;
    guint watch = 0;
    bool started = false;
    bool keyboard = false;
  };

  static constexpr const char* service_xml =
      "<node><interface name='org.gnome.Mutter.RemoteDesktop'>"
      "<method name='CreateSession'><arg type='o' name='session_path' direction='out'/></method>"
      "</interface></node>";
  static constexpr const char* session_xml =
      "<node><interface name='org.gnome.Mutter.RemoteDesktop.Session'>"
      "<method name='Start'/><method name='Stop'/>"
      "<method name='NotifyKeyboardKeysym'><arg type='u' name='keysym' direction='in'/>"
      "<arg type='b' name='state' direction='in'/></method>"
      "<signal name='Closed'/>"
      "<property type='s' name='SessionId' access='read'/>"
      "</interface></node>";

  void register_service(GDBusConnection* connection) {
    static const GDBusInterfaceVTable vtable{
        &FakeRemoteDesktop::on_service_call, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service_xml, nullptr);
    g_dbus_connection_register_object(connection, "/org/gnome/Mutter/RemoteDesktop",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
  }

  // Fails the call when the test asked for a refusal of the method.
  bool refused(const std::string& method, GDBusMethodInvocation* invocation) {
    const auto refusal = refusals_.find(method);
    if (refusal == refusals_.end()) return false;
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  refusal->second.c_str());
    return true;
  }

  static void on_service_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                              const gchar*, const gchar* method, GVariant*,
                              GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeRemoteDesktop*>(self);
    const std::lock_guard lock(fake->mutex_);
    if (fake->refused(method, invocation)) return;
    const std::string path =
        "/org/gnome/Mutter/RemoteDesktop/Session/u" + std::to_string(++fake->created_);
    static const GDBusInterfaceVTable vtable{
        &FakeRemoteDesktop::on_session_call, &FakeRemoteDesktop::on_session_property, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(session_xml, nullptr);
    Session session;
    session.creator = sender;
    session.object = g_dbus_connection_register_object(
        connection, path.c_str(), node->interfaces[0], &vtable, fake, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    session.watch =
        g_bus_watch_name_on_connection(connection, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                       &FakeRemoteDesktop::on_creator_gone, fake, nullptr);
    fake->sessions_[path] = session;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  }

  static void on_creator_gone(GDBusConnection*, const gchar* name, gpointer self) {
    auto* fake = static_cast<FakeRemoteDesktop*>(self);
    const std::lock_guard lock(fake->mutex_);
    std::erase_if(fake->sessions_, [&](auto& entry) {
      if (entry.second.creator != name) return false;
      fake->close(entry.first, entry.second);
      return true;
    });
  }

  static void on_session_call(GDBusConnection*, const gchar* sender, const gchar* path,
                              const gchar*, const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeRemoteDesktop*>(self);
    const std::lock_guard lock(fake->mutex_);
    auto found = fake->sessions_.find(path);
    if (found == fake->sessions_.end() || fake->refused(method, invocation)) {
      if (found == fake->sessions_.end()) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownObject", "No such session");
      }
      return;
    }
    Session& session = found->second;
    const std::string name = method;
    if (session.creator != sender) {
      g_dbus_method_invocation_return_error_literal(
          invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "Permission denied");
      return;
    }
    if (name == "Start") {
      session.started = true;
    } else if (name == "Stop") {
      fake->close(path, session);
      fake->sessions_.erase(found);
    } else {
      std::uint32_t keysym = 0;
      gboolean down = FALSE;
      g_variant_get(parameters, "(ub)", &keysym, &down);
      if (!session.started || (!down && !session.keyboard)) {
        g_dbus_method_invocation_return_error_literal(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
            session.started ? "Invalid key event" : "Session not started");
        return;
      }
      session.keyboard = true;
      const std::string owner = g_dbus_connection_get_unique_name(fake->connection_);
      fake->events_.push_back(KeyEvent{owner + path, keysym, down != FALSE});
      if (fake->keys_until_end_ > 0 && --fake->keys_until_end_ == 0) {
        fake->close(path, session);
        fake->sessions_.erase(found);
      }
      if (fake->keys_answered_together_ > 0) {
        fake->unanswered_keys_.push_back(invocation);
        if (fake->unanswered_keys_.size() < fake->keys_answered_together_) return;
        for (auto* waiting : std::exchange(fake->unanswered_keys_, {})) {
          g_dbus_method_invocation_return_value(waiting, nullptr);
        }
        fake->keys_answered_together_ = 0;
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_session_property(GDBusConnection*, const gchar*, const gchar* path,
                                       const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_string(path);
  }

  // Emits the session's Closed and takes its object off the bus.
  void close(const std::string& path, const Session& session) {
    g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(),
                                  "org.gnome.Mutter.RemoteDesktop.Session", "Closed", nullptr,
                                  nullptr);
    g_dbus_connection_unregister_object(connection_, session.object);
    g_bus_unwatch_name(session.watch);
  }

  std::string address_;
  std::unique_ptr<BusService> service_;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  Refusals refusals_;
  std::map<std::string, Session> sessions_;
  std::vector<KeyEvent> events_;
  std::size_t keys_answered_together_ = 0;
  std::vector<GDBusMethodInvocation*> unanswered_keys_;
  int keys_until_end_ = 0;
  int created_ = 0;
  std::vector<GDBusConnection*> others_;
};

constexpr std::uint32_t nothing = XKB_KEY_VoidSymbol;

class MutterKeyboard : public ::testing::Test {
 protected:
  // The chord as the engine presses it.
  static Status paste_chord(platform::Keyboard& keyboard) {
    KESTROVA_TRY(session, keyboard.create_session());
    KESTROVA_TRY_STATUS(session->press(PasteKey::modifier));
    KESTROVA_TRY_STATUS(session->press(PasteKey::v));
    KESTROVA_TRY_STATUS(session->release(PasteKey::v));
    return session->release(PasteKey::modifier);
  }
  // What a session is sent from its start to the end of one paste.
  static std::vector<KeyEvent> primed_and_pasted(const std::string& session) {
    return {{session, nothing, true},           {session, nothing, false},
            {session, XKB_KEY_Control_L, true}, {session, XKB_KEY_v, true},
            {session, XKB_KEY_v, false},        {session, XKB_KEY_Control_L, false}};
  }
  std::string session_of(std::size_t event) { return service_.events().at(event).session; }

  // No compositor to announce the user's layouts: the chord goes by keysym.
  test_support::ScopedEnv no_compositor_{"WAYLAND_DISPLAY", "kestrova-no-compositor"};
  // A private session bus for each test, in place of the one the test run has.
  PrivateBus bus_;
  test_support::ScopedEnv session_bus_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  FakeRemoteDesktop service_{bus_.address()};
  std::shared_ptr<MutterRemoteDesktop> desktop_ = std::make_shared<MutterRemoteDesktop>();
  MutterRemoteDesktopKeyboard keyboard_{desktop_};
};

TEST_F(MutterKeyboard, StartGivesTheSessionAKeyThatTypesNothingBeforeAnyPaste) {
  ASSERT_TRUE(service_.join());
  EXPECT_TRUE(MutterRemoteDesktop::offered());
  ASSERT_TRUE(desktop_->start());
  ASSERT_EQ(service_.events().size(), 2u);
  const auto session = session_of(0);
  EXPECT_EQ(service_.events(),
            (std::vector<KeyEvent>{{session, nothing, true}, {session, nothing, false}}));
  EXPECT_EQ(service_.sessions_created(), 1);
}

TEST_F(MutterKeyboard, OneSessionTakesEveryPasteAsKeysymsPressedAndReleasedInOrder) {
  ASSERT_TRUE(service_.join());
  for (int paste = 0; paste < 3; ++paste) ASSERT_TRUE(paste_chord(keyboard_)) << paste;

  ASSERT_FALSE(service_.events().empty());
  const auto session = session_of(0);
  auto expected = primed_and_pasted(session);
  const std::vector<KeyEvent> chord(expected.begin() + 2, expected.end());
  for (int paste = 1; paste < 3; ++paste)
    expected.insert(expected.end(), chord.begin(), chord.end());
  EXPECT_EQ(service_.events(), expected);
  EXPECT_EQ(service_.sessions_created(), 1);
}

TEST_F(MutterKeyboard, TheSessionEndsWithTheLastHolderOfTheDesktop) {
  ASSERT_TRUE(service_.join());
  ASSERT_TRUE(desktop_->start());
  EXPECT_EQ(service_.sessions_open(), 1);
  // The keyboard holds it too.
  desktop_.reset();
  keyboard_ = MutterRemoteDesktopKeyboard(nullptr);
  EXPECT_TRUE(service_.wait_sessions_open(0));
}

// GNOME shows its screen-sharing indicator for every session: none runs until a dictation starts,
// and the end of the dictation's hold closes it.
TEST_F(MutterKeyboard, ASessionRunsOnlyWhileADictationHoldsIt) {
  ASSERT_TRUE(service_.join());
  EXPECT_EQ(service_.sessions_created(), 0);
  auto prepared = keyboard_.prepare();
  ASSERT_TRUE(service_.wait_sessions_open(1)) << "the dictation's start opened no session";
  ASSERT_TRUE(paste_chord(keyboard_));
  EXPECT_EQ(service_.sessions_created(), 1);
  prepared.reset();
  EXPECT_TRUE(service_.wait_sessions_open(0)) << "the session outlived the dictation";
}

struct StopCase {
  const char* name;
  // When the desktop stops the session, given the keys it takes before.
  int keys_before_the_stop;
  // How the paste it hits fails: a chord taken in part may have pasted, which is only told.
  const char* sentence_start;
  friend void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }
};

class MutterKeyboardStoppedByTheDesktop : public MutterKeyboard,
                                          public ::testing::WithParamInterface<StopCase> {};

// The indicator's stop during a dictation is not undone behind the user: that dictation's paste
// fails with a sentence, and only the next dictation opens a new session.
TEST_P(MutterKeyboardStoppedByTheDesktop, ThatPasteFailsAndTheNextDictationOpensANewSession) {
  ASSERT_TRUE(service_.join());
  auto prepared = keyboard_.prepare();
  ASSERT_TRUE(service_.wait_sessions_open(1));
  ASSERT_TRUE(paste_chord(keyboard_));
  if (GetParam().keys_before_the_stop == 0) {
    service_.stop_sessions();
  } else {
    service_.end_session_after_keys(GetParam().keys_before_the_stop);
  }
  auto pasted = paste_chord(keyboard_);
  ASSERT_FALSE(pasted) << "a paste after the stop claimed success";
  EXPECT_EQ(pasted.error().rfind(GetParam().sentence_start, 0), 0U) << pasted.error();
  auto again = paste_chord(keyboard_);
  ASSERT_FALSE(again) << "the stop was undone within the same dictation";
  EXPECT_EQ(again.error(), platform::remote_desktop_stopped_sentence);
  EXPECT_EQ(service_.sessions_created(), 1) << "a session was opened behind the user";
  prepared.reset();

  auto next = keyboard_.prepare();
  ASSERT_TRUE(service_.wait_sessions_open(1));
  EXPECT_TRUE(paste_chord(keyboard_));
  EXPECT_EQ(service_.sessions_created(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, MutterKeyboardStoppedByTheDesktop,
    ::testing::Values(StopCase{"between_two_pastes", 0, platform::remote_desktop_stopped_sentence},
                      StopCase{"in_the_middle_of_the_chord", 2,
                               "the GNOME remote-desktop session did not take the key"}),
    [](const ::testing::TestParamInfo<StopCase>& row) { return std::string(row.param.name); });

struct EndingCase {
  const char* name;
  void (*end)(FakeRemoteDesktop&);
  int sessions_then;  // open on the service once the new one runs
  friend void PrintTo(const EndingCase& row, std::ostream* out) { *out << row.name; }
};

class MutterKeyboardAfterTheSessionEnded : public MutterKeyboard,
                                           public ::testing::WithParamInterface<EndingCase> {};

// The next paste opens a new session, gives it its first key and presses the chord there.
TEST_P(MutterKeyboardAfterTheSessionEnded, TheNextPasteGoesThroughANewSession) {
  ASSERT_TRUE(service_.join());
  ASSERT_TRUE(paste_chord(keyboard_));
  ASSERT_EQ(service_.events().size(), 6u);
  const auto first = session_of(0);

  GetParam().end(service_);
  auto pasted = paste_chord(keyboard_);
  ASSERT_TRUE(pasted) << pasted.error();

  ASSERT_EQ(service_.events().size(), 12u);
  const auto second = session_of(6);
  EXPECT_NE(second, first);
  auto expected = primed_and_pasted(first);
  const auto after = primed_and_pasted(second);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(service_.events(), expected);
  EXPECT_EQ(service_.sessions_open(), GetParam().sessions_then);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, MutterKeyboardAfterTheSessionEnded,
    ::testing::Values(EndingCase{"stopped",
                                 [](FakeRemoteDesktop& service) { service.stop_sessions(); }, 1},
                      EndingCase{"mutter_restarted",
                                 [](FakeRemoteDesktop& service) {
                                   service.leave();
                                   ASSERT_TRUE(service.join());
                                 },
                                 1},
                      // The new mutter has a session under the old one's path, not ours.
                      EndingCase{"mutter_restarted_with_another_clients_session",
                                 [](FakeRemoteDesktop& service) {
                                   service.leave();
                                   ASSERT_TRUE(service.join());
                                   ASSERT_TRUE(service.another_client_opens_a_session());
                                 },
                                 2}),
    [](const ::testing::TestParamInfo<EndingCase>& row) { return std::string(row.param.name); });

TEST_F(MutterKeyboard, WithMutterGoneThePasteSaysSoAndTheNextOneAfterItsReturnWorks) {
  ASSERT_TRUE(service_.join());
  ASSERT_TRUE(desktop_->start());
  service_.leave();

  EXPECT_FALSE(MutterRemoteDesktop::offered());
  // Nothing asks ahead: the chord's keys find the session gone.
  auto failed = paste_chord(keyboard_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "the GNOME remote-desktop session has ended and no new one could be opened: the GNOME "
            "remote-desktop service is not running");
  // Still ended, not a first start, while mutter stays away.
  auto session = keyboard_.create_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().rfind("the GNOME remote-desktop session has ended", 0), 0u)
      << session.error();

  ASSERT_TRUE(service_.join());
  auto pasted = paste_chord(keyboard_);
  ASSERT_TRUE(pasted) << pasted.error();
  // After the two events of the first session's start.
  const auto events = service_.events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(std::vector<KeyEvent>(events.begin() + 2, events.end()),
            primed_and_pasted(session_of(2)));
}

struct RefusalCase {
  const char* name;
  Refusals refusals;
  const char* error;  // of the start, or of the chord when the start succeeds
  friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

class MutterKeyboardRefused : public MutterKeyboard,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MutterKeyboardRefused, SaysWhatTheServiceRefused) {
  const auto& row = GetParam();
  if (!row.refusals.empty()) {
    ASSERT_TRUE(service_.join());
  }
  service_.refuse(row.refusals);
  auto started = desktop_->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), row.error);
  auto session = keyboard_.create_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), row.error) << "a session that never ran has not ended";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, MutterKeyboardRefused,
    ::testing::Values(
        RefusalCase{"no_service", {}, "the GNOME remote-desktop service is not running"},
        RefusalCase{"no_session",
                    {{"CreateSession", "Too many sessions"}},
                    "the GNOME remote-desktop service made no session: Too many sessions"},
        RefusalCase{"not_started",
                    {{"Start", "Failed to start remote desktop: no seat"}},
                    "the GNOME remote-desktop session did not start: Failed to start remote "
                    "desktop: no seat"},
        RefusalCase{"no_keys",
                    {{"NotifyKeyboardKeysym", "Session not started"}},
                    "the GNOME remote-desktop session gave no keyboard: Session not started"}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

// The keys do not wait for each other's answers, and arrive in the order pressed.
TEST_F(MutterKeyboard, TheChordGoesWithoutWaitingOnEachKey) {
  ASSERT_TRUE(service_.join());
  ASSERT_TRUE(desktop_->start());
  service_.answer_keys_together(4);
  auto pasted = paste_chord(keyboard_);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(service_.events(), primed_and_pasted(session_of(0)));
}

struct MidChordCase {
  const char* name;
  void (*trouble)(FakeRemoteDesktop&);
  std::ptrdiff_t keys_taken;  // of the chord, by the session of the start
  const char* error;          // how the error starts (the bus words the rest for a closed session)
  friend void PrintTo(const MidChordCase& row, std::ostream* out) { *out << row.name; }
};

class MutterKeyboardTroubleInTheChord : public MutterKeyboard,
                                        public ::testing::WithParamInterface<MidChordCase> {};

// A key refused, or the session ending after it took some of the chord, is told once the chord is
// done; the keys it took are not sent again (they may have pasted). The next paste still works.
TEST_P(MutterKeyboardTroubleInTheChord, IsToldAndTheTakenKeysAreNotSentAgain) {
  const auto& row = GetParam();
  ASSERT_TRUE(service_.join());
  ASSERT_TRUE(desktop_->start());
  const auto first = session_of(0);
  row.trouble(service_);
  auto failed = paste_chord(keyboard_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind(row.error, 0), 0u) << failed.error();
  const auto expected = primed_and_pasted(first);
  EXPECT_EQ(service_.events(),
            std::vector<KeyEvent>(expected.begin(), expected.begin() + 2 + row.keys_taken));
  EXPECT_EQ(service_.sessions_created(), 1);

  service_.refuse({});
  auto pasted = paste_chord(keyboard_);
  ASSERT_TRUE(pasted) << pasted.error();
  const auto events = service_.events();
  ASSERT_GE(events.size(), 4u);
  const std::vector<KeyEvent> chord(events.end() - 4, events.end());
  const auto session = chord.front().session;
  const auto pasted_keys = primed_and_pasted(session);
  EXPECT_EQ(chord, std::vector<KeyEvent>(pasted_keys.begin() + 2, pasted_keys.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, MutterKeyboardTroubleInTheChord,
    ::testing::Values(
        MidChordCase{"every_key_refused",
                     [](FakeRemoteDesktop& service) {
                       service.refuse({{"NotifyKeyboardKeysym", "Permission denied"}});
                     },
                     0, "the GNOME remote-desktop session did not take the key: Permission denied"},
        MidChordCase{"ended_after_the_modifier",
                     [](FakeRemoteDesktop& service) { service.end_session_after_keys(1); }, 1,
                     "the GNOME remote-desktop session did not take the key: "},
        MidChordCase{"ended_after_v_went_down",
                     [](FakeRemoteDesktop& service) { service.end_session_after_keys(2); }, 2,
                     "the GNOME remote-desktop session did not take the key: "}),
    [](const ::testing::TestParamInfo<MidChordCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kestrova
