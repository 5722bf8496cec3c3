#pragma once
// Things put where the application expects a plain file of its own (a FIFO, a link to /dev/zero, a
// sparse file far larger than any real one), and a way to run a call that might block on them
// without hanging the suite.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/wait.hpp"

namespace kestrova::test_support {

enum class Hostile {
  Fifo,           // a named pipe nobody writes to
  LinkToDevZero,  // a symbolic link to the endless /dev/zero
  Oversized,      // a sparse regular file of the given size (no disk space used)
};

// Replaces whatever is at `path` (creating the folders on the way); `size` is for Oversized.
inline void plant(Hostile kind, const std::filesystem::path& path, std::uintmax_t size = 0) {
  std::filesystem::create_directories(path.parent_path());
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  switch (kind) {
    case Hostile::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      return;
    case Hostile::LinkToDevZero:
      std::filesystem::create_symlink("/dev/zero", path);
      return;
    case Hostile::Oversized: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("open failed");
      const int truncated = ::ftruncate(fd, static_cast<off_t>(size));
      ::close(fd);
      if (truncated != 0) throw std::runtime_error("ftruncate failed");
      return;
    }
  }
}

// Runs `work` on a thread of its own and waits up to `limit` for it. When it is still running then
// (blocked on the FIFO at `fifo`), the FIFO is opened and closed from both ends until the call
// comes back, and the answer is false: the call would have hung.
inline bool finishes_in_time(const std::function<void()>& work, const std::filesystem::path& fifo,
                             std::chrono::milliseconds limit = test_support::wait_limit) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  bool in_time = done.wait_for(limit) == std::future_status::ready;
  if (!in_time) {
    // A writer released this way finds no reader: its write must fail, not kill the process.
    ::signal(SIGPIPE, SIG_IGN);
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  runner.join();
  done.get();
  return in_time;
}

}  // namespace kestrova::test_support
