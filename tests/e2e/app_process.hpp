#pragma once
// The application run as a separate process in a home of its own: its standard streams read line
// by line while the test's main loop runs, its exit status, its windows as the X server sees them,
// and the close request a window manager sends.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // Xlib's macro would hide the project's Status type
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/desktop_session.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"

namespace kestrova::e2e {

using desktop_test::pump_until;

// A home, runtime and configuration folders of their own; the X server, the session bus and the
// sound server are the ones the test script started.
class Sandbox {
 public:
  Sandbox() {
    for (const char* folder : {"home", "run", "config", "data", "cache"})
      std::filesystem::create_directories(root_.path() / folder);
    chmod((root_.path() / "run").c_str(), 0700);
  }
  // The environment of a process started in the sandbox; `without` names variables to drop.
  std::vector<std::string> environment(const std::vector<std::string>& without = {},
                                       const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The sound server's socket lives in the script's runtime folder.
    if (values.contains("XDG_RUNTIME_DIR") && !values.contains("PULSE_SERVER"))
      values["PULSE_SERVER"] = "unix:" + values["XDG_RUNTIME_DIR"] + "/pulse/native";
    values["HOME"] = (root_.path() / "home").string();
    values["XDG_RUNTIME_DIR"] = (root_.path() / "run").string();
    values["XDG_CONFIG_HOME"] = (root_.path() / "config").string();
    values["XDG_DATA_HOME"] = (root_.path() / "data").string();
    values["XDG_CACHE_HOME"] = (root_.path() / "cache").string();
    for (const auto& [name, value] : extra) values[name] = value;
    for (const auto& name : without) values.erase(name);
    std::vector<std::string> list;
    for (const auto& [name, value] : values) list.push_back(name + "=" + value);
    return list;
  }
  const std::filesystem::path& root() const { return root_.path(); }

  // Makes a handler program the default for http, https and mailto addresses in the sandbox; it
  // writes each address it is given as a line of the returned file. Before the program starts.
  std::filesystem::path log_opened_web_addresses() const {
    const auto log = root_.path() / "opened-addresses";
    const auto handler = root_.path() / "open-address";
    test_support::write_bytes(handler,
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    std::filesystem::permissions(handler, std::filesystem::perms(0755));
    test_support::write_bytes(
        root_.path() / "data" / "applications" / "kestrova-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
            "x-scheme-handler/mailto;\n");
    test_support::write_bytes(root_.path() / "config" / "mimeapps.list",
                              "[Default Applications]\n"
                              "x-scheme-handler/http=kestrova-test-browser.desktop\n"
                              "x-scheme-handler/https=kestrova-test-browser.desktop\n"
                              "x-scheme-handler/mailto=kestrova-test-browser.desktop\n");
    return log;
  }

 private:
  test_support::TempFolder root_{"kestrova-e2e"};
};

class AppProcess {
 public:
  AppProcess(std::vector<std::string> argv, std::vector<std::string> environment)
      : argv_(std::move(argv)), environment_(std::move(environment)) {
    std::vector<char*> args, envp;
    for (auto& arg : argv_) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& entry : environment_) envp.push_back(entry.data());
    envp.push_back(nullptr);
    gint out_fd = -1, err_fd = -1;
    started_ =
        g_spawn_async_with_pipes(nullptr, args.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD,
                                 nullptr, nullptr, &pid_, &in_fd_, &out_fd, &err_fd, nullptr);
    if (!started_) return;
    watch(out_fd, out_);
    watch(err_fd, err_);
    g_child_watch_add(
        pid_,
        [](GPid, gint status, gpointer data) { static_cast<AppProcess*>(data)->status_ = status; },
        this);
  }
  ~AppProcess() {
    if (!started_) return;
    if (!status_) {
      kill(pid_, SIGKILL);
      pump_until([&] { return status_.has_value(); });
    }
    for (auto& stream : streams_) {
      if (stream->watch) g_source_remove(stream->watch);
      g_io_channel_unref(stream->channel);
    }
    close(in_fd_);
    g_spawn_close_pid(pid_);
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] GPid pid() const { return pid_; }
  [[nodiscard]] bool running() const { return started_ && !status_; }

  // The first output line that starts with one of the prefixes, once it came; none at the
  // deadline.
  std::optional<std::string> wait_for_line(std::initializer_list<std::string_view> prefixes) {
    std::optional<std::string> found;
    pump_until([&] {
      for (const auto& line : out_.lines)
        for (auto prefix : prefixes)
          if (!found && line.starts_with(prefix)) found = line;
      return found.has_value() || !running();
    });
    return found;
  }
  std::optional<std::string> wait_for_line(std::string_view prefix) {
    return wait_for_line({prefix});
  }
  // Output lines so far and lines on standard error.
  [[nodiscard]] const std::vector<std::string>& lines() const { return out_.lines; }
  [[nodiscard]] const std::vector<std::string>& error_lines() const { return err_.lines; }
  void forget_lines() { out_.lines.clear(); }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(in_fd_, text.data(), text.size());
  }
  // The exit status once the process ended by itself; none at the deadline or after a signal.
  std::optional<int> wait_for_exit() {
    pump_until([&] { return status_.has_value(); });
    // Its last lines may still be in the pipes.
    pump_until([&] { return out_.closed && err_.closed; }, std::chrono::seconds(5));
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  struct Stream {
    std::vector<std::string> lines;
    std::string partial;
    bool closed = false;
    GIOChannel* channel = nullptr;
    guint watch = 0;
  };

  void watch(gint fd, Stream& stream) {
    stream.channel = g_io_channel_unix_new(fd);
    g_io_channel_set_close_on_unref(stream.channel, TRUE);
    g_io_channel_set_encoding(stream.channel, nullptr, nullptr);
    // A read takes what is there instead of waiting for a full buffer.
    g_io_channel_set_flags(stream.channel, G_IO_FLAG_NONBLOCK, nullptr);
    stream.watch = g_io_add_watch(stream.channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
                                  on_output, &stream);
    streams_.push_back(&stream);
  }
  static gboolean on_output(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& stream = *static_cast<Stream*>(data);
    char buffer[4096];
    gsize got = 0;
    const auto status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr);
    stream.partial.append(buffer, got);
    for (auto end = stream.partial.find('\n'); end != std::string::npos;
         end = stream.partial.find('\n')) {
      stream.lines.push_back(stream.partial.substr(0, end));
      stream.partial.erase(0, end + 1);
    }
    if (status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (!stream.partial.empty()) stream.lines.push_back(std::exchange(stream.partial, {}));
    stream.closed = true;
    stream.watch = 0;
    return G_SOURCE_REMOVE;
  }

  std::vector<std::string> argv_, environment_;
  bool started_ = false;
  GPid pid_ = 0;
  gint in_fd_ = -1;
  Stream out_, err_;
  std::vector<Stream*> streams_;
  std::optional<int> status_;
};

// One image of a window's _NET_WM_ICON: its size and its pixels as ARGB words, row by row.
struct XIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// A window as the X server sees it.
struct XWindowFacts {
  bool mapped = false;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  std::optional<bool> decorated;    // from the Motif hints, when set
  std::vector<std::string> states;  // _NET_WM_STATE atoms
};

// The X side of the tests, on a connection of its own.
class XSide {
 public:
  XSide() : display_(XOpenDisplay(nullptr)) {
    // Other programs' windows come and go while they are looked at: such errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XSide() {
    if (display_) XCloseDisplay(display_);
  }
  XSide(const XSide&) = delete;
  XSide& operator=(const XSide&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  // The top-level window of the process with exactly this title; none when there is none.
  std::optional<Window> find_window(GPid pid, const std::string& title) {
    std::optional<Window> found;
    visit(DefaultRootWindow(display_), [&](Window window) {
      if (!found && window_pid(window) == pid && window_title(window) == title) found = window;
    });
    return found;
  }
  XWindowFacts facts(Window window) {
    XWindowFacts facts;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return facts;
    facts.mapped = attributes.map_state == IsViewable;
    facts.width = attributes.width;
    facts.height = attributes.height;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied) && (hints.flags & PMinSize))
      facts.min_size = std::pair{hints.min_width, hints.min_height};
    const auto motif = cardinals(window, "_MOTIF_WM_HINTS");
    // flags, functions, decorations, ...: bit 1 of the flags says the decorations are given.
    if (motif.size() >= 3 && (motif[0] & 2)) facts.decorated = motif[2] != 0;
    for (Atom state : atoms(window, "_NET_WM_STATE")) {
      char* name = XGetAtomName(display_, state);
      facts.states.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
    return facts;
  }
  // The images of the window's icon property, in the order they are given.
  std::vector<XIcon> icons(Window window) {
    std::vector<XIcon> found;
    auto words = property(window, "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
    for (std::size_t at = 0; at + 2 <= words.size();) {
      XIcon icon{static_cast<int>(words[at]), static_cast<int>(words[at + 1]), {}};
      const auto count = words[at] * words[at + 1];
      at += 2;
      if (count > words.size() - at) break;
      for (std::size_t i = 0; i < count; ++i)
        icon.argb.push_back(static_cast<std::uint32_t>(words[at + i]));
      at += count;
      found.push_back(std::move(icon));
    }
    return found;
  }
  // From now on, hears of every top-level window mapped on the screen, by any program.
  void watch_mapping() {
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  // The top-level windows mapped since watch_mapping(), up to what the server has done by now.
  const std::set<Window>& mapped_since_watching() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == MapNotify) mapped_.insert(event.xmap.window);
    }
    return mapped_;
  }
  // What a window manager sends when the user presses the close button.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  template <class Visit>
  void visit(Window parent, const Visit& each) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      each(children[i]);
      visit(children[i], each);
    }
    if (children) XFree(children);
  }
  // Up to `longest` 32-bit items of the property.
  std::vector<unsigned long> property(Window window, const char* name, Atom type,
                                      long longest = 64) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, longest, False,
                           type, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  }
  std::vector<unsigned long> cardinals(Window window, const char* name) {
    return property(window, name, AnyPropertyType);
  }
  std::vector<Atom> atoms(Window window, const char* name) {
    auto values = property(window, name, XA_ATOM);
    return {values.begin(), values.end()};
  }
  long window_pid(Window window) {
    auto values = property(window, "_NET_WM_PID", XA_CARDINAL);
    return values.empty() ? -1 : static_cast<long>(values.front());
  }
  std::string window_title(Window window) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display_, "UTF8_STRING", False), &actual, &format,
                           &count, &after, &data) == Success &&
        data)
      title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return title;
  }

  Display* display_;
  std::set<Window> mapped_;
};

// Runs a script in a page of the test build and gives the JSON it returned.
inline std::optional<std::string> evaluate(AppProcess& app, const std::string& label,
                                           const std::string& script) {
  app.forget_lines();
  app.send("eval " + label + " " + fixture::escaped(script.c_str()));
  // "result <JSON>", or "error <message>", which is given as the (non-JSON) text "error: ...".
  auto line = app.wait_for_line({"result ", "error "});
  if (!line) return std::nullopt;
  const bool failed = line->starts_with("error ");
  return (failed ? "error: " : "") + fixture::unescaped(line->c_str() + (failed ? 6 : 7));
}

// A call through the page's own message handler, answered as the page's bindings are answered.
inline std::string page_call(const std::string& command, const std::string& args_json) {
  return "const id = 900001, cmd = " + std::string("\"") + command + "\", args = " + args_json +
         ";\n"
         "return await new Promise((resolve) => {\n"
         "  const previous = window.__kestrova_answer;\n"
         "  window.__kestrova_answer = (answered, ok, value) => {\n"
         "    if (answered !== id) return previous(answered, ok, value);\n"
         "    window.__kestrova_answer = previous;\n"
         "    resolve({ok, value});\n"
         "  };\n"
         "  window.webkit.messageHandlers.kestrova.postMessage(JSON.stringify({id, cmd, args}));\n"
         "});";
}

// The settings page is loaded from the embedded files and has shown the version it asked the
// shell for, so its own start-up calls are behind it.
inline bool settings_page_started(AppProcess& app) {
  if (!app.wait_for_line("loaded main kestrova://app/index.html") || !app.wait_for_line("ready"))
    return false;
  std::optional<std::string> shown;
  return test_support::wait_until([&] {
    shown = evaluate(app, "main", "return document.getElementById('app-version').textContent;");
    return shown && shown->find("0.4.7") != std::string::npos;
  });
}

// Where screenshots go: $KESTROVA_ARTEFACTS, else the build's artefacts folder.
inline std::filesystem::path artefacts_folder() {
  const char* chosen = std::getenv("KESTROVA_ARTEFACTS");
  std::filesystem::path folder = chosen && *chosen ? chosen : KESTROVA_ARTEFACTS_DEFAULT;
  std::filesystem::create_directories(folder);
  return folder;
}

// Saves the whole screen as a PNG; false when the tools failed.
inline bool save_screenshot(const std::string& name) {
  const auto target = artefacts_folder() / name;
  return desktop_test::run_program(
             {"sh", "-c", "xwd -root -silent | convert xwd:- \"$0\"", target.string()})
      .has_value();
}

}  // namespace kestrova::e2e
