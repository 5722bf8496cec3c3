#pragma once
// D-Bus for the tests: a bus daemon of the test's own, and a service served from a thread of its
// own so that it answers while the test waits in a blocking call (a connection to the bus at an
// address, the objects its set-up registers there, and a well-known name; dropping it takes it off
// the bus, name and all).

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/linux/context_thread.hpp"
#include "support/wait.hpp"

namespace kestrova::desktop_test {

// A bus daemon of the test's own (no other program's bus is touched); its address once it
// listens, or empty when it could not start.
class PrivateBus {
 public:
  PrivateBus() {
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"),
                     nullptr};
    gint out = -1;
    if (!g_spawn_async_with_pipes(
            nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr)) {
      return;
    }
    // The daemon prints its address once it listens.
    char ch = 0;
    while (read(out, &ch, 1) == 1 && ch != '\n') address_ += ch;
    close(out);
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_;
};

class BusService {
 public:
  // Runs on the service's thread once it is connected, before the name is asked for; the objects
  // registered there are served on that thread.
  using SetUp = std::function<void(GDBusConnection*)>;

  BusService(const std::string& address, std::string name, SetUp set_up) {
    thread_.run([&] { serve(address, name, set_up); });
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;
  ~BusService() {
    thread_.run([this] {
      if (name_ != 0) g_bus_unown_name(name_);
      if (connection_ == nullptr) return;
      (void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    });
  }

  // True once the service owns its name; false when the bus refused it or never answered.
  bool wait_owned() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, test_support::wait_limit, [this] { return owned_ || failed_; });
    return owned_;
  }

  // Runs the job on the service's thread and waits until it has run.
  void run(const std::function<void()>& job) { thread_.run(job); }

 private:
  void serve(const std::string& address, const std::string& name, const SetUp& set_up) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) {
      settle(false);
      return;
    }
    set_up(connection_);
    name_ =
        g_bus_own_name_on_connection(connection_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     &BusService::on_owned, &BusService::on_lost, this, nullptr);
  }

  void settle(bool owned) {
    const std::lock_guard lock(mutex_);
    (owned ? owned_ : failed_) = true;
    changed_.notify_all();
  }
  static void on_owned(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<BusService*>(self)->settle(true);
  }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<BusService*>(self)->settle(false);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  GDBusConnection* connection_ = nullptr;  // made, used and closed on the thread
  guint name_ = 0;
  // Last: its thread ends before the rest goes.
  platform::ContextThread thread_;
};

}  // namespace kestrova::desktop_test
