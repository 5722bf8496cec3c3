#include "platform/linux/webview_shell.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/gtk_panel.hpp"

// The window icons' resource bundle, generated from icons/ at build time.
extern "C" GResource* kestrova_window_icons_get_resource(void);

namespace kestrova::platform {
namespace {

// The application icon in each compiled-in size, from which the window manager and the task
// switcher pick; every window gets it.
void set_default_window_icons() {
  GList* icons = nullptr;
  for (const char* size : {"32", "128", "256"}) {
    const std::string path = fmt::format("/app/kestrova/icons/{}.png", size);
    auto stream = GObjectRef<GInputStream>::adopt(g_resource_open_stream(
        kestrova_window_icons_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!stream) continue;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr))
      icons = g_list_append(icons, icon);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// The pages define these two functions (the bindings module); the values travel as JSON text so
// nothing the shell sends is ever parsed as script.
// Only text and numbers pass as parameters, so the id and the outcome travel as one JSON array.
constexpr const char* answer_body =
    "const [id, ok] = JSON.parse(call); window.__kestrova_answer(id, ok, JSON.parse(value));";
constexpr const char* event_body = "window.__kestrova_event(name, JSON.parse(payload));";

GVariant* named_arguments(std::initializer_list<std::pair<const char*, GVariant*>> members) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : members) g_variant_builder_add(&builder, "{sv}", name, value);
  return g_variant_builder_end(&builder);
}

GVariant* text_variant(std::string_view text) {
  return g_variant_new_take_string(g_strndup(text.data(), text.size()));
}

}  // namespace

std::string no_window_message(std::string_view label) {
  return fmt::format("no window is labelled \"{}\"", label);
}

Status open_display(int& argc, char**& argv) {
  // GTK's X11 backend (through Xwayland on a Wayland session): X11 window managers and GNOME's
  // compositor keep its panel window out of the focus. wlroots compositors focus it, so where the
  // compositor has the layer shell the program runs on the Wayland backend, the only one that can
  // make the panel a layer surface: all windows on it, for one display serves the views' shared
  // web process. X11 stays the fallback should the Wayland display not open.
  gdk_set_allowed_backends(compositor_offers_layer_shell() ? "wayland,x11" : "x11");
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    return fail(
        "Kestrova needs an X11 desktop session, and the display {} cannot be opened",
        display && *display ? fmt::format("\"{}\"", display) : std::string("(DISPLAY is not set)"));
  }
  return {};
}

WebviewShell::WebviewShell(Options options)
    : options_(std::move(options)), main_(std::this_thread::get_id()) {
  context_ = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
  // The pages come from memory: no cache of visited pages is worth its memory.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context_.get(), options_.assets);
  // The pages are static forms with small transitions: painted without accelerated compositing,
  // the web process keeps no compositing layers and, without a GPU, no software rasteriser
  // threads repainting a fading scroll bar.
  settings_ = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  set_default_window_icons();
  loop_ = g_main_loop_new(nullptr, FALSE);
}

WebviewShell::~WebviewShell() {
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
    jobs_.clear();
    if (job_source_) {
      g_source_destroy(job_source_);
      g_source_unref(std::exchange(job_source_, nullptr));
    }
  }
  windows_.clear();
  g_main_loop_unref(loop_);
}

Status WebviewShell::create_window(const WindowSpec& spec) {
  if (has_label(spec.label)) return fail("a window labelled \"{}\" exists already", spec.label);
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
  windows_.push_back(std::make_unique<WebviewWindow>(spec, context_.get(), settings_.get(), related,
                                                     options_.handlers));
  std::lock_guard guard(mutex_);
  labels_.push_back(spec.label);
  return {};
}

WebviewWindow* WebviewShell::find_window(std::string_view label) const {
  for (const auto& window : windows_)
    if (window->label() == label) return window->alive() ? window.get() : nullptr;
  return nullptr;
}

std::vector<std::string> WebviewShell::labels() const {
  std::lock_guard guard(mutex_);
  return labels_;
}

bool WebviewShell::has_label(std::string_view label) const {
  std::lock_guard guard(mutex_);
  return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

void WebviewShell::run() {
  g_main_loop_run(loop_);
}

void WebviewShell::quit() {
  g_main_loop_quit(loop_);
}

Status WebviewShell::post_to_main(std::function<void()> job) {
  std::lock_guard guard(mutex_);
  if (stopped_) return fail("the main loop has ended");
  jobs_.push_back(std::move(job));
  // One source drains the queue one job per dispatch, so jobs keep their order whichever thread
  // posts them, and a job posted from the main thread waits its turn instead of running inline.
  if (!job_source_) {
    job_source_ = g_idle_source_new();
    g_source_set_priority(job_source_, posted_work_priority);
    g_source_set_callback(job_source_, run_next_job, this, nullptr);
    g_source_attach(job_source_, g_main_context_default());
  }
  return {};
}

gboolean WebviewShell::run_next_job(gpointer self) {
  auto& shell = *static_cast<WebviewShell*>(self);
  std::function<void()> job;
  {
    std::lock_guard guard(shell.mutex_);
    if (shell.jobs_.empty()) return shell.detach_job_source();
    job = std::move(shell.jobs_.front());
    shell.jobs_.pop_front();
  }
  job();
  std::lock_guard guard(shell.mutex_);
  if (!shell.jobs_.empty()) return G_SOURCE_CONTINUE;
  return shell.detach_job_source();
}

gboolean WebviewShell::detach_job_source() {
  g_source_unref(std::exchange(job_source_, nullptr));
  return G_SOURCE_REMOVE;
}

Status WebviewShell::window_call(std::string_view label, std::function<void(WebviewWindow&)> call) {
  if (!has_label(label)) return fail(no_window_message(label));
  return post_to_main([this, label = std::string(label), call = std::move(call)] {
    if (WebviewWindow* window = find_window(label)) call(*window);
  });
}

Status WebviewShell::show_window(std::string_view label) {
  return window_call(label, [](WebviewWindow& window) { window.show(); });
}

Status WebviewShell::hide_window(std::string_view label) {
  return window_call(label, [](WebviewWindow& window) { window.hide(); });
}

Status WebviewShell::emit_to_all(std::string_view event, std::string_view json_payload) {
  return post_to_main([this, event = std::string(event), payload = std::string(json_payload)] {
    for (const auto& window : windows_) {
      if (!window->alive()) continue;
      if (options_.listens && !options_.listens(window->label(), event)) continue;
      deliver_event(*window, event, payload);
    }
  });
}

void WebviewShell::answer(WebviewWindow& window, std::uint64_t id, bool ok,
                          std::string_view json_value) {
  window.call_function(answer_body,
                       named_arguments({{"call", text_variant(fmt::format("[{},{}]", id, ok))},
                                        {"value", text_variant(json_value)}}));
}

void WebviewShell::deliver_event(WebviewWindow& window, std::string_view event,
                                 std::string_view json_payload) {
  window.call_function(event_body, named_arguments({{"name", text_variant(event)},
                                                    {"payload", text_variant(json_payload)}}));
}

}  // namespace kestrova::platform
