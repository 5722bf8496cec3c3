// kwin's fake input keys on a headless kwin that each test starts (wayland_kde_session.sh), as
// the Wayland session's user: with a desktop entry for this program that carries the packaged
// entry's X-KDE-Wayland-Interfaces line, the engine's paste through the data-control clipboard
// and the fake input keys puts the text into a native Wayland entry, in layouts whose "v" is
// elsewhere too; without that line kwin keeps the protocol to itself and the layer says what to
// do. The headless seat has no keyboard of its own: a fake input keyboard the test holds stands
// in for the user's, so the entry has the focus.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dictation/paste.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/kwin_session.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland/evdev_chord.hpp"
#include "platform/linux/wayland/kde_fake_input.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using desktop_test::EntryWindow;
using desktop_test::KwinSession;
using desktop_test::run_program;

const fs::path packaged_entry = KESTROVA_PACKAGED_ENTRY;

std::optional<std::string> seen_by_others() {
  return run_program({"wl-paste", "--no-newline"});
}

bool another_client_copies(const std::string& text) {
  return run_program({"wl-copy"}, text).has_value();
}

struct LayoutCase {
  const char* name;
  const char* layout;
  const char* variant;
  // The evdev key that types "v" in that layout.
  std::uint32_t v_key;
  friend void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }
};

class KdeFakeInputPaste : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    kwin_.emplace(packaged_entry, GetParam().layout, GetParam().variant);
    ASSERT_TRUE(kwin_->ready()) << "kwin did not start: " << kwin_->output();
    auto users = keyboard_.create_session();
    ASSERT_TRUE(users) << users.error();
    users_keyboard_ = std::move(*users);
    window_.emplace();
    ASSERT_TRUE(window_->wait_ready()) << "the entry window never took the focus";
  }
  void TearDown() override {
    ASSERT_TRUE(desktop_test::pump_until([&] { return restores_->running() == 0; }));
    window_.reset();
    users_keyboard_.reset();
    kwin_.reset();
  }

  std::optional<KwinSession> kwin_;
  platform::KdeFakeInputKeyboard keyboard_;
  std::unique_ptr<platform::KeyboardSession> users_keyboard_;
  std::optional<EntryWindow> window_;
  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
};

TEST_P(KdeFakeInputPaste, TheEnginesPasteReachesTheEntryAndTheEarlierClipboardComesBack) {
  EXPECT_TRUE(platform::KdeFakeInputKeyboard::offered());
  auto chord = platform::wayland::seat_evdev_chord();
  ASSERT_TRUE(chord) << chord.error();
  ASSERT_EQ(chord->v, GetParam().v_key) << "kwin's layout is not the one under test";
  ASSERT_TRUE(another_client_copies("earlier clipboard"));
  platform::WaylandDataControlClipboard clipboard;
  dictation::PasteServices services{clipboard, keyboard_, dictation::PasteTimings{}, restores_};

  auto pasted = dictation::paste_text(services, "Hello from Kestrova");
  ASSERT_TRUE(pasted) << pasted.error();

  EXPECT_TRUE(window_->wait_for_text("Hello from Kestrova")) << window_->last_text().value_or("");
  ASSERT_TRUE(desktop_test::pump_until([&] { return restores_->running() == 0; }));
  EXPECT_EQ(seen_by_others(), "earlier clipboard");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KdeFakeInputPaste,
    ::testing::Values(LayoutCase{"us", "us", "", KEY_V},
                      // "v" on the key of the US period: the US "v" key would type Control+K.
                      LayoutCase{"dvorak", "us", "dvorak", KEY_DOT},
                      LayoutCase{"german", "de", "", KEY_V}),
    [](const ::testing::TestParamInfo<LayoutCase>& row) { return std::string(row.param.name); });

TEST(KdeFakeInputRefused, WithoutTheEntrysLineKwinKeepsItAndTheLayerSaysWhatToDo) {
  KwinSession kwin("/dev/null", "us", "");
  ASSERT_TRUE(kwin.ready()) << "kwin did not start: " << kwin.output();
  EXPECT_FALSE(platform::KdeFakeInputKeyboard::offered());
  platform::KdeFakeInputKeyboard keyboard;
  auto session = keyboard.create_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(),
            "the compositor does not let Kestrova send keys through its fake input (the "
            "installed kestrova.desktop entry must name it with X-KDE-Wayland-Interfaces="
            "org_kde_kwin_fake_input, and its Exec line must be the path of the running "
            "program)");
}

}  // namespace
}  // namespace kestrova
