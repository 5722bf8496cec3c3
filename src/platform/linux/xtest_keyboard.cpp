#include "platform/linux/xtest_keyboard.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/x11_focus.hpp"
#include "platform/linux/xcb_handles.hpp"
#include "platform/linux/xcb_xkb.hpp"
#include "platform/linux/xkb_handles.hpp"

namespace kestrova::platform {
namespace {

// A server that went away must fail the key events, not end the process: the broken-pipe signal
// of a write to it is held back on this thread for the scope and then dropped.
class BrokenPipeHeld {
 public:
  BrokenPipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~BrokenPipeHeld() {
    if (sigismember(&before_, SIGPIPE)) return;
    const timespec now{};
    while (sigtimedwait(&pipe_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
};

constexpr std::uint16_t keymap_events =
    XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
constexpr std::uint16_t keymap_parts =
    XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
    XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
    XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;

std::optional<std::uint8_t> keycode_of(xkb_keymap* keymap, xkb_keysym_t wanted, int group) {
  auto symbol_at = [keymap](int keycode, int layout) -> std::uint64_t {
    const auto key = static_cast<xkb_keycode_t>(keycode);
    if (static_cast<xkb_layout_index_t>(layout) >= xkb_keymap_num_layouts_for_key(keymap, key))
      return 0;
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(
        keymap, key, static_cast<xkb_layout_index_t>(layout), 0, &symbols);
    return count > 0 ? symbols[0] : 0;
  };
  // X keycodes fit in a byte.
  const int max = std::min<int>(static_cast<int>(xkb_keymap_max_keycode(keymap)), 255);
  return find_keycode(wanted, group, static_cast<int>(xkb_keymap_num_layouts(keymap)),
                      static_cast<int>(xkb_keymap_min_keycode(keymap)), max, symbol_at);
}

// This machine's name, as X clients name it in WM_CLIENT_MACHINE.
std::string host_name() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace

Status keys_may_go_to(XFocus focus, bool wayland_session) {
  if (!wayland_session) return {};
  switch (focus) {
    case XFocus::none:
      return fail(no_x11_focus_sentence);
    case XFocus::own_window:
      return fail(own_window_focus_sentence);
    case XFocus::other_program:
      break;
  }
  return {};
}

// The kept connection with its keyboard map; used only while the keyboard's lock is held. XCB
// reports a broken connection as a state of the connection instead of ending the process (as
// Xlib's handlers do), so a connection kept between pastes can be replaced when it breaks.
class XTestKeyboard::Connection {
 public:
  static Result<std::unique_ptr<Connection>> open() {
    ConnectionHandle connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
      return fail("cannot connect to the X display (is DISPLAY set?)");
    const xcb_query_extension_reply_t* xtest =
        xcb_get_extension_data(connection.get(), &xcb_test_id);
    if (xtest == nullptr || !xtest->present) return fail("the X server has no XTest extension");
    std::uint8_t first_event = 0;
    if (!xkb_x11_setup_xkb_extension(
            connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &first_event, nullptr))
      return fail("the X server has no XKB extension");
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    if (device < 0) return fail("the X server names no core keyboard");
    // Told when the keyboard map changes, so it is read again only then.
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(connection.get(), static_cast<xcb_xkb_device_spec_t>(device),
                              keymap_events, 0, 0, keymap_parts, keymap_parts, &details);
    return std::unique_ptr<Connection>(new Connection(std::move(connection), device, first_event));
  }

  [[nodiscard]] bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

  // The layout group in force; one round trip, which also brings in any news of the map.
  Result<int> group() {
    ReplyHandle<xcb_xkb_get_state_reply_t> state(xcb_xkb_get_state_reply(
        connection_.get(),
        xcb_xkb_get_state(connection_.get(), static_cast<xcb_xkb_device_spec_t>(device_)),
        nullptr));
    if (!state) return fail("the X server did not tell the keyboard state");
    take_map_news();
    return static_cast<int>(state->group);
  }

  // The keyboard map, read again when the server announced a new one.
  Result<xkb_keymap*> keymap() {
    if (!keymap_) {
      keymap_.reset(xkb_x11_keymap_new_from_device(context_.get(), connection_.get(), device_,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
      if (!keymap_) return fail("the keyboard map could not be read");
    }
    return keymap_.get();
  }

  // The window the keys go to. None, or PointerRoot with no window under the pointer, leaves
  // the keys without a window; so does a window nobody can see, where a window manager parks
  // the focus while no X window has it (mutter's 1x1 window off the screen, its input-only guard
  // window).
  Result<XFocus> focus() {
    ReplyHandle<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
        connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    if (!reply) return fail("the X server did not tell which window has the focus");
    xcb_window_t window = reply->focus;
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT) {
      window = window_under_pointer();
    } else if (window != XCB_NONE && !shows_itself(window)) {
      window = XCB_NONE;
    }
    if (window == XCB_NONE) return XFocus::none;
    return made_here(window) ? XFocus::own_window : XFocus::other_program;
  }

  // The innermost window under the pointer, where PointerRoot sends the keys.
  xcb_window_t window_under_pointer() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
    if (screen == nullptr) return XCB_NONE;
    xcb_window_t under = XCB_NONE;
    for (xcb_window_t window = screen->root; window != XCB_NONE;) {
      ReplyHandle<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(
          connection_.get(), xcb_query_pointer(connection_.get(), window), nullptr));
      window = pointer ? pointer->child : XCB_NONE;
      if (window != XCB_NONE) under = window;
    }
    return under;
  }

  // Whether this process made the window (or the toplevel it is in): the _NET_WM_PID that
  // toolkits set is ours, on this machine when the window names one.
  bool made_here(xcb_window_t window) {
    const auto pid_atom = atom("_NET_WM_PID");
    if (pid_atom == XCB_ATOM_NONE) return false;
    return window_or_ancestor(connection_.get(), window, [&](xcb_window_t each) {
      const auto pid = property(each, pid_atom, XCB_ATOM_CARDINAL, 32);
      if (pid.size() != sizeof(std::uint32_t)) return false;
      std::uint32_t value = 0;
      std::memcpy(&value, pid.data(), sizeof value);
      if (value != static_cast<std::uint32_t>(getpid())) return false;
      const auto machine = property(each, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8);
      return machine.empty() || machine == host_name();
    });
  }

  // Mapped, drawn and at least partly on the screen.
  bool shows_itself(xcb_window_t window) {
    ReplyHandle<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
    if (!attributes || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY ||
        attributes->map_state != XCB_MAP_STATE_VIEWABLE)
      return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
    ReplyHandle<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
        connection_.get(), xcb_get_geometry(connection_.get(), window), nullptr));
    if (screen == nullptr || !geometry) return false;
    ReplyHandle<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_.get(), xcb_translate_coordinates(connection_.get(), window, screen->root, 0, 0),
        nullptr));
    if (!origin) return false;
    const int left = origin->dst_x, top = origin->dst_y;
    return left + geometry->width > 0 && top + geometry->height > 0 &&
           left < screen->width_in_pixels && top < screen->height_in_pixels;
  }

  // The value of the window's property of that type and format; empty when it has none.
  std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint8_t format) {
    ReplyHandle<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_.get(), xcb_get_property(connection_.get(), 0, window, name, type, 0, 256),
        nullptr));
    if (!reply || reply->format != format) return {};
    const auto length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(length)};
  }

  // The atom of the name, when the server knows it already (else no window has the property).
  xcb_atom_t atom(const char* name) {
    ReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_.get(),
        xcb_intern_atom(connection_.get(), 1, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  Status send(std::uint8_t keycode, bool down) {
    const BrokenPipeHeld held;
    xcb_test_fake_input(connection_.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Sent at once, so the key events follow the clipboard write without waiting for more.
    if (xcb_flush(connection_.get()) <= 0 || broken())
      return fail("the connection to the X server broke");
    return {};
  }

 private:
  Connection(ConnectionHandle connection, std::int32_t device, std::uint8_t first_event)
      : connection_(std::move(connection)),
        device_(device),
        first_event_(first_event),
        context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

  void take_map_news() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
      if ((event->response_type & 0x7f) == first_event_) keymap_.reset();
      std::free(event);
    }
  }

  ConnectionHandle connection_;
  std::int32_t device_;
  std::uint8_t first_event_;
  XkbContext context_;
  XkbKeymap keymap_;
};

namespace {

class XTestSession final : public KeyboardSession {
 public:
  XTestSession(std::unique_lock<std::mutex> turn, XTestKeyboard::Connection& connection,
               std::uint8_t control, std::optional<std::uint8_t> v,
               std::optional<std::uint8_t> shift, bool focus_required)
      : turn_(std::move(turn)),
        connection_(connection),
        control_(control),
        v_(v),
        shift_(shift),
        focus_required_(focus_required) {}

  Status press(PasteKey key) override {
    // Asked as the chord starts, so a window focused since the session was made counts.
    if (focus_required_ && key == PasteKey::modifier) {
      KESTROVA_TRY(focus, connection_.focus());
      KESTROVA_TRY_STATUS(keys_may_go_to(focus, true));
    }
    return send(key, true);
  }
  Status release(PasteKey key) override { return send(key, false); }

 private:
  Status send(PasteKey key, bool down) {
    std::uint8_t keycode = control_;
    if (key == PasteKey::v) {
      if (!v_) return fail("no key types \"v\" in the current keyboard layout");
      keycode = *v_;
    } else if (key == PasteKey::shift) {
      if (!shift_) return fail("the keyboard has no Shift key");
      keycode = *shift_;
    }
    return connection_.send(keycode, down);
  }

  std::unique_lock<std::mutex> turn_;
  XTestKeyboard::Connection& connection_;
  std::uint8_t control_;
  std::optional<std::uint8_t> v_;
  std::optional<std::uint8_t> shift_;
  bool focus_required_;
};

}  // namespace

XTestKeyboard::XTestKeyboard(Options options) : options_(options) {}
XTestKeyboard::~XTestKeyboard() = default;

Result<std::unique_ptr<KeyboardSession>> XTestKeyboard::create_session() {
  std::unique_lock turn(mutex_);
  const BrokenPipeHeld held;
  if (connection_ && connection_->broken()) connection_.reset();
  if (!connection_) {
    KESTROVA_TRY(opened, Connection::open());
    connection_ = std::move(opened);
  }
  auto group = connection_->group();
  if (!group && connection_->broken()) {
    // Dropped since the last paste (the server restarted, or closed this client): once afresh.
    KESTROVA_TRY(reopened, Connection::open());
    connection_ = std::move(reopened);
    group = connection_->group();
  }
  if (!group) return fail(std::move(group).error());
  KESTROVA_TRY(keymap, connection_->keymap());
  const auto control = keycode_of(keymap, XKB_KEY_Control_L, *group);
  if (!control) return fail("the keyboard has no Control key");
  const auto v = keycode_of(keymap, XKB_KEY_v, *group);
  const auto shift = keycode_of(keymap, XKB_KEY_Shift_L, *group);
  return std::make_unique<XTestSession>(std::move(turn), *connection_, *control, v, shift,
                                        options_.wayland_session);
}

}  // namespace kestrova::platform
