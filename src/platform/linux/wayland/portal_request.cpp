#include "platform/linux/wayland/portal_request.hpp"

#include <algorithm>
#include <utility>

namespace kestrova::platform::portal {

using session_bus::Variant;

constexpr int call_timeout_ms = 25000;
// Closing at the end must not hold up the program's exit for long.
constexpr int close_timeout_ms = 5000;

std::string text_in(GVariant* results, const char* key) {
  Variant value(g_variant_lookup_value(results, key, nullptr));
  if (!value) return {};
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return {};
  }
  return g_variant_get_string(value.get(), nullptr);
}

Requests::Requests(GDBusConnection* connection, GMainContext* context)
    : connection_(connection), context_(context) {
  // The portal names a request's object after the caller's unique name and the token.
  std::string sender = g_dbus_connection_get_unique_name(connection_);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  path_base_ = std::string(object_path) + "/request/" + sender + "/";
  // Subscribed before any request is sent, so no answer can come before its subscription.
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_, service, request_interface, "Response", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
  g_main_context_pop_thread_default(context_);
}

Requests::~Requests() {
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
}

void Requests::on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                           const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  Answer answer;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
  answer.results.reset(results);
  static_cast<Requests*>(data)->answers_[path] = std::move(answer);
}

Result<Answer> Requests::send(const Method& method, const AnswerWait& wait, GVariant* leading,
                              Options& options) {
  const std::string token = "kestrova" + std::to_string(++sent_);
  const std::string expected = path_base_ + token;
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
  Variant reply(g_dbus_connection_call_sync(connection_, service, object_path, method.interface,
                                            method.name, g_variant_builder_end(&parameters),
                                            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                            call_timeout_ms, nullptr, error.out()));
  if (!reply) return fail("{}: {}", method.unavailable, session_bus::error_text(error));
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  const std::string returned = handle;
  // Older portals named the request otherwise: their answer comes on the returned path.
  auto answered = [&] { return answers_.contains(returned) || answers_.contains(expected); };
  if (!session_bus::iterate_until(context_, wait.limit, answered)) {
    close(returned, request_interface);
    return fail(wait.unanswered);
  }
  auto found = answers_.find(returned);
  if (found == answers_.end()) found = answers_.find(expected);
  Answer answer = std::move(found->second);
  answers_.erase(found);
  return answer;
}

void Requests::close(const std::string& path, const char* interface) {
  Variant reply(g_dbus_connection_call_sync(connection_, service, path.c_str(), interface, "Close",
                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            close_timeout_ms, nullptr, nullptr));
}

}  // namespace kestrova::platform::portal
