#pragma once
// The application shell over GTK 3 and WebKitGTK: the main loop and its ordered job queue, one web
// context (one network process) whose views share one web process, the windows by label with the
// application icon, the pages served from the asset scheme, and the calls into the pages (answers
// and events).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/gobject_ref.hpp"
#include "platform/linux/uri_scheme.hpp"
#include "platform/linux/webview_window.hpp"
#include "platform/shell.hpp"

namespace kestrova::platform {

// "Kestrova needs an X11 display ..." style failures come from open_display.
[[nodiscard]] Status open_display(int& argc, char**& argv);

class WebviewShell final : public Shell {
 public:
  struct Options {
    SchemeLookup assets;
    WindowHandlers handlers;
    // Whether the page in the window listens to the event; every page listens when empty.
    std::function<bool(std::string_view window, std::string_view event)> listens;
  };

  // On the thread that opened the display; that thread becomes the main thread.
  explicit WebviewShell(Options options);
  ~WebviewShell() override;
  WebviewShell(const WebviewShell&) = delete;
  WebviewShell& operator=(const WebviewShell&) = delete;

  // Main thread. Windows after the first share the first one's web process.
  [[nodiscard]] Status create_window(const WindowSpec& spec);
  // Main thread. Null for an unknown label or a window GTK has destroyed.
  [[nodiscard]] WebviewWindow* find_window(std::string_view label) const;
  // Labels of the windows, in creation order. Any thread.
  [[nodiscard]] std::vector<std::string> labels() const;
  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_; }
  [[nodiscard]] WebKitWebContext* context() const { return context_.get(); }

  // Runs the main loop until quit() is called.
  void run();
  // Any thread: ends run() after the job that runs now.
  void quit();

  // Main thread: answers a page's call in its window: window.__kestrova_answer(id, ok, value),
  // `json_value` being the value's JSON text.
  void answer(WebviewWindow& window, std::uint64_t id, bool ok, std::string_view json_value);
  // Main thread: window.__kestrova_event(name, payload) in that one window.
  void deliver_event(WebviewWindow& window, std::string_view event, std::string_view json_payload);

  // ---- Shell ----
  Status post_to_main(std::function<void()> job) override;
  // Reaches every window whose page listens to the event.
  Status emit_to_all(std::string_view event, std::string_view json_payload) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;

  // Any thread: carries `call` out on the main thread, in order, on the labelled window.
  Status window_call(std::string_view label, std::function<void(WebviewWindow&)> call);

 private:
  static gboolean run_next_job(gpointer self);
  // With the mutex held: the drain source ends; the next post attaches a new one.
  gboolean detach_job_source();
  [[nodiscard]] bool has_label(std::string_view label) const;

  Options options_;
  std::thread::id main_;
  GObjectRef<WebKitWebContext> context_;
  GObjectRef<WebKitSettings> settings_;                  // one for every view
  std::vector<std::unique_ptr<WebviewWindow>> windows_;  // main thread only

  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
  std::deque<std::function<void()>> jobs_;
  GSource* job_source_ = nullptr;  // attached while jobs wait
  bool stopped_ = false;
  GMainLoop* loop_ = nullptr;
};

// Text of the window-not-found error.
std::string no_window_message(std::string_view label);

}  // namespace kestrova::platform
