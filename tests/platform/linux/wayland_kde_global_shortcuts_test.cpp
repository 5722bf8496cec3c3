// The KDE route of the dictation shortcut on a headless kwin that each test starts
// (wayland_kde_session.sh), whose KDE global shortcut service runs inside kwin on kwin's own
// session bus: the chord registered with no dialog, held through kwin's fake input with kwin's
// key repeat, arrives as many presses and then exactly one release, on the route's own thread;
// a chord another component holds is refused with a sentence, at the start and on a change, and
// the chord in force keeps working.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hotkey.hpp"
#include "platform/linux/kde_global_shortcuts.hpp"
#include "platform/linux/kwin_fake_input_keys.hpp"
#include "platform/linux/kwin_session.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace kestrova {
namespace {

using desktop_test::FakeInputKeys;
using desktop_test::KwinSession;
using platform::Chord;

const std::filesystem::path packaged_entry = KESTROVA_PACKAGED_ENTRY;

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
  std::size_t presses() const {
    return static_cast<std::size_t>(std::ranges::count(edges(), true));
  }
  bool released() const { return std::ranges::count(edges(), false) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> edges_;
  std::vector<std::string> threads_;
};

const Chord default_chord{platform::chord_ctrl | platform::chord_win, "Space"};
// Qt's code of Ctrl+Alt+K, as KDE's service takes keys.
constexpr gint32 ctrl_alt_k = 0x04000000 | 0x08000000 | 'K';
const Chord held_by_other{platform::chord_ctrl | platform::chord_alt, "KeyK"};

class KdeShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kwin_.emplace(packaged_entry, "us", "");
    ASSERT_TRUE(kwin_->ready()) << "kwin did not start: " << kwin_->output();
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", kwin_->bus_address());
    auto keys = FakeInputKeys::connect();
    ASSERT_TRUE(keys) << keys.error();
    keys_.emplace(std::move(*keys));
  }
  void TearDown() override {
    route_.reset();
    keys_.reset();
    bus_.reset();
    kwin_.reset();
  }

  ::testing::AssertionResult start(const Chord& chord) {
    auto route = platform::start_kde_global_shortcuts(chord, edges_.callback());
    if (!route) return ::testing::AssertionFailure() << route.error();
    route_ = std::move(*route);
    return ::testing::AssertionSuccess();
  }

  // Ctrl, Win and Space down in that order.
  Status press_chord() {
    KESTROVA_TRY_STATUS(keys_->press(KEY_LEFTCTRL));
    KESTROVA_TRY_STATUS(keys_->press(KEY_LEFTMETA));
    return keys_->press(KEY_SPACE);
  }
  Status release_keys(const std::vector<std::uint32_t>& keys) {
    for (const auto key : keys) KESTROVA_TRY_STATUS(keys_->release(key));
    return {};
  }

  // Calls KDE's service on a connection of the test's own, as KDE's settings do.
  static void call_service(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GDBusConnection* other = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(other, nullptr) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(
        other, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", method, parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 25000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(other);
  }
  static GVariant* keys_of(gint32 key) {
    const gint32 keys[] = {key};
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys, 1, sizeof(gint32));
  }

  // Another program's component holds Ctrl+Alt+K, as KDE's settings would keep it.
  void another_component_holds_ctrl_alt_k() {
    const gchar* action[] = {"kestrova-test-other", "held", "Other program", "Held action"};
    call_service("doRegister", g_variant_new("(@as)", g_variant_new_strv(action, 4)));
    call_service("setShortcut", g_variant_new("(@as@aiu)", g_variant_new_strv(action, 4),
                                              keys_of(ctrl_alt_k), 6u));
  }

  std::optional<KwinSession> kwin_;
  std::optional<test_support::ScopedEnv> bus_;
  std::optional<FakeInputKeys> keys_;
  Edges edges_;
  std::unique_ptr<platform::HotkeyRoute> route_;
};

// Presses the desktop's key repeat sends while the user holds the chord (35-37 in a 2 s hold).
constexpr std::size_t repeated_presses = 10;

struct ReleaseCase {
  const char* name;
  std::vector<std::uint32_t> order;
  friend void PrintTo(const ReleaseCase& row, std::ostream* out) { *out << row.name; }
};

class KdeShortcutHold : public KdeShortcutsTest,
                        public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(KdeShortcutHold, IsPressesWhileHeldThenOneRelease) {
  EXPECT_TRUE(platform::kde_global_shortcuts_offered());
  ASSERT_TRUE(start(default_chord));
  EXPECT_EQ(route_->label(), "Ctrl+Win+Space");

  ASSERT_TRUE(press_chord());
  ASSERT_TRUE(test_support::wait_until([&] { return edges_.presses() > 0; }))
      << "KDE's service sent no press for the chord";
  // Held until the key repeat has pressed again and again, as in a short dictation.
  ASSERT_TRUE(test_support::wait_until([&] { return edges_.presses() >= repeated_presses; }))
      << "the desktop's key repeat sent " << edges_.presses() << " presses while held";
  ASSERT_TRUE(release_keys(GetParam().order));
  ASSERT_TRUE(test_support::wait_until([&] { return edges_.released(); }))
      << "KDE's service sent no release";

  const auto edges = edges_.edges();
  RecordProperty("presses", static_cast<int>(edges_.presses()));
  EXPECT_GT(edges_.presses(), 1u) << "the desktop's key repeat presses again while held";
  EXPECT_EQ(edges.front(), true) << "nothing before the press";
  EXPECT_EQ(edges.back(), false);
  EXPECT_EQ(std::ranges::count(edges, false), 1) << "one release";
  for (const auto& thread : edges_.threads()) EXPECT_EQ(thread, "kestrova-kdekey");
}

INSTANTIATE_TEST_SUITE_P(
    Releases, KdeShortcutHold,
    ::testing::Values(ReleaseCase{"key_first", {KEY_SPACE, KEY_LEFTMETA, KEY_LEFTCTRL}},
                      ReleaseCase{"modifier_first", {KEY_LEFTCTRL, KEY_SPACE, KEY_LEFTMETA}}),
    [](const ::testing::TestParamInfo<ReleaseCase>& row) { return std::string(row.param.name); });

TEST_F(KdeShortcutsTest, AChordAnotherComponentHoldsIsRefusedWithASentence) {
  another_component_holds_ctrl_alt_k();
  auto route = platform::start_kde_global_shortcuts(held_by_other, edges_.callback());
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error(),
            "Ctrl+Alt+KeyK is already a KDE global shortcut of another program. Choose another "
            "dictation shortcut, or free Ctrl+Alt+KeyK in KDE's System Settings under Shortcuts.");
}

TEST_F(KdeShortcutsTest, AChangeToAHeldChordIsRefusedAndTheChordInForceStillWorks) {
  another_component_holds_ctrl_alt_k();
  ASSERT_TRUE(start(default_chord));
  auto changed = route_->rebind(held_by_other);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "Ctrl+Alt+KeyK is already a KDE global shortcut of another program. Choose another "
            "dictation shortcut, or free Ctrl+Alt+KeyK in KDE's System Settings under Shortcuts.");
  EXPECT_EQ(route_->label(), "Ctrl+Win+Space");

  ASSERT_TRUE(press_chord());
  ASSERT_TRUE(release_keys({KEY_SPACE, KEY_LEFTMETA, KEY_LEFTCTRL}));
  EXPECT_TRUE(test_support::wait_until([&] { return edges_.released(); }))
      << "the chord in force no longer reaches us";
  EXPECT_EQ(edges_.edges().front(), true);
}

TEST_F(KdeShortcutsTest, AChangeToAFreeChordTakesEffectAtOnce) {
  ASSERT_TRUE(start(default_chord));
  auto changed = route_->rebind({platform::chord_alt | platform::chord_shift, "KeyD"});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, "Alt+Shift+KeyD");
  EXPECT_EQ(route_->label(), "Alt+Shift+KeyD");

  // The old chord is free again and sends nothing; the new one sends its edges.
  ASSERT_TRUE(press_chord());
  ASSERT_TRUE(release_keys({KEY_SPACE, KEY_LEFTMETA, KEY_LEFTCTRL}));
  ASSERT_TRUE(keys_->press(KEY_LEFTALT));
  ASSERT_TRUE(keys_->press(KEY_LEFTSHIFT));
  ASSERT_TRUE(keys_->press(KEY_D));
  ASSERT_TRUE(release_keys({KEY_D, KEY_LEFTSHIFT, KEY_LEFTALT}));
  ASSERT_TRUE(test_support::wait_until([&] { return edges_.released(); }));
  const auto edges = edges_.edges();
  EXPECT_EQ(edges.front(), true);
  EXPECT_EQ(std::ranges::count(edges, false), 1) << "one hold: the new chord's";
}

TEST_F(KdeShortcutsTest, AKeyTheUserGivesItInKdesSettingsMovesTheLabelAndTheEdges) {
  ASSERT_TRUE(start(default_chord));
  // Ctrl+Alt+K, as KDE's shortcut settings set another program's action.
  const gchar* ours[] = {"kestrova", "dictation", "Kestrova", "Hold to dictate"};
  call_service("setForeignShortcut",
               g_variant_new("(@as@ai)", g_variant_new_strv(ours, 4), keys_of(ctrl_alt_k)));
  EXPECT_TRUE(test_support::wait_until([&] { return route_->label() == "Ctrl+Alt+KeyK"; }))
      << route_->label();

  ASSERT_TRUE(keys_->press(KEY_LEFTCTRL));
  ASSERT_TRUE(keys_->press(KEY_LEFTALT));
  ASSERT_TRUE(keys_->press(KEY_K));
  ASSERT_TRUE(release_keys({KEY_K, KEY_LEFTALT, KEY_LEFTCTRL}));
  EXPECT_TRUE(test_support::wait_until([&] { return edges_.released(); }));
  EXPECT_EQ(edges_.edges().front(), true);
}

}  // namespace
}  // namespace kestrova
