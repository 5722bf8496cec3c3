#include "platform/linux/paste_routes_setup.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland/foreign_toplevel.hpp"
#include "platform/linux/wayland/kde_fake_input.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"
#include "platform/linux/wayland/portal_remote_desktop.hpp"
#include "platform/linux/wayland/uinput_keyboard.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"
#include "platform/linux/x11_focus.hpp"
#include "platform/linux/xtest_keyboard.hpp"

namespace kestrova::platform {
namespace {

// The globals are read by name: the data-control protocol's standard form may be offered before
// our clipboard speaks it.
void read_globals(SessionOffers& offers) {
  for (const auto& interface : wayland::offered_interfaces()) {
    if (interface == "zwp_virtual_keyboard_manager_v1") offers.virtual_keyboard = true;
    if (interface == "zwlr_data_control_manager_v1") offers.wlr_data_control = true;
    if (interface == "ext_data_control_manager_v1") offers.ext_data_control = true;
    if (interface == "org_kde_kwin_fake_input") offers.kde_fake_input = true;
  }
}

constexpr const char* asking_sentence =
    "the desktop is asking whether Kestrova may control the keyboard. Allow it in the desktop's "
    "dialog, then dictate again";

// The portal's keys, started off the caller's thread: its start may wait minutes for the user's
// answer in the desktop's dialog, and the paste runs on the main loop. A paste before the portal
// session runs fails with what to do; one after a failed start gives that start's sentence and
// starts again (the dialog is shown anew).
class BackgroundPortalKeyboard final : public Keyboard {
 public:
  BackgroundPortalKeyboard(std::optional<Secret> restore_token,
                           PortalRemoteDesktopKeyboard::TokenKeeper keep_token)
      : portal_(std::move(restore_token), std::move(keep_token)) {}
  ~BackgroundPortalKeyboard() override {
    if (starter_.joinable()) starter_.join();
  }
  BackgroundPortalKeyboard(const BackgroundPortalKeyboard&) = delete;
  BackgroundPortalKeyboard& operator=(const BackgroundPortalKeyboard&) = delete;

  // Begins a start unless one runs; `log` hears a failed one.
  void start(std::function<void(std::string_view)> log) {
    std::lock_guard hold(mutex_);
    start_locked(std::move(log));
  }

  Result<std::unique_ptr<KeyboardSession>> create_session() override {
    {
      std::lock_guard hold(mutex_);
      if (state_ == State::failed) {
        // The failed start's sentence says what to do; the dialog is shown again meanwhile.
        std::string failed = std::move(last_error_);
        start_locked(log_);
        return fail(std::move(failed));
      }
      // A session the desktop ended is made anew off this thread too, as the first one was.
      if (state_ == State::running && portal_.ended()) state_ = State::idle;
      if (state_ == State::idle) start_locked(log_);
      if (state_ == State::starting) return fail(asking_sentence);
    }
    return portal_.create_session();
  }

 private:
  enum class State { idle, starting, running, failed };

  void start_locked(std::function<void(std::string_view)> log) {
    if (state_ == State::starting || state_ == State::running) return;
    if (starter_.joinable()) starter_.join();  // finished: its state is set
    log_ = std::move(log);
    state_ = State::starting;
    starter_ = std::thread([this] {
      auto started = portal_.start();
      std::function<void(std::string_view)> tell;
      {
        std::lock_guard hold(mutex_);
        state_ = started ? State::running : State::failed;
        if (!started) last_error_ = started.error();
        tell = log_;
      }
      if (!started && tell) tell(fmt::format("paste keys: {}", started.error()));
    });
  }

  PortalRemoteDesktopKeyboard portal_;
  std::mutex mutex_;
  State state_ = State::idle;
  std::string last_error_;
  std::function<void(std::string_view)> log_;
  std::thread starter_;
};

// Makes the keyboard's first session ahead of the first paste, so that paste costs what the
// others do.
std::function<Status()> first_session_ahead(Keyboard& keyboard) {
  return [&keyboard]() -> Status {
    auto session = keyboard.create_session();
    if (!session) return fail(std::move(session).error());
    return {};
  };
}

// GTK's clipboard answers other programs from the main loop, where the paste runs: its settle
// keeps that loop turning, so gnome-terminal, which enables its paste only once it has the new
// owner's types, has them before the chord arrives.
class MainLoopSettle final : public Clipboard {
 public:
  MainLoopSettle(std::unique_ptr<Clipboard> clipboard, GtkMainThread& main_thread)
      : clipboard_(std::move(clipboard)), main_thread_(main_thread) {}

  Status open() override { return clipboard_->open(); }
  Result<std::string> read_text() override { return clipboard_->read_text(); }
  Status write_text(std::string_view text) override { return clipboard_->write_text(text); }
  void when_text_read(std::function<void()> read) override {
    clipboard_->when_text_read(std::move(read));
  }
  void hand_over_at_exit() override { clipboard_->hand_over_at_exit(); }
  void settle(std::chrono::milliseconds time) override {
    if (!main_thread_.is_current()) return clipboard_->settle(time);
    bool over = false;
    g_timeout_add(
        static_cast<guint>(time.count()),
        [](gpointer done) -> gboolean {
          *static_cast<bool*>(done) = true;
          return G_SOURCE_REMOVE;
        },
        &over);
    while (!over) g_main_context_iteration(nullptr, TRUE);
  }

 private:
  std::unique_ptr<Clipboard> clipboard_;
  GtkMainThread& main_thread_;
};

}  // namespace

FocusSignals learn_focus(bool wayland_session, const std::function<bool()>& accessible_terminal) {
  FocusSignals focus;
  if (wayland_session) {
    if (auto app_id = wayland::activated_app_id()) focus.toplevel_app_id = std::move(*app_id);
  }
  focus.x11_class = x11_focus_class();
  focus.accessible_terminal = accessible_terminal && accessible_terminal();
  return focus;
}

SessionOffers probe_session_offers() {
  SessionOffers offers;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  offers.wayland_session = display != nullptr && *display != '\0';
  if (!offers.wayland_session) return offers;
  read_globals(offers);
  offers.mutter_remote_desktop = MutterRemoteDesktop::offered();
  // The routes after one the session offers are not asked about: the portal's answer can wait
  // for the bus to start it, which would hold up the start for nothing.
  if (offers.virtual_keyboard || offers.mutter_remote_desktop || offers.kde_fake_input)
    return offers;
  offers.portal_remote_desktop = PortalRemoteDesktopKeyboard::offered();
  if (!offers.portal_remote_desktop) offers.uinput_writable = UinputKeyboard::writable();
  return offers;
}

PasteLayers::PasteLayers(const PasteRoutes& routes, bool wayland_session, Options options)
    : log_(std::move(options.log)) {
  std::shared_ptr<MutterRemoteDesktop> desktop;
  if (routes.keys == KeyRoute::mutter_remote_desktop ||
      routes.clipboard == ClipboardRoute::mutter_remote_desktop)
    desktop = std::make_shared<MutterRemoteDesktop>(log_);

  switch (routes.clipboard) {
    case ClipboardRoute::x11:
      clipboard_ = std::make_unique<MainLoopSettle>(
          std::make_unique<GtkClipboard>(options.main_thread), options.main_thread);
      break;
    case ClipboardRoute::ext_data_control:
    case ClipboardRoute::wlr_data_control:
      clipboard_ = std::make_unique<WaylandDataControlClipboard>();
      break;
    case ClipboardRoute::mutter_remote_desktop:
      clipboard_ = std::make_unique<MutterRemoteDesktopClipboard>(desktop);
      break;
  }

  switch (routes.keys) {
    case KeyRoute::xtest:
      // The first session opens the X connection and reads the keymap, which later ones reuse.
      keyboard_ = std::make_unique<XTestKeyboard>(
          XTestKeyboard::Options{.wayland_session = wayland_session});
      start_ = first_session_ahead(*keyboard_);
      break;
    case KeyRoute::virtual_keyboard:
      // The first keyboard compiles and uploads the user's keymap, which every client then
      // compiles too.
      keyboard_ = std::make_unique<WaylandVirtualKeyboard>();
      start_ = first_session_ahead(*keyboard_);
      break;
    case KeyRoute::mutter_remote_desktop:
      // Its session shows the screen-sharing indicator: opened only as a dictation starts.
      keyboard_ = std::make_unique<MutterRemoteDesktopKeyboard>(desktop);
      break;
    case KeyRoute::kde_fake_input:
      keyboard_ = std::make_unique<KdeFakeInputKeyboard>();
      break;
    case KeyRoute::portal_remote_desktop: {
      auto& tokens = options.portal_tokens;
      auto portal = std::make_unique<BackgroundPortalKeyboard>(
          tokens.load ? tokens.load() : std::nullopt, std::move(tokens.keep));
      auto* started = portal.get();
      start_ = [this, started]() -> Status {
        started->start(log_);
        return {};
      };
      keyboard_ = std::move(portal);
      break;
    }
    case KeyRoute::uinput: {
      auto uinput = std::make_unique<UinputKeyboard>();
      auto* started = uinput.get();
      start_ = [started] { return started->start(); };
      keyboard_ = std::move(uinput);
      break;
    }
  }
  keyboard_ = std::make_unique<ChordKeyboard>(
      std::move(keyboard_), [wayland_session, accessible = std::move(options.accessible_terminal)] {
        return learn_focus(wayland_session, accessible);
      });
}

PasteLayers::~PasteLayers() {
  if (starter_.joinable()) starter_.join();
}

void PasteLayers::start_keyboard() {
  if (!start_ || starter_.joinable()) return;
  starter_ = std::thread([this] {
    if (auto started = start_(); !started && log_)
      log_(
          fmt::format("paste keys: could not start ahead of the first paste: {}", started.error()));
  });
}

}  // namespace kestrova::platform
