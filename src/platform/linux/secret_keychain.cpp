#include "platform/linux/secret_keychain.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The call reached a bus name nobody owns any more: the service ended or was replaced, and the
// library's service object still speaks to the old owner.
bool owner_vanished(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// One call of the library. The owner the library's service object speaks to may have gone since
// the last call: then the object is dropped and the call made once more, on a fresh connection
// to whoever owns the name now.
template <class Call>
auto on_current_owner(Call call) {
  GErrorSlot first;
  auto answer = call(first);
  if (!first || !owner_vanished(first.get())) return std::pair(std::move(answer), std::move(first));
  secret_service_disconnect();
  GErrorSlot second;
  auto retried = call(second);
  return std::pair(std::move(retried), std::move(second));
}

Result<std::optional<Secret>> read_item(std::string_view service, std::string_view account) {
  const Attributes attributes(service, account);
  auto [value, error] = on_current_owner([&](GErrorSlot& slot) {
    return ValuePtr(secret_password_lookupv_binary_sync(setting_schema(), attributes.get(), nullptr,
                                                        slot.out()));
  });
  if (error) return keychain_error(error.get());
  if (!value) return std::optional<Secret>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const std::string_view secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  if (!text::is_valid_utf8(secret)) return fail("Data is not UTF-8 encoded");
  return std::optional<Secret>(secret);
}

Status write_item(std::string_view service, std::string_view account, std::string_view secret) {
  const Attributes attributes(service, account);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = fmt::format("{} ({})", account, service);
  auto [stored, error] = on_current_owner([&](GErrorSlot& slot) {
    return secret_password_storev_binary_sync(setting_schema(), attributes.get(),
                                              SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                              nullptr, slot.out());
  });
  if (error) return keychain_error(error.get());
  if (!stored) return fail("Platform secure storage failure: the item was not stored");
  return {};
}

Result<bool> delete_item(std::string_view service, std::string_view account) {
  const Attributes attributes(service, account);
  auto [removed, error] = on_current_owner([&](GErrorSlot& slot) {
    return secret_password_clearv_sync(setting_schema(), attributes.get(), nullptr, slot.out());
  });
  if (error) return keychain_error(error.get());
  return removed != FALSE;
}

using ItemKey = std::pair<std::string, std::string>;

// The answers kept between calls, and the count of changes the service announced; the bus's
// filter counts on its own thread while the callers read and keep on theirs.
class KeptAnswers {
 public:
  // The kept answer, or none when the item has to be read from the service.
  std::optional<std::optional<Secret>> find(const ItemKey& key) {
    std::lock_guard guard(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  [[nodiscard]] std::uint64_t changes() {
    std::lock_guard guard(mutex_);
    return changes_;
  }
  // Keeps what the service answered, unless it announced a change since the call began: the
  // answer may then predate that change.
  void keep(const ItemKey& key, std::optional<Secret> value, std::uint64_t changes_before) {
    std::lock_guard guard(mutex_);
    if (changes_ != changes_before) return;
    values_.insert_or_assign(key, std::move(value));
  }
  void forget(const ItemKey& key) {
    std::lock_guard guard(mutex_);
    values_.erase(key);
  }
  void changed() {
    std::lock_guard guard(mutex_);
    ++changes_;
    values_.clear();
  }
  // The service's bus name changed hands: besides the answers, the library's connection to the
  // old owner is stale. Counted here, acted on by the next caller (not on the bus's thread).
  void owner_changed() {
    owner_changes_.fetch_add(1, std::memory_order_release);
    changed();
  }
  [[nodiscard]] std::uint64_t owner_changes() const {
    return owner_changes_.load(std::memory_order_acquire);
  }
  void forget_all() {
    std::lock_guard guard(mutex_);
    values_.clear();
  }

 private:
  std::mutex mutex_;
  std::uint64_t changes_ = 0;
  std::atomic<std::uint64_t> owner_changes_{0};
  std::map<ItemKey, std::optional<Secret>> values_;
};

constexpr const char* service_name = "org.freedesktop.secrets";
constexpr std::string_view service_objects = "/org/freedesktop/secrets";
constexpr const char* service_objects_path = "/org/freedesktop/secrets";
constexpr int store_question_ms = 2000;
constexpr const char* not_answering_text = "the keychain did not answer within 2 s";
constexpr const char* locked_text =
    "the keychain is locked; unlock it in the prompt the desktop shows, then try again";
// What the bus is asked to send: every signal from the service's objects, and its bus name
// changing hands (the service ended or was replaced).
constexpr const char* service_signals_rule =
    "type='signal',sender='org.freedesktop.secrets',path_namespace='/org/freedesktop/secrets'";
constexpr const char* service_owner_rule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.freedesktop.secrets'";

bool from_service_objects(const char* path) {
  if (path == nullptr) return false;
  const std::string_view object(path);
  return object.starts_with(service_objects) &&
         (object.size() == service_objects.size() || object[service_objects.size()] == '/');
}

bool service_changed_hands(GDBusMessage* message) {
  if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "NameOwnerChanged") != 0)
    return false;
  GVariant* body = g_dbus_message_get_body(message);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) return false;
  const char* name = nullptr;
  g_variant_get_child(body, 0, "&s", &name);
  return g_strcmp0(name, service_name) == 0;
}

// Runs on the bus's own thread for every message, in the order they arrive, so a change is
// counted before the caller waiting on a later answer sees that answer.
GDBusMessage* on_bus_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                             gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL)
    return message;
  auto& kept = *static_cast<std::shared_ptr<KeptAnswers>*>(data);
  if (service_changed_hands(message))
    kept->owner_changed();
  else if (from_service_objects(g_dbus_message_get_path(message)))
    kept->changed();
  return message;
}

bool call_bus(GDBusConnection* bus, const char* method, const char* rule) {
  GErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", rule), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (reply != nullptr) g_variant_unref(reply);
  return !error;
}

// The filter and the match rules on the session bus that libsecret talks over (its shared
// connection); gone with the keychain.
class ServiceWatch {
 public:
  // None when the bus or the rules cannot be had: nothing is then kept.
  static std::unique_ptr<ServiceWatch> start(const std::shared_ptr<KeptAnswers>& answers) {
    auto bus =
        GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return nullptr;
    std::unique_ptr<ServiceWatch> watch(new ServiceWatch(std::move(bus)));
    // The filter's own reference lives until the bus lets go of it, which may be after removal.
    watch->filter_ = g_dbus_connection_add_filter(
        watch->bus_.get(), on_bus_message, new std::shared_ptr<KeptAnswers>(answers),
        [](gpointer data) { delete static_cast<std::shared_ptr<KeptAnswers>*>(data); });
    for (const char* rule : {service_signals_rule, service_owner_rule}) {
      if (!call_bus(watch->bus_.get(), "AddMatch", rule)) return nullptr;
      watch->rules_.push_back(rule);
    }
    return watch;
  }
  ~ServiceWatch() {
    if (!g_dbus_connection_is_closed(bus_.get()))
      for (const char* rule : rules_) (void)call_bus(bus_.get(), "RemoveMatch", rule);
    g_dbus_connection_remove_filter(bus_.get(), filter_);
  }
  ServiceWatch(const ServiceWatch&) = delete;
  ServiceWatch& operator=(const ServiceWatch&) = delete;

  // A closed bus brings no more signals: what was kept can no longer be trusted.
  [[nodiscard]] bool live() const { return !g_dbus_connection_is_closed(bus_.get()); }

  enum class Lock { open_or_unknown, locked, not_answering };

  // Whether the store's default collection is locked. A store that does not answer within the
  // limit is reported as such; any other failure (no store, no collection) is left to the
  // library's own call. Never starts the store.
  [[nodiscard]] Lock default_collection_lock() const {
    bool timed_out = false;
    auto alias = call_store(service_objects_path, "org.freedesktop.Secret.Service", "ReadAlias",
                            g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), timed_out);
    if (!alias) return timed_out ? Lock::not_answering : Lock::open_or_unknown;
    const char* collection = nullptr;
    g_variant_get(alias.get(), "(&o)", &collection);
    if (g_strcmp0(collection, "/") == 0) return Lock::open_or_unknown;
    auto locked = call_store(collection, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                             G_VARIANT_TYPE("(v)"), timed_out);
    if (!locked) return timed_out ? Lock::not_answering : Lock::open_or_unknown;
    GVariant* boxed = nullptr;
    g_variant_get(locked.get(), "(v)", &boxed);
    const bool is_locked = g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) &&
                           g_variant_get_boolean(boxed) != FALSE;
    g_variant_unref(boxed);
    return is_locked ? Lock::locked : Lock::open_or_unknown;
  }

 private:
  explicit ServiceWatch(GObjectRef<GDBusConnection> bus) : bus_(std::move(bus)) {}

  struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
  };
  using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

  // A short question to the store: a store that does not answer within the limit is left to the
  // library's own call.
  VariantPtr call_store(const char* path, const char* interface, const char* method,
                        GVariant* arguments, const GVariantType* reply_type,
                        bool& timed_out) const {
    GErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), service_name, path, interface, method, arguments, reply_type,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, store_question_ms, nullptr, error.out()));
    timed_out = error && (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                          g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                          g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY));
    return reply;
  }

  GObjectRef<GDBusConnection> bus_;
  guint filter_ = 0;
  std::vector<const char*> rules_;
};

// Asks the store to unlock its default collection, one request at a time: the store shows the
// desktop's password prompt, and the answer comes back on the main loop, which keeps running
// meanwhile. Unlocking announces itself like any change, so the next call finds the keys.
class UnlockRequest {
 public:
  static void ask(const std::shared_ptr<std::atomic<bool>>& pending) {
    if (pending->exchange(true, std::memory_order_acq_rel)) return;
    secret_service_get(SECRET_SERVICE_NONE, nullptr, &UnlockRequest::on_service,
                       new std::shared_ptr<std::atomic<bool>>(pending));
  }

 private:
  using Pending = std::shared_ptr<std::atomic<bool>>;

  static void done(gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    (*pending)->store(false, std::memory_order_release);
  }
  static void on_service(GObject*, GAsyncResult* result, gpointer data) {
    auto service = GObjectRef<SecretService>::adopt(secret_service_get_finish(result, nullptr));
    if (!service) return done(data);
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                nullptr, &UnlockRequest::on_collection, data);
  }
  static void on_collection(GObject*, GAsyncResult* result, gpointer data) {
    auto collection =
        GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_finish(result, nullptr));
    if (!collection) return done(data);
    GList* objects = g_list_prepend(nullptr, collection.get());
    secret_service_unlock(nullptr, objects, nullptr, &UnlockRequest::on_unlocked, data);
    g_list_free(objects);
  }
  static void on_unlocked(GObject*, GAsyncResult* result, gpointer data) {
    (void)secret_service_unlock_finish(nullptr, result, nullptr, nullptr);
    done(data);
  }
};

// The thread that runs the main loop (the windows, the page's commands): it must not wait on a
// password prompt.
bool on_main_loop_thread() {
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

}  // namespace

class SecretKeychain::Answers {
 public:
  // Watching starts with the first call, so that a process that never uses the keychain never
  // connects to the bus for it.
  bool keeping() {
    std::call_once(started_, [this] { watch_ = ServiceWatch::start(kept_); });
    if (!watch_) return false;
    if (watch_->live()) return true;
    kept_->forget_all();
    return false;
  }
  KeptAnswers& kept() { return *kept_; }

  // On the main loop's thread a locked store is refused at once, with the desktop's unlock prompt
  // asked for, instead of the library waiting there for the prompt's answer; so is a store that
  // does not answer (the library's own calls would wait 25 s each). Other threads let the library
  // wait: their caller (a dictation) goes on once the user has answered.
  std::optional<std::unexpected<std::string>> refuse_while_locked() {
    if (!watch_ || !on_main_loop_thread()) return std::nullopt;
    switch (watch_->default_collection_lock()) {
      case ServiceWatch::Lock::open_or_unknown:
        return std::nullopt;
      case ServiceWatch::Lock::not_answering:
        return fail("Couldn't access platform secure storage: {}", not_answering_text);
      case ServiceWatch::Lock::locked:
        break;
    }
    UnlockRequest::ask(unlock_pending_);
    return fail("Couldn't access platform secure storage: {}", locked_text);
  }

  // After the service's name changed hands, the library's service object (kept for the life of
  // the process) is dropped so that the next call connects to the new owner.
  void follow_owner() {
    const auto owners = kept_->owner_changes();
    std::lock_guard guard(owner_mutex_);
    if (owners == owners_followed_) return;
    owners_followed_ = owners;
    secret_service_disconnect();
  }

  // Runs a write of ours; what the item then holds is kept, or forgotten when the write failed.
  template <class Write>
  auto write(const ItemKey& key, std::optional<Secret> held, Write write_item) {
    const bool keep = keeping();
    follow_owner();
    if (auto refused = refuse_while_locked()) {
      kept_->forget(key);
      return decltype(write_item())(std::move(*refused));
    }
    const auto changes_before = kept_->changes();
    auto written = write_item();
    if (written && keep)
      kept_->keep(key, std::move(held), changes_before);
    else
      kept_->forget(key);
    return written;
  }

  std::atomic<std::uint64_t> service_reads{0};

 private:
  std::shared_ptr<KeptAnswers> kept_ = std::make_shared<KeptAnswers>();
  std::once_flag started_;
  std::unique_ptr<ServiceWatch> watch_;
  std::mutex owner_mutex_;
  std::uint64_t owners_followed_ = 0;
  std::shared_ptr<std::atomic<bool>> unlock_pending_ = std::make_shared<std::atomic<bool>>(false);
};

SecretKeychain::SecretKeychain() : answers_(std::make_unique<Answers>()) {}

SecretKeychain::~SecretKeychain() = default;

Result<std::optional<Secret>> SecretKeychain::get(std::string_view service,
                                                  std::string_view account) {
  const bool keeping = answers_->keeping();
  answers_->follow_owner();
  const ItemKey key{std::string(service), std::string(account)};
  auto& kept = answers_->kept();
  if (keeping)
    if (auto answer = kept.find(key)) return std::move(*answer);
  if (auto refused = answers_->refuse_while_locked()) return std::move(*refused);
  const auto changes_before = kept.changes();
  ++answers_->service_reads;
  auto read = read_item(service, account);
  if (read && keeping) kept.keep(key, *read, changes_before);
  return read;
}

Status SecretKeychain::set(std::string_view service, std::string_view account,
                           std::string_view secret) {
  return answers_->write({std::string(service), std::string(account)}, Secret(secret),
                         [&] { return write_item(service, account, secret); });
}

Result<bool> SecretKeychain::remove(std::string_view service, std::string_view account) {
  return answers_->write({std::string(service), std::string(account)}, std::nullopt,
                         [&] { return delete_item(service, account); });
}

std::uint64_t SecretKeychain::service_reads() const {
  return answers_->service_reads;
}

}  // namespace kestrova::platform
