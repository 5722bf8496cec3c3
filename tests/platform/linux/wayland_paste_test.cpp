// The engine's paste through the data-control clipboard and the virtual keyboard into a native
// Wayland text entry of another program, on the headless sway that scripts/test starts. The
// headless seat has no keyboard of its own: each test attaches one in the layout under test, the
// way a user's keyboard is there, and the paste keys must take its keymap.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dictation/paste.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/protocol_keyboard.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"
#include "platform/linux/wayland_paste_fixture.hpp"
#include "platform/linux/wayland_session.hpp"
#include "support/scoped_env.hpp"

namespace kestrova {
namespace {

using desktop_test::EntryWindow;
using desktop_test::pump_until;
using platform::wayland::LayoutNames;
using platform::wayland::VirtualKeyboard;
using wayland_test::another_client_copies;
using wayland_test::selection_seen_by_others;

// The level-one symbol of the named key in the layout, or 0.
xkb_keysym_t first_symbol(xkb_keymap* keymap, const char* key_name, xkb_layout_index_t layout) {
  const xkb_keysym_t* symbols = nullptr;
  const auto key = xkb_keymap_key_by_name(keymap, key_name);
  if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &symbols) < 1) return 0;
  return symbols[0];
}

class WaylandPasteBase : public wayland_test::RoutePaste {
 protected:
  platform::Clipboard& clipboard() override { return clipboard_; }
  platform::Keyboard& keyboard() override { return keyboard_; }

  // A keyboard of the seat in this layout, standing in for the user's.
  void attach_users_keyboard(const LayoutNames& names) {
    auto keymap = platform::wayland::keymap_from_names(names);
    ASSERT_TRUE(keymap) << keymap.error();
    auto keyboard = VirtualKeyboard::attach(keymap->get());
    ASSERT_TRUE(keyboard) << keyboard.error();
    users_keyboard_ = std::move(*keyboard);
  }

  platform::WaylandDataControlClipboard clipboard_;
  platform::WaylandVirtualKeyboard keyboard_;
  std::unique_ptr<VirtualKeyboard> users_keyboard_;
};

struct LayoutCase {
  const char* name;
  LayoutNames names;
  friend void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }
};

class WaylandPaste : public WaylandPasteBase, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  void SetUp() override {
    WaylandPasteBase::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(attach_users_keyboard(GetParam().names));
    ASSERT_NO_FATAL_FAILURE(open_entry());
  }
};

TEST_P(WaylandPaste, TextReachesTheEntryAndTheEarlierClipboardComesBack) {
  expect_text_reaches_the_entry_and_the_earlier_clipboard_comes_back();
}

TEST_P(WaylandPaste, AnotherClientsCopyIsNotOverwritten) {
  expect_another_clients_copy_is_not_overwritten();
}

TEST_P(WaylandPaste, WithoutEarlierTextThePastedTextStays) {
  expect_the_pasted_text_stays_without_earlier_text();
}

// While the chord is held, the virtual keyboard is the seat's and its keymap is every client's:
// it must be the user's whole keymap, or other programs (Xwayland's too) lose the user's layout.
TEST_P(WaylandPaste, TheUsersKeymapStaysEveryClientsWhileTheChordIsHeld) {
  auto users = platform::wayland::keymap_from_names(GetParam().names);
  ASSERT_TRUE(users) << users.error();
  auto session = keyboard_.create_session();
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE((*session)->press(platform::PasteKey::modifier));
  auto held = platform::wayland::seat_keymap();
  ASSERT_TRUE((*session)->release(platform::PasteKey::modifier));
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(*held) << "the seat announced no keymap";

  const auto layouts = xkb_keymap_num_layouts(users->get());
  ASSERT_EQ(xkb_keymap_num_layouts(held->get()), layouts);
  for (xkb_layout_index_t index = 0; index < layouts; ++index) {
    EXPECT_STREQ(xkb_keymap_layout_get_name(held->get(), index),
                 xkb_keymap_layout_get_name(users->get(), index));
  }
  for (const char* key : {"AB04", "AB09", "AC01", "AD01", "LCTL"}) {
    for (xkb_layout_index_t index = 0; index < layouts; ++index) {
      EXPECT_EQ(first_symbol(held->get(), key, index), first_symbol(users->get(), key, index))
          << key << " in layout " << index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WaylandPaste,
    ::testing::Values(LayoutCase{"us", {"us", ""}},
                      // "v" on the key of the US period: the US "v" key would type Control+K.
                      LayoutCase{"dvorak", {"us", "dvorak"}}, LayoutCase{"german", {"de", ""}},
                      LayoutCase{"azerty", {"fr", ""}},
                      // No "v" in the layout in force: the second layout's key, in force.
                      LayoutCase{"cyrillic", {"ru,us", ""}}),
    [](const ::testing::TestParamInfo<LayoutCase>& row) { return std::string(row.param.name); });

// With no keyboard on the seat there is no keymap to take: the layout the environment names is
// the one uploaded, and the chord is found in it.
TEST_F(WaylandPasteBase, WithoutAKeyboardOnTheSeatTheEnvironmentsLayoutIsUsed) {
  test_support::ScopedEnv layout("XKB_DEFAULT_LAYOUT", "us");
  test_support::ScopedEnv variant("XKB_DEFAULT_VARIANT", "dvorak");
  ASSERT_TRUE(clipboard_.write_text("typed through dvorak"));
  auto session = keyboard_.create_session();
  ASSERT_TRUE(session) << session.error();
  // Its keyboard is now the seat's, so the entry gets the focus.
  ASSERT_NO_FATAL_FAILURE(open_entry());
  auto& keys = **session;
  ASSERT_TRUE(keys.press(platform::PasteKey::modifier));
  ASSERT_TRUE(keys.press(platform::PasteKey::v));
  ASSERT_TRUE(keys.release(platform::PasteKey::v));
  ASSERT_TRUE(keys.release(platform::PasteKey::modifier));
  EXPECT_TRUE(window_->wait_for_text("typed through dvorak")) << window_->last_text().value_or("");
}

}  // namespace
}  // namespace kestrova
