#pragma once
// What every stand-in of a desktop portal interface does as the real portal does to a client: it
// serves its objects under the portal's name from a thread of its own, names a request's and a
// session's objects after the caller and the token the caller chose, and answers a request with
// the reply first and then a Response signal on the request's object.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/bus_service.hpp"

namespace kestrova::desktop_test {

class PortalStandIn {
 public:
  // A call to one of the portal's objects, on the service's thread.
  using Handler = std::function<void(const gchar* sender, const gchar* path, const gchar* method,
                                     GVariant* parameters, GDBusMethodInvocation* invocation)>;
  // The value of a property of the portal's interface.
  using Properties = std::function<GVariant*(const gchar* property)>;
  // Fills a request's results and gives its response code.
  using Answer = std::function<std::uint32_t(GVariant* options, GVariantBuilder& results)>;

  // `xml` describes the portal's interface first and org.freedesktop.portal.Session second.
  PortalStandIn(const std::string& address, const char* xml, Handler handler, Properties properties)
      : node_(g_dbus_node_info_new_for_xml(xml, nullptr)),
        handler_(std::move(handler)),
        properties_(std::move(properties)),
        service_(address, "org.freedesktop.portal.Desktop",
                 [this](GDBusConnection* connection) { serve_on(connection); }) {}

  [[nodiscard]] bool ready() { return service_.wait_owned(); }

  // The portal's object names: after the caller's unique name, without its colon, dots as
  // underscores, and the token the caller chose.
  static std::string object_path(const char* kind, const gchar* sender, const char* token) {
    std::string name = sender + 1;
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    return std::string("/org/freedesktop/portal/desktop/") + kind + "/" + name + "/" + token;
  }

  static const char* option(GVariant* options, const char* key) {
    const char* value = nullptr;
    if (!g_variant_lookup(options, key, "&s", &value)) return "";
    return value;
  }

  // Replies to the request with its object, then answers on it; the options are the call's last
  // parameter, as in every request of the portal.
  void answer_request(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation,
                      const Answer& answer) {
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const std::string request = object_path("request", sender, option(options, "handle_token"));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    const std::uint32_t code = answer(options, results);
    g_variant_unref(options);
    // The reply goes first, as the portal's does; the caller subscribed before it asked.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    g_dbus_connection_emit_signal(
        connection_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
        g_variant_new("(u@a{sv})", code, g_variant_builder_end(&results)), nullptr);
  }

  // A session object at `path`, whose calls go to the handler too; on the service's thread.
  void register_session(const std::string& path) {
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, path.c_str(), node_->interfaces[1], &vtable,
                                      this, nullptr, nullptr);
  }

  // Sends the signal to every client, from the service's thread.
  void emit(const std::string& path, const char* interface, const char* signal,
            GVariant* parameters) {
    service_.run([&] {
      g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), interface, signal,
                                    parameters, nullptr);
    });
  }

 private:
  struct NodeUnref {
    void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
  };

  // On the service's thread, before it asks for its name.
  void serve_on(GDBusConnection* connection) {
    connection_ = connection;
    static const GDBusInterfaceVTable vtable{on_call, on_get_property, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                      node_->interfaces[0], &vtable, this, nullptr, nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    static_cast<PortalStandIn*>(self)->handler_(sender, path, method, parameters, invocation);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self) {
    return static_cast<PortalStandIn*>(self)->properties_(property);
  }

  std::unique_ptr<GDBusNodeInfo, NodeUnref> node_;
  Handler handler_;
  Properties properties_;
  GDBusConnection* connection_ = nullptr;
  // Last: its thread stops before the rest goes.
  BusService service_;
};

}  // namespace kestrova::desktop_test
