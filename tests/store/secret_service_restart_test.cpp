// The keychain layer and the API keys above it while the secret store is killed, replaced or comes
// back locked, each test on a session bus and a gnome-keyring of its own (its own home, data and
// runtime folders), so the run's shared store is never touched.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "platform/fake/fake_clipboard.hpp"
#include "platform/linux/secret_keychain.hpp"
#include "store/api_keys.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/revealed.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

namespace kestrova::platform {
namespace {

using test_support::ChildProcess;
using test_support::TempFolder;
using test_support::wait_until;

constexpr const char* keyring_password = "restart-test";
constexpr const char* login_collection = "/org/freedesktop/secrets/collection/login";

bool on_path(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The test's own look at the bus, on a connection apart from the one the layer uses.
class BusProbe {
 public:
  explicit BusProbe(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~BusProbe() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  BusProbe(const BusProbe&) = delete;
  BusProbe& operator=(const BusProbe&) = delete;

  [[nodiscard]] bool connected() const { return connection_ != nullptr; }

  VariantPtr call(const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* arguments, std::string* error_text = nullptr) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection_, destination, path, interface, method,
                                                 arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                 nullptr, &error));
    if (error != nullptr) {
      if (error_text != nullptr) *error_text = error->message;
      g_error_free(error);
    }
    return reply;
  }

  // The unique name that owns the secret store's name, or none.
  std::optional<std::string> store_owner() {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"));
    if (!reply) return std::nullopt;
    const char* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
  }

  std::optional<bool> login_locked() {
    auto reply =
        call("org.freedesktop.secrets", login_collection, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    const bool locked = g_variant_get_boolean(boxed) != FALSE;
    g_variant_unref(boxed);
    return locked;
  }

  // What the desktop's unlock prompt does once the user typed the password: gnome-keyring's own
  // interface for it, with the password sent over a plain session opened on this connection.
  bool unlock_login(std::string& error_text) {
    auto opened = call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                       "org.freedesktop.Secret.Service", "OpenSession",
                       g_variant_new("(sv)", "plain", g_variant_new_string("")), &error_text);
    if (!opened) return false;
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    g_variant_unref(output);
    const std::string password(keyring_password);
    GVariant* master = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
        "text/plain");
    auto unlocked = call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                         "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", login_collection, master), &error_text);
    return unlocked != nullptr;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

enum class Restart { killed_then_started, replaced_while_running };

// What gnome-keyring logs when it cannot put up a password prompt.
constexpr std::string_view no_prompt_line = "couldn't create system prompt";

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Makes the calling thread the one that runs the default main loop, as the program's main thread
// is while it handles the page's commands.
class MainLoopOwner {
 public:
  MainLoopOwner() { acquired_ = g_main_context_acquire(nullptr) != FALSE; }
  ~MainLoopOwner() {
    if (acquired_) g_main_context_release(nullptr);
  }
  MainLoopOwner(const MainLoopOwner&) = delete;
  MainLoopOwner& operator=(const MainLoopOwner&) = delete;

 private:
  bool acquired_ = false;
};

class SecretServiceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon") || !on_path("secret-tool"))
      GTEST_SKIP() << "dbus-daemon, gnome-keyring-daemon or secret-tool missing";
    for (const char* folder : {"home", "data", "run", "cache"})
      std::filesystem::create_directories(root_.path() / folder);
    std::filesystem::permissions(root_.path() / "run", std::filesystem::perms::owner_all);
    // Every program started from here on (and the bus's activations) sees only this test's
    // folders; without a display the store cannot put up an unlock prompt of its own.
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_.path() / "run").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_.path() / "cache").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    address_ = "unix:path=" + (root_.path() / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    bus_ = ChildProcess::start(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, log());
    ASSERT_TRUE(bus_);
    ASSERT_TRUE(wait_until([&] {
      probe_.emplace(address_);
      return probe_->connected();
    })) << file_text(log());
    start_store(/*unlocked=*/true);
  }

  std::filesystem::path log() const { return root_.path() / "services.log"; }

  // Starts gnome-keyring in the foreground, replacing whatever owns the name, and waits until
  // it owns the name under a new unique name.
  void start_store(bool unlocked) {
    const auto before = probe_->store_owner();
    std::vector<std::string> args = {"gnome-keyring-daemon", "--replace", "--foreground",
                                     "--components=secrets"};
    if (unlocked) args.emplace_back("--unlock");
    auto started = ChildProcess::start(args, log(), unlocked ? keyring_password : "");
    ASSERT_TRUE(started);
    std::optional<std::string> owner;
    ASSERT_TRUE(wait_until([&] {
      owner = probe_->store_owner();
      return owner && owner != before;
    })) << file_text(log());
    // The old store, when it was replaced, ends on its own; reaping it here keeps it from
    // holding the files while the new one works.
    store_ = std::move(*started);
  }

  void kill_store() {
    store_.reset();
    ASSERT_TRUE(wait_until([&] { return !probe_->store_owner(); }))
        << "the killed store still owns the name (bus activation?)";
  }

  // Another program's item, written with libsecret's command-line tool on a connection of its own.
  bool another_program_stores(const std::string& account, const std::string& secret) {
    const std::string command =
        "secret-tool store --label=other xdg:schema "
        "app.kestrova.desktop.Setting service " +
        service_ + " account " + account;
    FILE* tool = ::popen(command.c_str(), "w");
    if (tool == nullptr) return false;
    std::fwrite(secret.data(), 1, secret.size(), tool);
    return ::pclose(tool) == 0;
  }
  std::optional<std::string> another_program_reads(const std::string& account) {
    const std::string command =
        "secret-tool lookup service " + service_ + " account " + account + " 2>/dev/null";
    FILE* tool = ::popen(command.c_str(), "r");
    if (tool == nullptr) return std::nullopt;
    std::string text;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, tool)) > 0;)
      text.append(buffer, got);
    if (::pclose(tool) != 0) return std::nullopt;
    return text;
  }

  // The layer and the key operations the page and the dictation use, as the running program
  // holds them: one keychain object for the whole test.
  void expect_keys_work(const std::string& stage) {
    SCOPED_TRACE(stage);
    const std::string groq = "gsk_" + stage + "_0123456789";
    ASSERT_TRUE(another_program_stores("groq_api_key", groq));
    // The dictation's read of the key and the page's status.
    const auto loaded =
        test_support::revealed(store::load_api_key(store_api_, store::Provider::Groq));
    EXPECT_EQ(loaded ? *loaded : loaded.error(), groq);
    const auto status = store::api_key_status(store_api_);
    EXPECT_TRUE(status.groq_set);
    // A save from the page reaches the store that runs now.
    const std::string openai = "sk-" + stage + "-abcdefghijkl";
    const auto saved = store::save_api_key(store_api_, "openai", openai);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(another_program_reads("openai_api_key"), std::optional<std::string>(openai));
    const auto reloaded =
        test_support::revealed(store::load_api_key(store_api_, store::Provider::OpenAI));
    EXPECT_EQ(reloaded ? *reloaded : reloaded.error(), openai);
  }

  TempFolder root_{"kestrova-keyring"};
  std::string address_;
  std::optional<ChildProcess> bus_;
  std::optional<BusProbe> probe_;
  std::optional<ChildProcess> store_;
  const std::string service_ = "app.kestrova.desktop";
  SecretKeychain keychain_;
  fake::FakeClipboard clipboard_;
  store::Store store_api_{{keychain_, clipboard_, std::nullopt}};
};

TEST_F(SecretServiceRestart, KeysWorkAfterTheStoreIsKilledOrReplaced) {
  const struct {
    const char* name;
    Restart restart;
  } rows[] = {
      {"killed_then_started", Restart::killed_then_started},
      {"replaced_while_running", Restart::replaced_while_running},
      {"killed_again", Restart::killed_then_started},
  };
  expect_keys_work("before");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.restart == Restart::killed_then_started) kill_store();
    start_store(/*unlocked=*/true);
    expect_keys_work(row.name);
  }
}

TEST_F(SecretServiceRestart, StoreThatComesBackLockedAnswersAndWorksOnceUnlocked) {
  expect_keys_work("before");
  kill_store();
  start_store(/*unlocked=*/false);
  ASSERT_EQ(probe_->login_locked(), std::optional<bool>(true));

  // On the main loop's thread a locked store is refused at once, and the store is asked to show
  // its unlock prompt (it has no display here, and says so in its log).
  {
    MainLoopOwner main_loop;
    const auto prompts_before = count_of(file_text(log()), no_prompt_line);
    const auto loaded = store::load_api_key(store_api_, store::Provider::Groq);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(
        "Couldn't access platform secure storage: the keychain is locked"))
        << loaded.error();
    EXPECT_EQ(store::save_api_key(store_api_, "groq", "gsk_while_locked_0123"),
              Status(fail("Could not save API key to the system keychain.")));
    EXPECT_FALSE(store::api_key_status(store_api_).groq_set);
    EXPECT_TRUE(wait_until([&] {
      g_main_context_iteration(nullptr, FALSE);
      return count_of(file_text(log()), no_prompt_line) > prompts_before;
    })) << "the store was never asked to unlock";
  }

  // Elsewhere the library's own wait on the prompt runs; with no prompt to show, the calls come
  // back (no key, or the store's refusal), and no key is reported as present.
  EXPECT_FALSE(store::load_api_key(store_api_, store::Provider::Groq));
  EXPECT_FALSE(store::api_key_status(store_api_).groq_set);
  EXPECT_FALSE(store::save_api_key(store_api_, "groq", "gsk_while_locked_0123"));

  std::string error;
  ASSERT_TRUE(probe_->unlock_login(error)) << error;
  ASSERT_TRUE(wait_until([&] { return probe_->login_locked() == std::optional<bool>(false); }));
  expect_keys_work("unlocked");
}

}  // namespace
}  // namespace kestrova::platform

namespace kestrova::platform {
namespace {

// A store that stops answering (stopped, swapping) must not hold the windows: on the main loop's
// thread the call gives up within a few seconds, where the library alone waits 25 s.
TEST_F(SecretServiceRestart, StoreThatStopsAnsweringIsRefusedInTimeOnTheMainLoopThread) {
  expect_keys_work("before");
  ASSERT_TRUE(store_->signal(SIGSTOP));
  auto save = std::async(std::launch::async, [&] {
    MainLoopOwner main_loop;
    return store::save_api_key(store_api_, "groq", "gsk_while_stopped_0123");
  });
  const bool in_time = save.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  ASSERT_TRUE(store_->signal(SIGCONT));
  ASSERT_TRUE(in_time) << "the save waited on the stopped store";
  EXPECT_EQ(save.get(), Status(fail("Could not save API key to the system keychain.")));
  expect_keys_work("answering again");
}

}  // namespace
}  // namespace kestrova::platform
