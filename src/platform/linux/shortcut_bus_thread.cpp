#include "platform/linux/shortcut_bus_thread.hpp"

#include <pthread.h>

#include <utility>

#include "platform/linux/wayland/session_bus.hpp"

namespace kestrova::platform {

ShortcutBusThread::ShortcutBusThread(const std::string& name)
    : thread_([name] {
        // Linux keeps 15 bytes of a thread name and refuses longer ones outright.
        (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      }) {}

Result<std::unique_ptr<ShortcutBusThread>> ShortcutBusThread::start(const std::string& name) {
  std::unique_ptr<ShortcutBusThread> thread(new ShortcutBusThread(name));
  auto connected = thread->run([&thread] {
    auto connection = session_bus::connect();
    if (!connection) return Status(std::unexpected(connection.error()));
    thread->connection_ = std::move(*connection);
    return Status{};
  });
  if (!connected) return std::unexpected(connected.error());
  return thread;
}

ShortcutBusThread::~ShortcutBusThread() {
  thread_.run([this] {
    if (connection_) (void)g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
  });
}

bool ShortcutBusThread::wait_until(std::chrono::milliseconds limit,
                                   const std::function<bool()>& done) {
  return session_bus::iterate_until(thread_.context(), limit, done);
}

}  // namespace kestrova::platform
