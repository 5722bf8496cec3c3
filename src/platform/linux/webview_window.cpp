#include "platform/linux/webview_window.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <sys/random.h>

#include <array>
#include <memory>
#include <optional>

#include "platform/linux/gobject_ref.hpp"
#include "platform/linux/uri_scheme.hpp"

namespace kestrova::platform {
namespace {

// The 4.1 API hands the value over wrapped in a result object.
JSCValue* message_value(WebKitJavascriptResult* result) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return value;
}

std::string message_text(JSCValue* value) {
  GText text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  return text ? std::string(text.get()) : std::string();
}

// 128 random bits as hex; empty when the system has no randomness to give.
std::string random_mark() {
  std::array<unsigned char, 16> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
  std::string mark;
  for (unsigned char byte : bytes) mark += fmt::format("{:02x}", byte);
  return mark;
}

// The message handler of every frame can post, and the web view does not say which frame did.
// So the top frame's handler, alone, is wrapped at document start to send [mark, message]; the
// wrapper is fixed on the handler and keeps the original call bound, so later scripts can neither
// replace it nor read the mark, and frames of other origins cannot reach it at all. The handler
// stays referenced from the window: a collected wrapper would come back without the shim.
std::string top_frame_script(std::string_view mark) {
  return fmt::format(
      R"((() => {{
  const handler = window.webkit.messageHandlers.{0};
  const post = Function.prototype.call.bind(Object.getPrototypeOf(handler).postMessage, handler);
  const mark = "{1}";
  Object.defineProperty(handler, "postMessage", {{ value: (message) => post([mark, message]) }});
  Object.defineProperty(window, Symbol(), {{ value: handler }});
}})();)",
      message_handler_name, mark);
}

void add_top_frame_script(WebKitUserContentManager* content, std::string_view mark) {
  const std::string source = top_frame_script(mark);
  const std::string local_pages = fmt::format("{}/*", asset_origin);
  const char* const allowed[] = {local_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The message inside a [mark, message] pair that carries this window's mark; none otherwise.
std::optional<std::string> marked_message(JSCValue* value, std::string_view mark) {
  if (mark.empty() || !jsc_value_is_array(value)) return std::nullopt;
  auto first = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, 0));
  if (!first || !jsc_value_is_string(first.get())) return std::nullopt;
  GText text(jsc_value_to_string(first.get()));
  if (!text || std::string_view(text.get()) != mark) return std::nullopt;
  auto message = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, 1));
  return message_text(message.get());
}

const char* requested_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

void make_transparent(GtkWindow* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

void apply_size(GtkWindow* window, WebKitWebView* view, const WindowSpec& spec) {
  gtk_window_set_resizable(window, spec.resizable);
  if (spec.resizable) {
    gtk_window_set_default_size(window, spec.width, spec.height);
  } else {
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(view), spec.width, spec.height);
  }
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_size->first;
    hints.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
}

}  // namespace

bool is_web_address(std::string_view uri) {
  GText scheme(g_uri_parse_scheme(std::string(uri).c_str()));
  if (!scheme) return false;
  const std::string_view name = scheme.get();
  return name == "http" || name == "https" || name == "mailto";
}

WebviewWindow::WebviewWindow(const WindowSpec& spec, WebKitWebContext* context,
                             WebKitSettings* settings, WebKitWebView* related,
                             const WindowHandlers& handlers)
    : label_(spec.label), handlers_(handlers), top_frame_mark_(random_mark()) {
  content_ = webkit_user_content_manager_new();
  const std::string handler(message_handler_name);
  webkit_user_content_manager_register_script_message_handler(content_, handler.c_str());
  g_signal_connect(content_, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);
  add_top_frame_script(content_, top_frame_mark_);

  // Related views share one web process; each keeps its own content manager so a message names
  // the window it came from.
  view_ = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             content_, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                             content_, "settings", settings, nullptr));
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // A link or file dropped on the view would be loaded in place of the page.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_role(window_, spec.label.c_str());
  apply_size(window_, view_, spec);
  gtk_window_set_decorated(window_, spec.decorated);
  gtk_window_set_keep_above(window_, spec.keep_above);
  gtk_window_set_skip_taskbar_hint(window_, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window_, spec.focused);
  if (spec.transparent) make_transparent(window_, view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_, spec.page_uri.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (spec.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (spec.focused) focus();
  } else {
    gtk_widget_realize(GTK_WIDGET(window_));
  }
}

WebviewWindow::~WebviewWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
}

std::string WebviewWindow::page_uri() const {
  const char* uri = view_ && window_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void WebviewWindow::show() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

void WebviewWindow::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void WebviewWindow::unminimize() {
  if (window_) gtk_window_deiconify(window_);
}

void WebviewWindow::focus() {
  if (window_) gtk_window_present_with_time(window_, gtk_get_current_event_time());
}

void WebviewWindow::call_function(const char* body, GVariant* arguments) {
  if (!window_) {
    g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  webkit_web_view_call_async_javascript_function(view_, body, -1, arguments, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void WebviewWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* value,
                               gpointer self) {
  auto& window = *static_cast<WebviewWindow*>(self);
  JSCValue* script_value = message_value(value);
  // The values come from a script engine the view makes on demand and tears down again when
  // no value has referred to it for a while; holding its context keeps one engine for all calls.
  JSCContext* context = jsc_value_get_context(script_value);
  if (context != window.script_context_.get())
    window.script_context_ = GObjectRef<JSCContext>::share(context);
  auto message = marked_message(script_value, window.top_frame_mark_);
  if (message && window.handlers_.message) window.handlers_.message(window, std::move(*message));
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own choice
  auto& window = *static_cast<WebviewWindow*>(self);
  const char* uri = requested_uri(decision);
  if (uri && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_asset_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (uri && window.handlers_.refused) window.handlers_.refused(window, uri);
  return TRUE;
}

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebviewWindow*>(self);
  return window.handlers_.close_request && window.handlers_.close_request(window) ? TRUE : FALSE;
}

void WebviewWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<WebviewWindow*>(self);
  window.window_ = nullptr;
  window.view_ = nullptr;
}

void WebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<WebviewWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED && window.handlers_.page_started)
    window.handlers_.page_started(window);
  if (event == WEBKIT_LOAD_FINISHED && window.handlers_.page_loaded)
    window.handlers_.page_loaded(window);
}

}  // namespace kestrova::platform
