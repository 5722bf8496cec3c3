#include "platform/linux/webview_window.hpp"

#include <glib.h>

#include <memory>

#include "platform/linux/gobject_ref.hpp"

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

WebviewWindow::WebviewWindow(const WindowSpec& spec, WebKitWebContext* context,
                             WebKitWebView* related, const WindowHandlers& handlers)
    : label_(spec.label), handlers_(handlers) {
  content_ = webkit_user_content_manager_new();
  const std::string handler(message_handler_name);
  webkit_user_content_manager_register_script_message_handler(content_, handler.c_str());
  g_signal_connect(content_, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);

  // Related views share one web process; each keeps its own content manager so a message names
  // the window it came from.
  view_ = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", content_, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content_, nullptr));
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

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
  if (window.handlers_.message) window.handlers_.message(window, message_text(script_value));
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
