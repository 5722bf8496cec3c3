// The paste chord in real keymaps from the system's layout data: the keys the virtual keyboard
// presses must type Control+V in the keymap it uploads, whatever the layout.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/linux/wayland/xkb_keymap.hpp"

namespace kestrova::platform::wayland {
namespace {

struct StateUnref {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

struct ChordCase {
  const char* name;
  LayoutNames names;
  const char* key_name;  // the key that types "v", by its name in the keymap
  friend void PrintTo(const ChordCase& row, std::ostream* out) { *out << row.name; }
};

class PasteChordInLayout : public ::testing::TestWithParam<ChordCase> {};

TEST_P(PasteChordInLayout, PressesControlAndTheKeyThatTypesV) {
  const auto& row = GetParam();
  auto keymap = keymap_from_names(row.names);
  ASSERT_TRUE(keymap) << keymap.error();
  auto chord = find_paste_chord(keymap->get());
  ASSERT_TRUE(chord) << chord.error();

  EXPECT_EQ(chord->v, xkb_keymap_key_by_name(keymap->get(), row.key_name));
  EXPECT_EQ(xkb_keymap_key_get_name(keymap->get(), chord->control), std::string("LCTL"));

  // Pressed as the virtual keyboard presses them, the keys give Control+v.
  std::unique_ptr<xkb_state, StateUnref> state(xkb_state_new(keymap->get()));
  xkb_state_update_key(state.get(), chord->control, XKB_KEY_DOWN);
  xkb_state_update_mask(state.get(), chord->control_mask, 0, 0, 0, 0, chord->layout);
  EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), chord->v), XKB_KEY_v);
  EXPECT_EQ(xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PasteChordInLayout,
    ::testing::Values(ChordCase{"us", {"us", ""}, "AB04"},
                      // "v" sits on the key of the US period.
                      ChordCase{"dvorak", {"us", "dvorak"}, "AB09"},
                      ChordCase{"azerty", {"fr", ""}, "AB04"},
                      ChordCase{"german", {"de", ""}, "AB04"},
                      // No "v" in the first layout: the second one's, put in force.
                      ChordCase{"cyrillic", {"ru,us", ""}, "AB04"}),
    [](const ::testing::TestParamInfo<ChordCase>& row) { return std::string(row.param.name); });

TEST(PasteChord, ALayoutWithoutVSaysSo) {
  auto keymap = keymap_from_names({"ru", ""});
  ASSERT_TRUE(keymap) << keymap.error();
  auto chord = find_paste_chord(keymap->get());
  ASSERT_FALSE(chord);
  EXPECT_EQ(chord.error(), "no key types \"v\" in the current keyboard layout");
}

TEST(PasteChord, AnUnreadableKeymapFromTheCompositorSaysSo) {
  auto keymap = keymap_from_text("xkb_keymap { not a keymap");
  ASSERT_FALSE(keymap);
  EXPECT_EQ(keymap.error(), "the compositor sent a keymap that cannot be read");
}

}  // namespace
}  // namespace kestrova::platform::wayland
