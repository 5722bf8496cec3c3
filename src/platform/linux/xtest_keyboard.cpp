#include "platform/linux/xtest_keyboard.hpp"

#include <algorithm>
#include <memory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

namespace kestrova::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct KeyboardMapFree {
  void operator()(XkbDescPtr map) const { XkbFreeKeyboard(map, 0, True); }
};

// The key that types "v" in the layout group in force, or none when no group has one.
std::optional<std::uint8_t> keycode_typing_v(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  std::unique_ptr<XkbDescRec, KeyboardMapFree> map(
      XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (!map) return std::nullopt;
  int groups = 0;
  for (int keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
    groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(map.get(), keycode)));
  }
  auto symbol_at = [&](int keycode, int group) -> std::uint64_t {
    const auto code = static_cast<KeyCode>(keycode);
    if (group >= XkbKeyNumGroups(map.get(), code)) return 0;
    return XkbKeySymEntry(map.get(), code, 0, group);
  };
  return find_keycode(XK_v, state.group, groups, map->min_key_code, map->max_key_code, symbol_at);
}

class XTestSession final : public KeyboardSession {
 public:
  XTestSession(DisplayHandle display, KeyCode control, std::optional<std::uint8_t> v)
      : display_(std::move(display)), control_(control), v_(v) {}

  Status press(PasteKey key) override { return send(key, true); }
  Status release(PasteKey key) override { return send(key, false); }

 private:
  Status send(PasteKey key, bool down) {
    KeyCode keycode = control_;
    if (key == PasteKey::v) {
      if (!v_) return fail("no key types \"v\" in the current keyboard layout");
      keycode = *v_;
    }
    if (XTestFakeKeyEvent(display_.get(), keycode, down ? True : False, CurrentTime) == 0) {
      return fail("the X server refused the synthetic key event");
    }
    // Sent at once; closing the connection with the session waits until the server took them all.
    XFlush(display_.get());
    return {};
  }

  DisplayHandle display_;
  KeyCode control_;
  std::optional<std::uint8_t> v_;
};

}  // namespace

Result<std::unique_ptr<KeyboardSession>> XTestKeyboard::create_session() {
  DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) return fail("cannot connect to the X display (is DISPLAY set?)");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return fail("the X server has no XTest extension");
  }
  const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
  if (control == 0) return fail("the keyboard has no Control key");
  auto v = keycode_typing_v(display.get());
  return std::make_unique<XTestSession>(std::move(display), control, v);
}

}  // namespace kestrova::platform
