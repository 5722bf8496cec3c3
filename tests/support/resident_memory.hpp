#pragma once
// How much more memory the process holds at its peak during a stretch of a test than at its start.
//
// The sanitizers' allocators keep freed blocks resident for a while to catch uses after free, so
// under them the resident set says little about what the program holds; there the measure is the
// live heap as the allocator's own hooks count it. Elsewhere it is the peak of the resident set.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTROVA_TEST_SANITIZED_HEAP 1
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

namespace kestrova::test_support {

#ifdef KESTROVA_TEST_SANITIZED_HEAP
namespace heap_count {
inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> peak{0};

inline void allocated(const volatile void*, std::size_t size) {
  const std::int64_t now =
      live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

inline void freed(const volatile void* pointer) {
  if (pointer != nullptr) {
    live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
  }
}

inline bool installed() {
  static const bool done = __sanitizer_install_malloc_and_free_hooks(&allocated, &freed) != 0;
  return done;
}
}  // namespace heap_count
#endif

// The resident set of the process: now and its peak, in bytes.
struct ResidentSet {
  std::size_t now = 0;
  std::size_t peak = 0;
};

inline std::optional<ResidentSet> resident_set() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return std::nullopt;
  ResidentSet set;
  int seen = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long kb = 0;
    if (std::sscanf(line, "VmRSS: %lu kB", &kb) == 1) {
      set.now = kb * 1024;
      ++seen;
    }
    if (std::sscanf(line, "VmHWM: %lu kB", &kb) == 1) {
      set.peak = kb * 1024;
      ++seen;
    }
  }
  std::fclose(status);
  if (seen != 2) return std::nullopt;
  return set;
}

class MemoryGrowth {
 public:
  // Starts a stretch; none when this system cannot measure it.
  static std::optional<MemoryGrowth> start() {
#ifdef KESTROVA_TEST_SANITIZED_HEAP
    if (!heap_count::installed()) return std::nullopt;
    const std::int64_t now = heap_count::live.load();
    heap_count::peak.store(now);
    return MemoryGrowth(now);
#else
    // Writing 5 starts the peak again from the current size (Linux 4.0 and later).
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return std::nullopt;
    const bool written = std::fputs("5", refs) >= 0;
    if (std::fclose(refs) != 0 || !written) return std::nullopt;
    const auto set = resident_set();
    if (!set) return std::nullopt;
    return MemoryGrowth(static_cast<std::int64_t>(set->now));
#endif
  }

  // The peak since start() above where it started, in bytes; 0 when it never rose.
  std::size_t peak_growth() const {
#ifdef KESTROVA_TEST_SANITIZED_HEAP
    const std::int64_t peak = heap_count::peak.load();
#else
    const auto set = resident_set();
    const std::int64_t peak = set ? static_cast<std::int64_t>(set->peak) : start_;
#endif
    return peak > start_ ? static_cast<std::size_t>(peak - start_) : 0;
  }

 private:
  explicit MemoryGrowth(std::int64_t start) : start_(start) {}
  std::int64_t start_;
};

}  // namespace kestrova::test_support
