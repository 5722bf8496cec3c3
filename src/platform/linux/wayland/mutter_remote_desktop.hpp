#pragma once
// GNOME's remote-desktop service (org.gnome.Mutter.RemoteDesktop on the session bus) for the
// paste. One session is opened and kept for the program, shared by the keyboard and the clipboard
// below: its keyboard types into the focused window, native Wayland or Xwayland, with no dialog,
// and its clipboard is every client's selection the moment the call returns. (The X11 CLIPBOARD
// through Xwayland reaches Wayland clients only once mutter has asked its owner for the types,
// which GTK answers from its main loop; the paste holds that loop until its keys are sent, so a
// native Wayland window would paste the clipboard of before.)
//
// The chord is Control_L and v by keysym, which mutter finds in the layout in force; but mutter
// drops a keysym that layout lacks (saying so only in its log), so when one of the user's layouts
// has no "v" the chord is pressed by key instead: the key of "v" in the first layout that has one,
// which the focused program's shortcuts match in any layout, as with a real keyboard; with no
// layout holding "v" the paste fails, saying so. The user's layouts are the keymap that mutter
// announces to Wayland clients.
//
// GNOME Shell shows its screen-sharing indicator for as long as a session lives, so a session runs
// only while a dictation holds it (from its start until its paste and restore are over), and
// after that only while the clipboard is its selection: mutter drops a closed session's selection,
// which would take the user's restored text with it; the end of a later dictation closes it once
// another program owns the clipboard. One that
// the desktop ends meanwhile (the indicator's stop button) is not opened again behind the user:
// the rest of that dictation fails with a sentence, and the next dictation may open a new one.
//
// Mutter adds a session's keyboard to the seat only at its first key event, and on a seat without
// another keyboard the keys of that moment reach no window; so the session is started ahead of the
// first paste and given a key that types nothing at once. A session that has ended (mutter
// restarted, or the session was stopped) is seen by a call failing on it, which then goes again on
// a new session; nothing asks before each call.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"

namespace kestrova::platform {

namespace wayland {
class SeatKeymapWatch;
}

class MutterRemoteDesktop : public std::enable_shared_from_this<MutterRemoteDesktop> {
 public:
  using Log = std::function<void(std::string_view message)>;
  explicit MutterRemoteDesktop(Log log = {});
  ~MutterRemoteDesktop();
  MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
  MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

  // Whether the session bus has the remote-desktop service.
  [[nodiscard]] static bool offered();

  // Opens the session now if none runs, so that its keyboard is on the seat before the first
  // paste, and readies the paste's clipboard and keys; the first keyboard object or clipboard call
  // does it otherwise.
  [[nodiscard]] Status start();

  // Held while a dictation may paste: the first holder opens the session and readies the paste on
  // a thread of its own (behind the speech), the last one's end closes it.
  [[nodiscard]] std::shared_ptr<void> hold();

  class Session;

 private:
  friend class MutterRemoteDesktopKeyboard;
  friend class MutterRemoteDesktopClipboard;

  // The session for one caller at a time, opened first if none runs yet. It is not checked: a
  // call that fails on a session that turns out to have ended goes once more on a new one.
  struct Turn {
    std::unique_lock<std::mutex> hold;
    Session* session;
  };
  [[nodiscard]] Result<Turn> take_turn();
  // Keeps a running session, or opens one.
  Status start_locked();
  // Opens a new session in place of the one there is (ended), or of none.
  Status reopen_locked();
  // Makes the paste's first calls on the running session ahead of it: the clipboard's signals and
  // the user's layouts (the compositor's first answers, and a keymap to compile).
  void ready_paste_locked();
  // Runs the call with the session's clipboard, opened first if no session runs yet. The call is
  // not preceded by a check: when it fails and the session turns out to have ended, it runs once
  // more on a new one.
  Status with_clipboard(const std::function<Status(Session&)>& call);

  void release();

  std::mutex mutex_;
  std::unique_ptr<Session> session_;
  bool ended_ = false;
  int holders_ = 0;
  // The desktop ended the session while it was held: not opened again until the holds are over.
  bool stopped_ = false;
  Log log_;
  std::mutex opener_mutex_;
  std::thread opener_;
  // The user's layouts, which tell how the chord goes; used during a keyboard's turn.
  std::unique_ptr<wayland::SeatKeymapWatch> keymap_watch_;
};

// Keyboard synthesis. A keyboard object holds the session until it is dropped; the clipboard's
// calls wait. Its keys are sent without waiting on each: a refusal is told by the release that
// leaves no key held.
class MutterRemoteDesktopKeyboard final : public Keyboard {
 public:
  explicit MutterRemoteDesktopKeyboard(std::shared_ptr<MutterRemoteDesktop> desktop);

  Result<std::unique_ptr<KeyboardSession>> create_session() override;
  std::shared_ptr<void> prepare() override { return desktop_->hold(); }

 private:
  std::shared_ptr<MutterRemoteDesktop> desktop_;
};

// The sentence of a paste after the desktop stopped the session during the dictation.
inline constexpr const char* remote_desktop_stopped_sentence =
    "the desktop stopped Kestrova's keyboard control (the screen-sharing indicator's stop "
    "button); the next dictation asks for it again";

// The clipboard, plain UTF-8 text. Other programs' reads of our text are served from a thread of
// the session's own, so they are answered while the caller's thread is busy (the paste sends its
// keys meanwhile); the text stays offered while the session runs. Callable from any thread.
class MutterRemoteDesktopClipboard final : public Clipboard {
 public:
  explicit MutterRemoteDesktopClipboard(std::shared_ptr<MutterRemoteDesktop> desktop);

  Status open() override;
  Result<std::string> read_text() override;
  Status write_text(std::string_view text) override;
  // Counted from the moment mutter told its clients of our last write, which is when they learn
  // of it, rather than from its answer's arrival after that.
  void settle(std::chrono::milliseconds time) override;

 private:
  std::shared_ptr<MutterRemoteDesktop> desktop_;
  std::atomic<std::chrono::steady_clock::time_point> written_{};
};

}  // namespace kestrova::platform
