#include "platform/linux/wayland/xkb_keymap.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/linux/xtest_keyboard.hpp"

namespace kestrova::platform::wayland {
namespace {

// The keycode search keeps to the 8-bit range the X11 keys use; Control and the letters sit far
// below its end in every layout.
constexpr int highest_searched_keycode = 255;

Result<XkbContext> new_context() {
  XkbContext context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return fail("the keyboard layouts cannot be loaded");
  return context;
}

std::optional<std::uint32_t> keycode_of(xkb_keymap* keymap, xkb_keysym_t wanted,
                                        std::uint32_t& layout) {
  const auto layouts = static_cast<int>(xkb_keymap_num_layouts(keymap));
  const auto min = static_cast<int>(xkb_keymap_min_keycode(keymap));
  const auto max =
      std::min(static_cast<int>(xkb_keymap_max_keycode(keymap)), highest_searched_keycode);
  auto symbol_at = [keymap](int keycode, int group) -> std::uint64_t {
    const auto key = static_cast<xkb_keycode_t>(keycode);
    if (group >= static_cast<int>(xkb_keymap_num_layouts_for_key(keymap, key))) return 0;
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(
        keymap, key, static_cast<xkb_layout_index_t>(group), 0, &symbols);
    return count == 1 ? symbols[0] : 0;
  };
  auto found = find_keycode(wanted, 0, layouts, min, max, symbol_at);
  if (!found) return std::nullopt;
  // The layout that gave the symbol: the first one holding it on that key.
  for (int group = 0; group < layouts; ++group) {
    if (symbol_at(*found, group) == wanted) {
      layout = static_cast<std::uint32_t>(group);
      break;
    }
  }
  return *found;
}

}  // namespace

Result<XkbKeymap> keymap_from_text(std::string_view text) {
  KESTROVA_TRY(context, new_context());
  XkbKeymap keymap(xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(),
                                              XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return fail("the compositor sent a keymap that cannot be read");
  return keymap;
}

Result<XkbKeymap> keymap_from_names(const LayoutNames& names) {
  KESTROVA_TRY(context, new_context());
  auto or_default = [](const std::string& name) { return name.empty() ? nullptr : name.c_str(); };
  const xkb_rule_names rule_names{nullptr, nullptr, or_default(names.layout),
                                  or_default(names.variant), nullptr};
  XkbKeymap keymap(
      xkb_keymap_new_from_names(context.get(), &rule_names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return fail("the keyboard layout cannot be loaded");
  return keymap;
}

Result<std::string> keymap_text(xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) return fail("the keyboard layout cannot be written out");
  std::string copy(text);
  std::free(text);
  return copy;
}

Result<PasteChord> find_paste_chord(xkb_keymap* keymap) {
  PasteChord chord;
  std::uint32_t control_layout = 0;
  auto control = keycode_of(keymap, XKB_KEY_Control_L, control_layout);
  if (!control) return fail("the keyboard has no Control key");
  auto v = keycode_of(keymap, XKB_KEY_v, chord.layout);
  if (!v) return fail("no key types \"v\" in the current keyboard layout");
  const xkb_mod_index_t control_index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
  if (control_index == XKB_MOD_INVALID) return fail("the keyboard has no Control key");
  std::uint32_t shift_layout = 0;
  auto shift = keycode_of(keymap, XKB_KEY_Shift_L, shift_layout);
  const xkb_mod_index_t shift_index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  if (!shift || shift_index == XKB_MOD_INVALID) return fail("the keyboard has no Shift key");
  chord.control = *control;
  chord.v = *v;
  chord.shift = *shift;
  chord.control_mask = std::uint32_t{1} << control_index;
  chord.shift_mask = std::uint32_t{1} << shift_index;
  return chord;
}

}  // namespace kestrova::platform::wayland
