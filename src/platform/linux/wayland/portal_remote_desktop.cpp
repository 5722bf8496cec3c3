#include "platform/linux/wayland/portal_remote_desktop.hpp"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/gobject_ref.hpp"
#include "platform/linux/wayland/portal_request.hpp"
#include "platform/linux/wayland/session_bus.hpp"

namespace kestrova::platform {
namespace {

using portal::session_interface;
constexpr const char* portal_name = portal::service;
constexpr const char* portal_path = portal::object_path;
constexpr const char* remote_desktop_interface = "org.freedesktop.portal.RemoteDesktop";

// The portal's numbers: the keyboard among the device types, "until the user revokes it" among
// the persist modes.
constexpr std::uint32_t keyboard_device = 1;
constexpr std::uint32_t persist_until_revoked = 2;

constexpr int call_timeout_ms = 25000;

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

// Requests without a dialog are answered at once; the dialog waits for the user.
using portal::AnswerWait;
using portal::prompt_answer;
constexpr AnswerWait users_answer{std::chrono::minutes(2), unanswered_sentence};

using portal::Answer;
using portal::Options;
using portal::text_in;
using session_bus::Variant;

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
    g_dbus_connection_signal_unsubscribe(connection_.get(), closed_subscription_);
    if (!session_.empty() && !closed_) requests_->close(session_, session_interface);
    requests_.reset();
    (void)g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  // Creates a session for the keyboard and starts it; gives the portal's new restore token.
  Result<std::optional<Secret>> start_session(const std::optional<Secret>& token) {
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
  explicit Portal(GObjectRef<GDBusConnection> connection)
      : context_(g_main_context_new()), connection_(std::move(connection)) {}

  // Subscribed before any request is sent, so no answer can come before its subscription.
  void subscribe() {
    requests_.emplace(connection_.get(), context_);
    g_main_context_push_thread_default(context_);
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), portal_name, session_interface, "Closed", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this, nullptr);
    g_main_context_pop_thread_default(context_);
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                        const gchar*, GVariant*, gpointer data) {
    auto* portal = static_cast<Portal*>(data);
    if (portal->session_ == path) portal->closed_ = true;
  }

  static Status accepted(const Answer& answer) {
    if (answer.code == portal::response_success) return {};
    if (answer.code == portal::response_cancelled) return fail(refused_sentence);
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
  Status select_keyboard(const std::optional<Secret>& token) {
    Options options;
    options.add("types", g_variant_new_uint32(keyboard_device))
        .add("persist_mode", g_variant_new_uint32(persist_until_revoked));
    if (token) options.add("restore_token", g_variant_new_string(token->c_str()));
    KESTROVA_TRY(answer, request("SelectDevices", prompt_answer,
                                 g_variant_new("(o)", session_.c_str()), options));
    return accepted(answer);
  }

  // The step that may show the dialog; gives the new restore token, if any.
  Result<std::optional<Secret>> start() {
    Options options;
    KESTROVA_TRY(answer, request("Start", users_answer, g_variant_new("(os)", session_.c_str(), ""),
                                 options));
    KESTROVA_TRY_STATUS(accepted(answer));
    std::uint32_t devices = 0;
    if (!g_variant_lookup(answer.results.get(), "devices", "u", &devices) ||
        (devices & keyboard_device) == 0) {
      return fail(no_keyboard_sentence);
    }
    Secret next(text_in(answer.results.get(), "restore_token"));
    if (next.empty()) return std::optional<Secret>{};
    return std::optional<Secret>(std::move(next));
  }

  Result<Answer> request(const char* method, const AnswerWait& wait, GVariant* leading,
                         Options& options) {
    return requests_->send(
        {remote_desktop_interface, method, "the desktop portal's remote desktop is not available"},
        wait, leading, options);
  }

  GMainContext* context_;
  GObjectRef<GDBusConnection> connection_;
  std::optional<portal::Requests> requests_;
  guint closed_subscription_ = 0;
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

PortalRemoteDesktopKeyboard::PortalRemoteDesktopKeyboard(std::optional<Secret> restore_token,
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
