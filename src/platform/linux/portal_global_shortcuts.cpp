#include "platform/linux/portal_global_shortcuts.hpp"

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/chord_keysyms.hpp"
#include "platform/linux/shortcut_bus_thread.hpp"
#include "platform/linux/wayland/portal_request.hpp"
#include "platform/linux/wayland/session_bus.hpp"

namespace kestrova::platform {
namespace {

using session_bus::Variant;

constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr portal::Method create_session{shortcuts_interface, "CreateSession",
                                        "The desktop portal's global shortcuts are not available"};
constexpr portal::Method bind_shortcuts{shortcuts_interface, "BindShortcuts",
                                        "The desktop portal did not take the dictation shortcut"};

// Kept from run to run, so the desktop knows the session again.
constexpr const char* session_token = "kestrova";
constexpr const char* shortcut_id = "dictation";
constexpr const char* shortcut_description = "Hold to dictate";

// The portal version that lets the user change a bound shortcut (ConfigureShortcuts).
constexpr std::uint32_t configure_version = 2;
constexpr int call_timeout_ms = 25000;

// The session is made without asking anyone.
constexpr portal::AnswerWait portal_answer{std::chrono::seconds(30),
                                           "The desktop portal did not answer in time."};
// The desktop may ask the user in a dialog of its own before it binds.
constexpr portal::AnswerWait users_answer{
    std::chrono::minutes(2),
    "The desktop's dialog for the dictation shortcut was not answered within 2 minutes. To use "
    "the shortcut, start Kestrova again and allow it in that dialog."};

std::unexpected<std::string> refused(const Chord& chord) {
  return fail(
      "The desktop refused the dictation shortcut {}. To use it, start Kestrova again and allow "
      "the shortcut in the dialog the desktop shows.",
      chord_spec(chord));
}

std::unexpected<std::string> closed_unanswered() {
  return fail(
      "The desktop closed its dialog for the dictation shortcut before it was answered. To use "
      "the shortcut, start Kestrova again and allow it in that dialog.");
}

std::unexpected<std::string> never_bound(const Chord& chord) {
  return fail(
      "The desktop bound no key to the dictation shortcut {} (another program may hold it). "
      "Give Kestrova's dictation shortcut a free key in the desktop's keyboard shortcut settings.",
      chord_spec(chord));
}

// The label of a trigger the desktop describes: the spec form when it reads as a chord, else the
// desktop's own words.
std::string label_of_trigger(const std::string& description) {
  if (auto chord = chord_of_trigger_text(description)) return chord_spec(*chord);
  return description;
}

// The desktop's description of our shortcut's trigger in a list of shortcuts (a(sa{sv})); empty
// when the list holds it without a trigger, none when it does not hold it.
std::optional<std::string> our_trigger(GVariant* shortcuts) {
  if (shortcuts == nullptr || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
    return std::nullopt;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    Variant owned(properties);
    if (g_str_equal(id, shortcut_id)) return portal::text_in(properties, "trigger_description");
  }
  return std::nullopt;
}

// The portal's version of the interface; none where no backend of the desktop's implements it
// (the portal then has no such interface).
std::optional<std::uint32_t> interface_version(GDBusConnection* connection) {
  Variant reply(g_dbus_connection_call_sync(
      connection, portal::service, portal::object_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr));
  if (!reply) return std::nullopt;
  Variant boxed(g_variant_get_child_value(reply.get(), 0));
  Variant value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

class PortalGlobalShortcuts final : public HotkeyRoute {
 public:
  PortalGlobalShortcuts(std::unique_ptr<ShortcutBusThread> thread, HotkeyEdgeCallback on_edge)
      : thread_(std::move(thread)), on_edge_(std::move(on_edge)) {}

  ~PortalGlobalShortcuts() override {
    thread_->run([this] {
      for (const guint subscription : subscriptions_)
        g_dbus_connection_signal_unsubscribe(thread_->connection(), subscription);
      if (requests_ && !session_.empty()) requests_->close(session_, portal::session_interface);
      requests_.reset();
      return true;
    });
  }
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // On the route's thread: one session, and the chord as the trigger we would like.
  Status bind(const Chord& chord) {
    KESTROVA_TRY(trigger, xdg_trigger_of(chord));
    requests_.emplace(thread_->connection(), thread_->context());
    subscribe("Activated", &PortalGlobalShortcuts::on_activated);
    subscribe("Deactivated", &PortalGlobalShortcuts::on_deactivated);
    subscribe("ShortcutsChanged", &PortalGlobalShortcuts::on_changed);
    KESTROVA_TRY_STATUS(open_session());
    KESTROVA_TRY(answer, bind_trigger(trigger));
    if (answer.code == portal::response_cancelled) return refused(chord);
    if (answer.code != portal::response_success) return closed_unanswered();
    Variant shortcuts(g_variant_lookup_value(answer.results.get(), "shortcuts", nullptr));
    const auto bound = our_trigger(shortcuts.get());
    // A reply that names no trigger bound nothing, whatever was asked for.
    if (!bound || bound->empty()) return never_bound(chord);
    const std::lock_guard lock(mutex_);
    label_ = label_of_trigger(*bound);
    return {};
  }

  [[nodiscard]] std::string label() const override {
    const std::lock_guard lock(mutex_);
    return label_;
  }

  Result<std::string> rebind(const Chord&) override {
    return thread_->run([&]() -> Result<std::string> {
      // A session binds once; where the portal can, the desktop's own dialog changes it, and the
      // label follows the change it then announces.
      if (interface_version(thread_->connection()).value_or(0) < configure_version) {
        return fail(
            "This desktop binds Kestrova's dictation shortcut itself: change it in the desktop's "
            "keyboard shortcut settings, under Kestrova.");
      }
      GErrorSlot error;
      Variant reply(g_dbus_connection_call_sync(
          thread_->connection(), portal::service, portal::object_path, shortcuts_interface,
          "ConfigureShortcuts",
          g_variant_new("(os@a{sv})", session_.c_str(), "", portal::Options().end()), nullptr,
          G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, error.out()));
      if (!reply) {
        return fail("The desktop did not open its dialog for the dictation shortcut: {}",
                    session_bus::error_text(error));
      }
      return label();
    });
  }

 private:
  Status open_session() {
    portal::Options options;
    options.add("session_handle_token", g_variant_new_string(session_token));
    KESTROVA_TRY(answer,
                 requests_->send(create_session, portal_answer, g_variant_new("()"), options));
    if (answer.code != portal::response_success)
      return fail("The desktop portal made no global shortcuts session.");
    session_ = portal::text_in(answer.results.get(), "session_handle");
    if (session_.empty()) return fail("The desktop portal made no global shortcuts session.");
    return {};
  }

  Result<portal::Answer> bind_trigger(const std::string& trigger) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(shortcut_description));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", shortcut_id, g_variant_builder_end(&properties));
    portal::Options options;
    return requests_->send(
        bind_shortcuts, users_answer,
        g_variant_new("(o@a(sa{sv})s)", session_.c_str(), g_variant_builder_end(&shortcuts), ""),
        options);
  }

  void subscribe(const char* signal, GDBusSignalCallback callback) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        thread_->connection(), portal::service, shortcuts_interface, signal, portal::object_path,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr));
  }

  // Some portals send every client's shortcut signals to every client: only our session's count.
  bool ours(GVariant* parameters) const {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return false;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    return !session_.empty() && session_ == session && g_str_equal(id, shortcut_id);
  }

  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalGlobalShortcuts*>(data);
    if (self->ours(parameters)) self->on_edge_(true);
  }
  static void on_deactivated(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalGlobalShortcuts*>(data);
    if (self->ours(parameters)) self->on_edge_(false);
  }

  // The user changed the shortcut in the desktop's settings or dialog.
  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalGlobalShortcuts*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* session = nullptr;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    Variant owned(shortcuts);
    if (self->session_ != session) return;
    const auto bound = our_trigger(shortcuts);
    if (!bound || bound->empty()) return;
    const std::lock_guard lock(self->mutex_);
    self->label_ = label_of_trigger(*bound);
  }

  std::unique_ptr<ShortcutBusThread> thread_;
  HotkeyEdgeCallback on_edge_;
  // Touched on the route's thread only.
  std::optional<portal::Requests> requests_;
  std::vector<guint> subscriptions_;
  std::string session_;
  // What the desktop bound, read by label() on any thread.
  mutable std::mutex mutex_;
  std::string label_;
};

}  // namespace

bool portal_global_shortcuts_offered() {
  auto connection = session_bus::connect();
  if (!connection) return false;
  const bool offered = interface_version(connection->get()).has_value();
  (void)g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  return offered;
}

Result<std::unique_ptr<HotkeyRoute>> start_portal_global_shortcuts(const Chord& chord,
                                                                   HotkeyEdgeCallback on_edge) {
  KESTROVA_TRY(thread, ShortcutBusThread::start("kestrova-portal"));
  auto* on_thread = thread.get();
  auto route = std::make_unique<PortalGlobalShortcuts>(std::move(thread), std::move(on_edge));
  KESTROVA_TRY_STATUS(on_thread->run([&] { return route->bind(chord); }));
  return std::unique_ptr<HotkeyRoute>(std::move(route));
}

}  // namespace kestrova::platform
