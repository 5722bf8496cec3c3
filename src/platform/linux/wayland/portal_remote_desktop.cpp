#include "platform/linux/wayland/portal_remote_desktop.hpp"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/linux/gobject_ref.hpp"
#include "platform/linux/wayland/session_bus.hpp"

namespace kestrova::platform {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* remote_desktop_interface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* session_interface = "org.freedesktop.portal.Session";
constexpr const char* request_path_prefix = "/org/freedesktop/portal/desktop/request/";

// The portal's numbers: the keyboard among the device types, "until the user revokes it" among
// the persist modes, and the response codes of a request.
constexpr std::uint32_t keyboard_device = 1;
constexpr std::uint32_t persist_until_revoked = 2;
constexpr std::uint32_t response_success = 0;
constexpr std::uint32_t response_cancelled = 1;

constexpr int call_timeout_ms = 25000;
// Closing at the end must not hold up the program's exit for long.
constexpr int close_timeout_ms = 5000;

constexpr const char* refused_sentence =
    "the desktop refused Kestrova control of the keyboard. To allow it, paste again and allow "
    "remote control of the keyboard in the dialog the desktop shows";
constexpr const char* cancelled_sentence =
    "the desktop closed its dialog for keyboard control before it was answered. To allow "
    "Kestrova control of the keyboard, paste again and allow it in that dialog";
constexpr const char* unanswered_sentence =
    "the desktop's dialog for keyboard control was not answered within 2 minutes. To allow "
    "Kestrova control of the keyboard, paste again and allow it in that dialog";
constexpr const char* no_keyboard_sentence =
    "the desktop allowed remote control without the keyboard. To paste, paste again and allow "
    "control of the keyboard in the dialog the desktop shows";

// How long a request's answer may take, and what it means when none came: requests without a
// dialog are answered at once; the dialog waits for the user.
struct AnswerWait {
  std::chrono::milliseconds limit;
  const char* unanswered;
};
constexpr AnswerWait prompt_answer{std::chrono::seconds(30),
                                   "the desktop portal did not answer in time"};
constexpr AnswerWait users_answer{std::chrono::minutes(2), unanswered_sentence};

using session_bus::Variant;

// A string or object path in the results, or empty.
std::string text_in(GVariant* results, const char* key) {
  Variant value(g_variant_lookup_value(results, key, nullptr));
  if (!value) return {};
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return {};
  }
  return g_variant_get_string(value.get(), nullptr);
}

// The a{sv} options of a portal call.
class Options {
 public:
  Options() { g_variant_builder_init(&builder_, G_VARIANT_TYPE_VARDICT); }
  ~Options() { g_variant_builder_clear(&builder_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  Options& add(const char* key, GVariant* value) {
    g_variant_builder_add(&builder_, "{sv}", key, value);
    return *this;
  }
  // The options as a floating value; the builder is spent.
  GVariant* end() { return g_variant_builder_end(&builder_); }

 private:
  GVariantBuilder builder_;
};

}  // namespace

// One connection to the portal with the session it started. Its signals are dispatched in a
// main context of its own, run only while a caller waits (callers take turns).
class PortalRemoteDesktopKeyboard::Portal {
 public:
  static Result<std::unique_ptr<Portal>> connect() {
    KESTROVA_TRY(connection, session_bus::connect());
    std::unique_ptr<Portal> portal(new Portal(std::move(connection)));
    portal->subscribe();
    return portal;
  }

  ~Portal() {
    g_dbus_connection_signal_unsubscribe(connection_.get(), response_subscription_);
    g_dbus_connection_signal_unsubscribe(connection_.get(), closed_subscription_);
    if (!session_.empty() && !closed_) close_object(session_, session_interface);
    (void)g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  // Creates a session for the keyboard and starts it; gives the portal's new restore token.
  Result<std::optional<std::string>> start_session(const std::optional<std::string>& token) {
    KESTROVA_TRY_STATUS(create_session());
    KESTROVA_TRY_STATUS(select_keyboard(token));
    return start();
  }

  Status send_keysym(std::uint32_t keysym, bool down) {
    Options none;
    GErrorSlot error;
    Variant reply(g_dbus_connection_call_sync(
        connection_.get(), portal_name, portal_path, remote_desktop_interface,
        "NotifyKeyboardKeysym",
        g_variant_new("(o@a{sv}iu)", session_.c_str(), none.end(), static_cast<gint32>(keysym),
                      down ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, error.out()));
    if (!reply) {
      lost_ = true;
      return fail("the desktop portal did not take the key: {}", session_bus::error_text(error));
    }
    return {};
  }

  // Whether the session has ended: closed by the desktop, or no longer taking keys. The portal
  // answers a ping after every signal it sent before, so a close is known here once it was sent.
  bool ended() {
    Variant pong(g_dbus_connection_call_sync(
        connection_.get(), portal_name, portal_path, "org.freedesktop.DBus.Peer", "Ping", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr));
    if (!pong) lost_ = true;
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return closed_ || lost_;
  }

  // Whether the portal lists the keyboard among the devices it can control.
  static bool offers_keyboard(GDBusConnection* connection) {
    Variant reply(g_dbus_connection_call_sync(
        connection, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", remote_desktop_interface, "AvailableDeviceTypes"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr));
    if (!reply) return false;
    Variant boxed(g_variant_get_child_value(reply.get(), 0));
    Variant value(g_variant_get_variant(boxed.get()));
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) &&
           (g_variant_get_uint32(value.get()) & keyboard_device) != 0;
  }

 private:
  struct Answer {
    std::uint32_t code = 0;
    Variant results;
  };

  explicit Portal(GObjectRef<GDBusConnection> connection)
      : context_(g_main_context_new()), connection_(std::move(connection)) {
    // The portal names a request's object after the caller's unique name and the token.
    std::string sender = g_dbus_connection_get_unique_name(connection_.get());
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    std::ranges::replace(sender, '.', '_');
    request_path_base_ = request_path_prefix + sender + "/";
  }

  // Subscribed before any request is sent, so no answer can come before its subscription.
  void subscribe() {
    g_main_context_push_thread_default(context_);
    response_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), portal_name, request_interface, "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), portal_name, session_interface, "Closed", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this, nullptr);
    g_main_context_pop_thread_default(context_);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    Answer answer;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
    answer.results.reset(results);
    static_cast<Portal*>(data)->answers_[path] = std::move(answer);
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                        const gchar*, GVariant*, gpointer data) {
    auto* portal = static_cast<Portal*>(data);
    if (portal->session_ == path) portal->closed_ = true;
  }

  static Status accepted(const Answer& answer) {
    if (answer.code == response_success) return {};
    if (answer.code == response_cancelled) return fail(refused_sentence);
    return fail(cancelled_sentence);
  }

  Status create_session() {
    Options options;
    options.add("session_handle_token", g_variant_new_string("kestrova"));
    KESTROVA_TRY(answer, request("CreateSession", prompt_answer, g_variant_new("()"), options));
    KESTROVA_TRY_STATUS(accepted(answer));
    session_ = text_in(answer.results.get(), "session_handle");
    if (session_.empty()) return fail("the desktop portal made no remote desktop session");
    return {};
  }

  // The keyboard alone, remembered until the user revokes it.
  Status select_keyboard(const std::optional<std::string>& token) {
    Options options;
    options.add("types", g_variant_new_uint32(keyboard_device))
        .add("persist_mode", g_variant_new_uint32(persist_until_revoked));
    if (token) options.add("restore_token", g_variant_new_string(token->c_str()));
    KESTROVA_TRY(answer, request("SelectDevices", prompt_answer,
                                 g_variant_new("(o)", session_.c_str()), options));
    return accepted(answer);
  }

  // The step that may show the dialog; gives the new restore token, if any.
  Result<std::optional<std::string>> start() {
    Options options;
    KESTROVA_TRY(answer, request("Start", users_answer, g_variant_new("(os)", session_.c_str(), ""),
                                 options));
    KESTROVA_TRY_STATUS(accepted(answer));
    std::uint32_t devices = 0;
    if (!g_variant_lookup(answer.results.get(), "devices", "u", &devices) ||
        (devices & keyboard_device) == 0) {
      return fail(no_keyboard_sentence);
    }
    std::string next = text_in(answer.results.get(), "restore_token");
    if (next.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(next));
  }

  // Sends a request, its parameters the `leading` ones (a tuple, consumed) and the options with
  // a handle token of its own, and waits for its answer.
  Result<Answer> request(const char* method, const AnswerWait& wait, GVariant* leading,
                         Options& options) {
    const std::string token = "kestrova" + std::to_string(++requests_);
    const std::string expected = request_path_base_ + token;
    options.add("handle_token", g_variant_new_string(token.c_str()));
    Variant lead(g_variant_ref_sink(leading));
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE_TUPLE);
    for (gsize index = 0; index < g_variant_n_children(lead.get()); ++index) {
      Variant child(g_variant_get_child_value(lead.get(), index));
      g_variant_builder_add_value(&parameters, child.get());
    }
    g_variant_builder_add_value(&parameters, options.end());
    GErrorSlot error;
    Variant reply(g_dbus_connection_call_sync(
        connection_.get(), portal_name, portal_path, remote_desktop_interface, method,
        g_variant_builder_end(&parameters), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        call_timeout_ms, nullptr, error.out()));
    if (!reply) {
      return fail("the desktop portal's remote desktop is not available: {}",
                  session_bus::error_text(error));
    }
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    const std::string returned = handle;
    // Older portals named the request otherwise: their answer comes on the returned path.
    auto answered = [&] { return answers_.contains(returned) || answers_.contains(expected); };
    if (!wait_until(wait.limit, answered)) {
      close_object(returned, request_interface);
      return fail(wait.unanswered);
    }
    auto found = answers_.find(returned);
    if (found == answers_.end()) found = answers_.find(expected);
    Answer answer = std::move(found->second);
    answers_.erase(found);
    return answer;
  }

  // Runs the context until `done` holds or the limit has passed.
  bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Wakes the context at the deadline.
      GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
      g_source_set_callback(
          timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, context_);
      g_main_context_iteration(context_, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    return true;
  }

  void close_object(const std::string& path, const char* interface) {
    Variant reply(g_dbus_connection_call_sync(
        connection_.get(), portal_name, path.c_str(), interface, "Close", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, close_timeout_ms, nullptr, nullptr));
  }

  GMainContext* context_;
  GObjectRef<GDBusConnection> connection_;
  std::string request_path_base_;
  guint response_subscription_ = 0;
  guint closed_subscription_ = 0;
  unsigned requests_ = 0;
  std::map<std::string, Answer> answers_;
  std::string session_;
  bool closed_ = false;
  bool lost_ = false;
};

namespace {

class PortalSession final : public KeyboardSession {
 public:
  PortalSession(std::unique_lock<std::mutex> turn, PortalRemoteDesktopKeyboard::Portal& portal)
      : turn_(std::move(turn)), portal_(portal) {}

  Status press(PasteKey key) override { return portal_.send_keysym(keysym(key), true); }
  Status release(PasteKey key) override { return portal_.send_keysym(keysym(key), false); }

 private:
  static std::uint32_t keysym(PasteKey key) {
    switch (key) {
      case PasteKey::modifier:
        return XKB_KEY_Control_L;
      case PasteKey::shift:
        return XKB_KEY_Shift_L;
      case PasteKey::v:
        break;
    }
    return XKB_KEY_v;
  }

  std::unique_lock<std::mutex> turn_;
  PortalRemoteDesktopKeyboard::Portal& portal_;
};

}  // namespace

PortalRemoteDesktopKeyboard::PortalRemoteDesktopKeyboard(std::optional<std::string> restore_token,
                                                         TokenKeeper keep_token)
    : restore_token_(std::move(restore_token)), keep_token_(std::move(keep_token)) {}

PortalRemoteDesktopKeyboard::~PortalRemoteDesktopKeyboard() = default;

bool PortalRemoteDesktopKeyboard::offered() {
  auto connection = session_bus::connect();
  if (!connection) return false;
  const bool offers = Portal::offers_keyboard(connection->get());
  (void)g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  return offers;
}

Status PortalRemoteDesktopKeyboard::start() {
  std::lock_guard lock(mutex_);
  return start_locked();
}

Status PortalRemoteDesktopKeyboard::start_locked() {
  if (portal_ && !portal_->ended()) return {};
  portal_.reset();
  KESTROVA_TRY(portal, Portal::connect());
  KESTROVA_TRY(token, portal->start_session(restore_token_));
  if (token) {
    restore_token_ = *token;
    if (keep_token_) keep_token_(*token);
  }
  portal_ = std::move(portal);
  return {};
}

bool PortalRemoteDesktopKeyboard::ended() {
  std::lock_guard lock(mutex_);
  return !portal_ || portal_->ended();
}

Result<std::unique_ptr<KeyboardSession>> PortalRemoteDesktopKeyboard::create_session() {
  std::unique_lock turn(mutex_);
  KESTROVA_TRY_STATUS(start_locked());
  return std::make_unique<PortalSession>(std::move(turn), *portal_);
}

}  // namespace kestrova::platform
