#include "platform/linux/wayland/session_bus.hpp"

#include <gio/gunixfdlist.h>

#include <utility>

namespace kestrova::platform::session_bus {

// Asking the bus itself is quick: it never waits on another program.
constexpr int bus_timeout_ms = 5000;

Result<GObjectRef<GDBusConnection>> connect() {
  GErrorSlot error;
  GText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return fail("the session bus cannot be reached: {}", error_text(error));
  auto* connection = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  if (connection == nullptr)
    return fail("the session bus cannot be reached: {}", error_text(error));
  return GObjectRef<GDBusConnection>::adopt(connection);
}

std::string error_text(GErrorSlot& error) {
  if (!error) return "no reason given";
  if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(*error.out());
  return error.message();
}

Result<Variant> call(GDBusConnection* connection, const Call& call, GVariant* parameters,
                     const GVariantType* reply_type, int timeout_ms) {
  GErrorSlot error;
  Variant reply(g_dbus_connection_call_sync(
      connection, call.service, call.path, call.interface, call.method, parameters, reply_type,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, error.out()));
  if (!reply) return fail(error_text(error));
  return reply;
}

Result<files::FileDescriptor> call_for_file(GDBusConnection* connection, const Call& call,
                                            GVariant* parameters, int timeout_ms) {
  GErrorSlot error;
  GUnixFDList* received = nullptr;
  Variant reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection, call.service, call.path, call.interface, call.method, parameters,
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &received,
      nullptr, error.out()));
  auto files = GObjectRef<GUnixFDList>::adopt(received);
  if (!reply) return fail(error_text(error));
  gint32 index = 0;
  g_variant_get(reply.get(), "(h)", &index);
  files::FileDescriptor file(files ? g_unix_fd_list_get(files.get(), index, error.out()) : -1);
  if (!file) return fail("the reply carried no file descriptor");
  return file;
}

void call_without_reply(GDBusConnection* connection, const Call& call, GVariant* parameters) {
  // Without a callback GDBus marks the message as wanting no reply.
  g_dbus_connection_call(connection, call.service, call.path, call.interface, call.method,
                         parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                         nullptr);
}

struct Pipeline::Reply {
  Pipeline* pipeline;
  std::size_t index;
};

Pipeline::Pipeline(GDBusConnection* connection)
    : connection_(GObjectRef<GDBusConnection>::share(connection)), context_(g_main_context_new()) {}

Pipeline::~Pipeline() {
  (void)wait();
  g_main_context_unref(context_);
}

void Pipeline::send(const Call& call, GVariant* parameters, int timeout_ms) {
  // GDBus hands the reply to the main context that is the thread's default when the call is made.
  g_main_context_push_thread_default(context_);
  g_dbus_connection_call(connection_.get(), call.service, call.path, call.interface, call.method,
                         parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr,
                         &Pipeline::on_reply, new Reply{this, outcome_.sent});
  g_main_context_pop_thread_default(context_);
  ++outcome_.sent;
  ++outstanding_;
}

void Pipeline::on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  auto& self = *reply->pipeline;
  GErrorSlot error;
  const Variant answer(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  --self.outstanding_;
  if (answer) return;
  ++self.outcome_.failed;
  // Replies come in the order of the calls; the index keeps the earliest failure regardless.
  if (!self.outcome_.first_error || reply->index < self.first_failed_) {
    self.outcome_.first_error = error_text(error);
    self.first_failed_ = reply->index;
  }
}

Pipeline::Outcome Pipeline::wait() {
  while (outstanding_ > 0) g_main_context_iteration(context_, TRUE);
  return std::exchange(outcome_, {});
}

bool iterate_until(GMainContext* context, std::chrono::milliseconds limit,
                   const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Wakes the context at the deadline.
    GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(
        timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

Result<std::string> owner_of(GDBusConnection* connection, const char* name) {
  KESTROVA_TRY(reply, call(connection,
                           {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetNameOwner"},
                           g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), bus_timeout_ms));
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::string(owner);
}

}  // namespace kestrova::platform::session_bus
