#include "platform/linux/kde_global_shortcuts.hpp"

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/chord_keysyms.hpp"
#include "platform/linux/shortcut_bus_thread.hpp"
#include "platform/linux/wayland/session_bus.hpp"

namespace kestrova::platform {
namespace {

using session_bus::Variant;

constexpr const char* service = "org.kde.kglobalaccel";
constexpr const char* service_path = "/kglobalaccel";
constexpr const char* service_interface = "org.kde.KGlobalAccel";
constexpr const char* component_interface = "org.kde.kglobalaccel.Component";

// Our component and its one action, with the names KDE's shortcut settings show.
constexpr const char* component_name = "kestrova";
constexpr const char* action_name = "dictation";
constexpr const char* component_title = "Kestrova";
constexpr const char* action_title = "Hold to dictate";

// Set the keys now, and do not replace them with what the service remembers from an earlier run.
constexpr std::uint32_t set_present_no_autoloading = 2 | 4;

constexpr int call_timeout_ms = 25000;

GVariant* action_id() {
  const gchar* parts[] = {component_name, action_name, component_title, action_title};
  return g_variant_new_strv(parts, 4);
}

Result<Variant> call_service(GDBusConnection* connection, const char* method, GVariant* parameters,
                             const GVariantType* reply_type) {
  auto reply = session_bus::call(connection, {service, service_path, service_interface, method},
                                 parameters, reply_type, call_timeout_ms);
  if (!reply) return fail("KDE's global shortcut service did not answer: {}", reply.error());
  return reply;
}

// Sets the action's key; false when the service kept it from us (another component holds it).
Result<bool> set_key(GDBusConnection* connection, int qt_key) {
  const gint32 keys[] = {qt_key};
  KESTROVA_TRY(reply, call_service(connection, "setShortcut",
                                   g_variant_new("(@as@aiu)", action_id(),
                                                 g_variant_new_fixed_array(G_VARIANT_TYPE_INT32,
                                                                           keys, 1, sizeof(gint32)),
                                                 set_present_no_autoloading),
                                   G_VARIANT_TYPE("(ai)")));
  Variant set(g_variant_get_child_value(reply.get(), 0));
  gsize count = 0;
  const auto* answered =
      static_cast<const gint32*>(g_variant_get_fixed_array(set.get(), &count, sizeof(gint32)));
  return count > 0 && answered[0] == qt_key;
}

std::unexpected<std::string> taken(const Chord& chord) {
  return fail(
      "{} is already a KDE global shortcut of another program. Choose another dictation "
      "shortcut, or free {} in KDE's System Settings under Shortcuts.",
      chord_spec(chord), chord_spec(chord));
}

class KdeGlobalShortcuts final : public HotkeyRoute {
 public:
  KdeGlobalShortcuts(std::unique_ptr<ShortcutBusThread> thread, HotkeyEdgeCallback on_edge)
      : thread_(std::move(thread)), on_edge_(std::move(on_edge)) {}

  ~KdeGlobalShortcuts() override {
    thread_->run([this] {
      auto* connection = thread_->connection();
      for (const guint subscription : subscriptions_)
        g_dbus_connection_signal_unsubscribe(connection, subscription);
      // The key stays ours in KDE's settings, but reaches the other programs while we are gone.
      if (registered_)
        (void)call_service(connection, "setInactive", g_variant_new("(@as)", action_id()), nullptr);
      return true;
    });
  }
  KdeGlobalShortcuts(const KdeGlobalShortcuts&) = delete;
  KdeGlobalShortcuts& operator=(const KdeGlobalShortcuts&) = delete;

  // On the route's thread.
  Status register_chord(const Chord& chord) {
    auto* connection = thread_->connection();
    KESTROVA_TRY(qt_key, qt_key_code_of(chord));
    KESTROVA_TRY_STATUS(
        call_service(connection, "doRegister", g_variant_new("(@as)", action_id()), nullptr));
    registered_ = true;
    KESTROVA_TRY(component,
                 call_service(connection, "getComponent", g_variant_new("(s)", component_name),
                              G_VARIANT_TYPE("(o)")));
    const gchar* path = nullptr;
    g_variant_get(component.get(), "(&o)", &path);
    subscribe(path, component_interface, "globalShortcutPressed", &KdeGlobalShortcuts::on_pressed);
    subscribe(path, component_interface, "globalShortcutReleased",
              &KdeGlobalShortcuts::on_released);
    // Key sequences of four keys each; the older signal gave single keys.
    subscribe(service_path, service_interface, "yourShortcutsChanged",
              &KdeGlobalShortcuts::on_changed);
    subscribe(service_path, service_interface, "yourShortcutGotChanged",
              &KdeGlobalShortcuts::on_changed);
    KESTROVA_TRY(set, set_key(connection, qt_key));
    if (!set) return taken(chord);
    keep(chord, qt_key);
    return {};
  }

  [[nodiscard]] std::string label() const override {
    const std::lock_guard lock(mutex_);
    return chord_spec(chord_);
  }

  Result<std::string> rebind(const Chord& chord) override {
    return thread_->run([&]() -> Result<std::string> {
      KESTROVA_TRY(qt_key, qt_key_code_of(chord));
      auto* connection = thread_->connection();
      KESTROVA_TRY(set, set_key(connection, qt_key));
      if (!set) {
        // The refused call left the action without a key: the chord in force goes back.
        (void)set_key(connection, qt_key_);
        return taken(chord);
      }
      keep(chord, qt_key);
      return chord_spec(chord);
    });
  }

 private:
  void keep(const Chord& chord, int qt_key) {
    qt_key_ = qt_key;
    const std::lock_guard lock(mutex_);
    chord_ = chord;
  }

  void subscribe(const char* path, const char* interface, const char* signal,
                 GDBusSignalCallback callback) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        thread_->connection(), service, interface, signal, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        callback, this, nullptr));
  }

  static bool ours(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return false;
    const gchar* component = nullptr;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(&s&sx)", &component, &action, nullptr);
    return g_str_equal(component, component_name) && g_str_equal(action, action_name);
  }

  // Every press is passed on, key repeat included; the receiver keeps one per hold.
  static void on_pressed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
    if (ours(parameters)) static_cast<KdeGlobalShortcuts*>(self)->on_edge_(true);
  }
  static void on_released(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) {
    if (ours(parameters)) static_cast<KdeGlobalShortcuts*>(self)->on_edge_(false);
  }

  // The first key of the keys announced (ai), or of the first key sequence (a(ai)); 0 for none.
  static gint32 first_key(GVariant* keys) {
    if (g_variant_n_children(keys) == 0) return 0;
    Variant first(g_variant_get_child_value(keys, 0));
    if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_INT32))
      return g_variant_get_int32(first.get());
    if (!g_variant_is_of_type(first.get(), G_VARIANT_TYPE("(ai)"))) return 0;
    Variant sequence(g_variant_get_child_value(first.get(), 0));
    if (g_variant_n_children(sequence.get()) == 0) return 0;
    Variant key(g_variant_get_child_value(sequence.get(), 0));
    return g_variant_get_int32(key.get());
  }

  // The user gave our action another key in KDE's settings: the label follows.
  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asai)")) &&
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asa(ai))"))) {
      return;
    }
    Variant action(g_variant_get_child_value(parameters, 0));
    Variant keys(g_variant_get_child_value(parameters, 1));
    gsize parts = 0;
    const gchar** names = g_variant_get_strv(action.get(), &parts);
    const bool ours =
        parts >= 2 && g_str_equal(names[0], component_name) && g_str_equal(names[1], action_name);
    g_free(names);
    if (!ours) return;
    const gint32 key = first_key(keys.get());
    if (auto chord = chord_of_qt_key_code(key))
      static_cast<KdeGlobalShortcuts*>(data)->keep(*chord, key);
  }

  std::unique_ptr<ShortcutBusThread> thread_;
  HotkeyEdgeCallback on_edge_;
  // Touched on the route's thread only.
  std::vector<guint> subscriptions_;
  bool registered_ = false;
  int qt_key_ = 0;
  // The chord in force, read by label() on any thread.
  mutable std::mutex mutex_;
  Chord chord_;
};

}  // namespace

bool kde_global_shortcuts_offered() {
  auto connection = session_bus::connect();
  if (!connection) return false;
  const bool offered = session_bus::owner_of(connection->get(), service).has_value();
  (void)g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  return offered;
}

Result<std::unique_ptr<HotkeyRoute>> start_kde_global_shortcuts(const Chord& chord,
                                                                HotkeyEdgeCallback on_edge) {
  KESTROVA_TRY(thread, ShortcutBusThread::start("kestrova-kdekey"));
  auto* on_thread = thread.get();
  auto route = std::make_unique<KdeGlobalShortcuts>(std::move(thread), std::move(on_edge));
  KESTROVA_TRY_STATUS(on_thread->run([&] { return route->register_chord(chord); }));
  return std::unique_ptr<HotkeyRoute>(std::move(route));
}

}  // namespace kestrova::platform
