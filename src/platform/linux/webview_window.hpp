#pragma once
// One top-level GTK window holding one WebKit web view, made from a window description. The view
// reports its page's messages, load steps and close requests to the owner's handlers. It shows only
// the local pages: every other address, a new window or a drop is refused, and the refused address
// goes to the owner instead.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page_uri;
  int width = 800;  // logical pixels
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool decorated = true;
  bool transparent = false;
  bool keep_above = false;
  bool skip_taskbar = false;
};

// The name of the page's one message handler: window.webkit.messageHandlers.kestrova.
inline constexpr std::string_view message_handler_name = "kestrova";

class WebviewWindow;

// Whether a refused address is one for the user's browser or mail program: http, https, mailto.
bool is_web_address(std::string_view uri);

struct WindowHandlers {
  // A message the page in the top frame posted (its text, or the JSON of a non-text value).
  // Messages from any other frame are dropped before they get here.
  std::function<void(WebviewWindow&, std::string message)> message;
  // An address the view refused to load (anything but a local page): a link followed, a page's
  // own navigation, a frame's, or a new window. The owner may hand web addresses to the URL opener.
  std::function<void(WebviewWindow&, std::string_view uri)> refused;
  // A close request; true cancels the close (the window stays).
  std::function<bool(WebviewWindow&)> close_request;
  // A new page replaced the old one (whose listeners are gone), or finished loading.
  std::function<void(WebviewWindow&)> page_started;
  std::function<void(WebviewWindow&)> page_loaded;
};

// Main thread only. The GTK window owns the view; destroying this object destroys both.
class WebviewWindow {
 public:
  // `related` is a view whose web process this one shares; null for the first view. The view
  // takes `settings` when it is made (set later on a related view, they stop its page loading).
  WebviewWindow(const WindowSpec& spec, WebKitWebContext* context, WebKitSettings* settings,
                WebKitWebView* related, const WindowHandlers& handlers);
  ~WebviewWindow();
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  const std::string& label() const { return label_; }
  // Null once GTK destroyed the window (a close that was not cancelled).
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }
  // The address the view shows now ("" before the first load).
  std::string page_uri() const;

  void show();
  void hide();
  void unminimize();
  void focus();

  // Calls `body` as the body of an async function in the page with `arguments` (a floating or
  // owned "a{sv}" GVariant, consumed) as its named parameters. Nothing comes back.
  void call_function(const char* body, GVariant* arguments);

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  std::string label_;
  const WindowHandlers& handlers_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GObjectRef<JSCContext> script_context_;
  // Marks the messages posted through the top frame's handler; no other frame can read it.
  std::string top_frame_mark_;
};

}  // namespace kestrova::platform
