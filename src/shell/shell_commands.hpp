#pragma once
// The shell's own commands ("plugin:<module>|<command>"): the grant check, then the command's
// owner: the windows and events of the shell host, the desktop's URL opener and file manager,
// launch at login, and the updater.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "platform/desktop.hpp"
#include "platform/launch_at_login.hpp"
#include "shell/dispatcher.hpp"

namespace kestrova::shell {

// Physical pixels, as the window queries answer them.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A snapshot of one window, taken on the main thread.
struct WindowState {
  std::string title;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool enabled = true;
  bool always_on_top = false;
  std::optional<std::string> theme;  // "light" or "dark"; none when the system gives no hint
  // Index into ShellHost::monitors() of the monitor showing most of the window.
  std::optional<std::size_t> monitor;
};

// The windowing side of the shell. The GTK shell carries the calls out on its main thread; the
// test bridge implements it with fakes. Implementations must be callable from any thread.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  [[nodiscard]] virtual Status show_window(std::string_view label) = 0;
  [[nodiscard]] virtual Status hide_window(std::string_view label) = 0;
  // A window that does not exist is an error.
  [[nodiscard]] virtual Result<WindowState> window_state(std::string_view label) = 0;
  // Labels of the existing windows, in creation order.
  [[nodiscard]] virtual std::vector<std::string> window_labels() = 0;
  // Every monitor; the primary one first.
  [[nodiscard]] virtual Result<std::vector<Monitor>> monitors() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> cursor_position() = 0;
  // The page in `window` wants the event: returns the listener id (unique per host).
  [[nodiscard]] virtual Result<std::uint64_t> listen(std::string_view window,
                                                     std::string_view event) = 0;
  [[nodiscard]] virtual Status unlisten(std::string_view window, std::string_view event,
                                        std::uint64_t listener) = 0;
  // Sends the event (payload: JSON text) to every window whose page listens to it.
  [[nodiscard]] virtual Status emit(std::string_view event, std::string_view json_payload) = 0;
  // Starts a fresh copy of the program and ends this one; returns only on failure.
  [[nodiscard]] virtual Status relaunch() = 0;
};

// Listener bookkeeping the hosts share: which window's page listens to which event.
// Thread-safe.
class Listeners {
 public:
  std::uint64_t add(std::string_view window, std::string_view event);
  // Unknown ids are ignored, as a page may stop listening twice.
  void remove(std::string_view window, std::string_view event, std::uint64_t listener);
  // Drops every listener of the window (its page was reloaded or closed).
  void clear(std::string_view window);
  bool listens(std::string_view window, std::string_view event) const;
  // The windows with at least one listener for the event, in label order.
  std::vector<std::string> windows_for(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  // (window, event) -> listener ids
  std::map<std::pair<std::string, std::string>, std::vector<std::uint64_t>, std::less<>> table_;
};

// An update offered by the update endpoint.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The updater plug-in. Both calls wait for the network; they are called on the runtime's blocking
// pool, never on the main thread.
class Updater {
 public:
  virtual ~Updater() = default;
  // The newer version the endpoint offers; none when there is none newer than this one.
  [[nodiscard]] virtual Result<std::optional<UpdateInfo>> check() = 0;
  // Downloads, verifies and installs the offered update; the installed version stays intact on
  // any failure.
  [[nodiscard]] virtual Status download_and_install(const UpdateInfo& update) = 0;
};

struct ShellServices {
  ShellHost& host;
  platform::Desktop& desktop;
  platform::LaunchAtLogin& launch_at_login;
  Updater& updater;
  Runtime& runtime;
};

// Routes one shell command. Thread-safe.
class ShellCommands {
 public:
  explicit ShellCommands(ShellServices services);

  // Answers exactly once, through `reply` (the JSON text of the value, or the sentence): a command
  // not granted to `window` is refused with not_allowed_message; a granted command this shell does
  // not carry out answers not_available_message. The updater's commands answer from the runtime;
  // the others before returning.
  void handle(std::string_view name, const json::Value& args, std::string_view window, Reply reply);

  // One command on its way to its owner; defined with the routes.
  struct Context;

 private:
  // The updater's calls wait for the network: they answer from the blocking pool.
  void check_for_update(Reply& reply);
  void install_update(std::uint64_t rid, Reply& reply);
  Status close_resource(std::uint64_t rid);

  ShellServices services_;
  std::mutex updates_mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, UpdateInfo> updates_;  // resource id -> update found by "check"
};

// "Command {name} is not available in this build".
std::string not_available_message(std::string_view command);

}  // namespace kestrova::shell
