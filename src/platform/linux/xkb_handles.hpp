#pragma once
// Owners of xkbcommon's contexts and keymaps.

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace kestrova::platform {

struct XkbContextUnref {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
using XkbContext = std::unique_ptr<xkb_context, XkbContextUnref>;

struct XkbKeymapUnref {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using XkbKeymap = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;

}  // namespace kestrova::platform
