#include "platform/linux/secret_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform {

namespace {

struct ValueUnref {
  // The value's memory is the library's secure memory, wiped when released.
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

SecretSchema make_schema() {
  SecretSchema schema{};
  schema.name = "app.kestrova.desktop.Setting";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

const SecretSchema* setting_schema() {
  static const SecretSchema schema = make_schema();
  return &schema;
}

// The two attributes that find one item; the strings must outlive the table.
class Attributes {
 public:
  Attributes(std::string_view service, std::string_view account)
      : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_.get(); }

 private:
  std::string service_;
  std::string account_;
  TablePtr table_;
};

// The store is unreachable, locked or missing, as opposed to failing at what it was asked.
bool is_access_problem(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    return error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT;
  }
  if (error->domain == G_IO_ERROR) return true;  // no session bus, refused or dropped connection
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_FAILED:
      case G_DBUS_ERROR_NO_MEMORY:
      case G_DBUS_ERROR_INVALID_ARGS:
      case G_DBUS_ERROR_INVALID_SIGNATURE:
      case G_DBUS_ERROR_MATCH_RULE_INVALID:
      case G_DBUS_ERROR_MATCH_RULE_NOT_FOUND:
      case G_DBUS_ERROR_PROPERTY_READ_ONLY:
      case G_DBUS_ERROR_UNKNOWN_PROPERTY:
      case G_DBUS_ERROR_FILE_EXISTS:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_INVALID_FILE_CONTENT:
        return false;
      default:
        return true;  // no service on the bus, no reply, no bus, access denied
    }
  }
  return false;
}

std::unexpected<std::string> keychain_error(const GError* error) {
  const char* message = error->message != nullptr ? error->message : "unknown error";
  if (is_access_problem(error)) return fail("Couldn't access platform secure storage: {}", message);
  return fail("Platform secure storage failure: {}", message);
}

}  // namespace

Result<std::optional<std::string>> SecretKeychain::get(std::string_view service,
                                                       std::string_view account) {
  const Attributes attributes(service, account);
  GErrorSlot error;
  ValuePtr value(secret_password_lookupv_binary_sync(setting_schema(), attributes.get(), nullptr,
                                                     error.out()));
  if (error) return keychain_error(error.get());
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const std::string_view secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  if (!text::is_valid_utf8(secret)) return fail("Data is not UTF-8 encoded");
  return std::optional<std::string>(std::string(secret));
}

Status SecretKeychain::set(std::string_view service, std::string_view account,
                           std::string_view secret) {
  const Attributes attributes(service, account);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = fmt::format("{} ({})", account, service);
  GErrorSlot error;
  const gboolean stored = secret_password_storev_binary_sync(
      setting_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
      nullptr, error.out());
  if (error) return keychain_error(error.get());
  if (!stored) return fail("Platform secure storage failure: the item was not stored");
  return {};
}

Result<bool> SecretKeychain::remove(std::string_view service, std::string_view account) {
  const Attributes attributes(service, account);
  GErrorSlot error;
  const gboolean removed =
      secret_password_clearv_sync(setting_schema(), attributes.get(), nullptr, error.out());
  if (error) return keychain_error(error.get());
  return removed != FALSE;
}

}  // namespace kestrova::platform
