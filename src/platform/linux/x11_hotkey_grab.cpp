#include "platform/linux/x11_hotkey_grab.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "platform/linux/chord_keys.hpp"
#include "platform/linux/xcb_handles.hpp"
#include "platform/linux/xcb_xkb.hpp"
#include "platform/linux/xkb_handles.hpp"

namespace kestrova::platform {
namespace {

std::unexpected<std::string> taken(const Chord& chord) {
  return fail("Another program already uses {} as its shortcut.", chord_spec(chord));
}

// The real modifiers the keymap puts the keys of Alt, Win and NumLock on (they differ between
// keymaps), and the keycodes of each modifier, whose release ends a hold.
struct ModifierMap {
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t win = XCB_MOD_MASK_4;
  std::uint16_t num_lock = XCB_MOD_MASK_2;
  std::array<std::set<std::uint8_t>, 8>
      keycodes;  // by real modifier: Shift, Lock, Control, Mod1..5

  [[nodiscard]] std::uint16_t mask_of(std::uint8_t modifiers) const {
    std::uint16_t mask = 0;
    if (modifiers & chord_ctrl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & chord_alt) mask |= alt;
    if (modifiers & chord_shift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & chord_win) mask |= win;
    return mask;
  }
};

xkb_keysym_t first_symbol(xkb_keymap* keymap, xkb_keycode_t keycode) {
  const xkb_keysym_t* symbols = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &symbols) < 1)
    return XKB_KEY_NoSymbol;
  return symbols[0];
}

ModifierMap read_modifier_map(xcb_connection_t* connection, xkb_keymap* keymap) {
  ModifierMap map;
  ReplyHandle<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  if (!reply) return map;
  const std::uint8_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
  const int per = reply->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    const auto mask = static_cast<std::uint16_t>(1u << modifier);
    for (int i = 0; i < per; ++i) {
      const std::uint8_t code = codes[modifier * per + i];
      if (code == 0) continue;
      map.keycodes[static_cast<std::size_t>(modifier)].insert(code);
      switch (first_symbol(keymap, code)) {
        case XKB_KEY_Alt_L:
        case XKB_KEY_Alt_R:
          map.alt = mask;
          break;
        case XKB_KEY_Super_L:
        case XKB_KEY_Super_R:
          map.win = mask;
          break;
        case XKB_KEY_Num_Lock:
          map.num_lock = mask;
          break;
        default:
          break;
      }
    }
  }
  return map;
}

// The keycodes whose release ends a hold of the chord: its key and every key of its modifiers.
std::set<std::uint8_t> ending_keys(const ModifierMap& map, std::uint16_t mask, std::uint8_t key) {
  std::set<std::uint8_t> keys{key};
  for (std::size_t modifier = 0; modifier < 8; ++modifier) {
    if (((static_cast<unsigned>(mask) >> modifier) & 1u) != 0)
      keys.insert(map.keycodes[modifier].begin(), map.keycodes[modifier].end());
  }
  return keys;
}

class X11HotkeyGrab final : public HotkeyRoute {
 public:
  static Result<std::unique_ptr<X11HotkeyGrab>> open(HotkeyEdgeCallback on_edge) {
    ConnectionHandle connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
      return fail("Kestrova cannot reach the X display for its shortcut (is DISPLAY set?).");
    if (!xkb_x11_setup_xkb_extension(
            connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
      return fail("The X server has no keyboard extension (XKB) for Kestrova's shortcut.");
    // A held key then repeats its press only; without it each repeat is a release and a press.
    const auto flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    ReplyHandle<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection.get(),
        xcb_xkb_per_client_flags(connection.get(), XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        nullptr));
    if (!flags || (flags->value & flag) == 0)
      return fail("The X server cannot tell a held key's repeats from its release.");
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    XkbContext context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    XkbKeymap keymap(device < 0
                         ? nullptr
                         : xkb_x11_keymap_new_from_device(context.get(), connection.get(), device,
                                                          XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return fail("The X server's keyboard map could not be read.");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    if (screen == nullptr) return fail("The X display has no screen.");
    files::FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return fail("Could not start the shortcut's thread: {}", files::error_text(errno));
    auto grab = std::unique_ptr<X11HotkeyGrab>(
        new X11HotkeyGrab(std::move(connection), screen->root, std::move(keymap), std::move(wake),
                          std::move(on_edge)));
    return grab;
  }

  ~X11HotkeyGrab() override {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    signal();
    if (thread_.joinable()) thread_.join();
  }
  X11HotkeyGrab(const X11HotkeyGrab&) = delete;
  X11HotkeyGrab& operator=(const X11HotkeyGrab&) = delete;

  // Starts the thread; the first chord is bound on it before this returns.
  Status start(const Chord& chord) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return fail("Could not start the shortcut's thread: {}", error.code().message());
    }
    auto bound = rebind(chord);
    if (!bound) return fail(bound.error());
    return {};
  }

  std::string label() const override {
    std::lock_guard guard(mutex_);
    return label_;
  }

  // The grabs are made on the route's thread, which alone reads the connection's events.
  Result<std::string> rebind(const Chord& chord) override {
    std::promise<Result<std::string>> done;
    auto answer = done.get_future();
    {
      std::lock_guard guard(mutex_);
      jobs_.emplace_back([this, chord, &done] { done.set_value(bind(chord)); });
    }
    signal();
    return answer.get();
  }

 private:
  X11HotkeyGrab(ConnectionHandle connection, xcb_window_t root, XkbKeymap keymap,
                files::FileDescriptor wake, HotkeyEdgeCallback on_edge)
      : connection_(std::move(connection)),
        root_(root),
        keymap_(std::move(keymap)),
        modifiers_(read_modifier_map(connection_.get(), keymap_.get())),
        wake_(std::move(wake)),
        on_edge_(std::move(on_edge)) {}

  void signal() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  [[nodiscard]] std::array<std::uint16_t, 4> lock_combinations() const {
    return {0, XCB_MOD_MASK_LOCK, modifiers_.num_lock,
            static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | modifiers_.num_lock)};
  }

  // Grabs for every lock combination, or none of them.
  Status grab(std::uint16_t mask, std::uint8_t keycode, const Chord& chord) {
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto locks : lock_combinations()) {
      cookies.push_back(xcb_grab_key_checked(connection_.get(), 1, root_,
                                             static_cast<std::uint16_t>(mask | locks), keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (const auto cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(connection_.get(), cookie)) {
        refused = true;
        std::free(error);
      }
    }
    if (!refused) return {};
    ungrab(mask, keycode);
    if (xcb_connection_has_error(connection_.get()))
      return fail("The connection to the X server broke.");
    return taken(chord);
  }

  void ungrab(std::uint16_t mask, std::uint8_t keycode) {
    for (const auto locks : lock_combinations())
      xcb_ungrab_key(connection_.get(), keycode, root_, static_cast<std::uint16_t>(mask | locks));
    xcb_flush(connection_.get());
  }

  // On the route's thread.
  Result<std::string> bind(const Chord& chord) {
    const auto evdev = evdev_code_of_key(chord.key);
    const xkb_keycode_t keycode = evdev ? x11_keycode_of_evdev(*evdev) : 0;
    if (!evdev || keycode < xkb_keymap_min_keycode(keymap_.get()) ||
        keycode > xkb_keymap_max_keycode(keymap_.get()) ||
        first_symbol(keymap_.get(), keycode) == XKB_KEY_NoSymbol)
      return fail("The key {} has no keycode on this X server's keyboard.", chord.key);
    const std::uint16_t mask = modifiers_.mask_of(chord.modifiers);
    const auto key = static_cast<std::uint8_t>(keycode);
    if (bound_ && bound_->mask == mask && bound_->keycode == key) return chord_spec(chord);
    KESTROVA_TRY_STATUS(grab(mask, key, chord));
    if (bound_) {
      ungrab(bound_->mask, bound_->keycode);
      // A hold of the old chord cannot be let go any more.
      if (held_) release();
    }
    bound_ = Bound{mask, key, ending_keys(modifiers_, mask, key)};
    std::lock_guard guard(mutex_);
    label_ = chord_spec(chord);
    return label_;
  }

  void release() {
    held_ = false;
    on_edge_(false);
  }

  void take(const xcb_generic_event_t& event) {
    if (!bound_) return;
    switch (event.response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
        if (press.detail != bound_->keycode) return;
        held_ = true;
        on_edge_(true);  // repeats too: the receiver passes one press per hold
        return;
      }
      case XCB_KEY_RELEASE: {
        const auto& key = reinterpret_cast<const xcb_key_release_event_t&>(event);
        if (held_ && bound_->ending_keys.contains(key.detail)) release();
        return;
      }
      default:
        return;
    }
  }

  void run_jobs() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard guard(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

  void run() {
    (void)pthread_setname_np(pthread_self(), "kestrova-hotkey");
    const int fd = xcb_get_file_descriptor(connection_.get());
    while (true) {
      run_jobs();
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
        take(*event);
        std::free(event);
      }
      {
        std::lock_guard guard(mutex_);
        if (stopping_) break;
        if (!jobs_.empty()) continue;
      }
      if (xcb_connection_has_error(connection_.get())) {
        if (held_) release();
        // No more events; jobs are still answered until the route goes.
        pollfd wait{wake_.get(), POLLIN, 0};
        (void)::poll(&wait, 1, -1);
      } else {
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        (void)::poll(waits, 2, -1);
      }
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    run_jobs();
  }

  struct Bound {
    std::uint16_t mask;
    std::uint8_t keycode;
    std::set<std::uint8_t> ending_keys;
  };

  ConnectionHandle connection_;
  xcb_window_t root_;
  XkbKeymap keymap_;
  ModifierMap modifiers_;
  files::FileDescriptor wake_;
  HotkeyEdgeCallback on_edge_;
  std::thread thread_;
  // The route's thread only.
  std::optional<Bound> bound_;
  bool held_ = false;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::string label_;
};

}  // namespace

Result<std::unique_ptr<HotkeyRoute>> start_x11_hotkey_grab(const Chord& chord,
                                                           HotkeyEdgeCallback on_edge) {
  KESTROVA_TRY(grab, X11HotkeyGrab::open(std::move(on_edge)));
  KESTROVA_TRY_STATUS(grab->start(chord));
  return std::unique_ptr<HotkeyRoute>(std::move(grab));
}

}  // namespace kestrova::platform
