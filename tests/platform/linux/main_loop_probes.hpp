#pragma once
// What a test watches while a call runs on the thread of the main loop: whether the loop kept
// turning, and how much memory the process took.

#include <glib.h>

#include <fstream>
#include <string>

namespace kestrova::desktop_test {

inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Counts the turns of a timer on the main loop while it lives.
class LoopTicks {
 public:
  LoopTicks() : source_(g_timeout_source_new(10)) {
    g_source_set_callback(
        source_,
        [](gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return G_SOURCE_CONTINUE;
        },
        &ticks_, nullptr);
    g_source_attach(source_, nullptr);
  }
  ~LoopTicks() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  LoopTicks(const LoopTicks&) = delete;
  LoopTicks& operator=(const LoopTicks&) = delete;
  [[nodiscard]] int ticks() const { return ticks_; }

 private:
  int ticks_ = 0;
  GSource* source_;
};

}  // namespace kestrova::desktop_test
