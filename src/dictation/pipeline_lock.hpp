#pragma once
// The pipeline lock: an asynchronous lock with one permit and no data. Waiters queue up in order
// and are resumed by a callback instead of blocking a thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace kestrova::dictation {

class PipelineLock;

// Holds the permit; giving it back (or destroying the holder) hands it to the next waiter.
class PipelinePermit {
 public:
  PipelinePermit() = default;
  PipelinePermit(PipelinePermit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  PipelinePermit& operator=(PipelinePermit&& other) noexcept;
  PipelinePermit(const PipelinePermit&) = delete;
  PipelinePermit& operator=(const PipelinePermit&) = delete;
  ~PipelinePermit() { release(); }

  [[nodiscard]] bool held() const { return lock_ != nullptr; }
  void release();

 private:
  friend class PipelineLock;
  explicit PipelinePermit(PipelineLock* lock) : lock_(lock) {}
  PipelineLock* lock_ = nullptr;
};

class PipelineLock {
 public:
  using Resume = std::function<void(PipelinePermit)>;

  PipelineLock() = default;
  PipelineLock(const PipelineLock&) = delete;
  PipelineLock& operator=(const PipelineLock&) = delete;

  // The permit when it is free at this moment, else an empty holder.
  [[nodiscard]] PipelinePermit try_acquire();
  // Calls `resume` with the permit once it is this caller's turn: at once on this thread when
  // the permit is free, else on the thread that gives the permit back. `resume` should only hand
  // the work on (for example to the runtime), since it runs inside somebody else's release.
  void acquire_async(Resume resume);
  [[nodiscard]] bool is_held() const;
  // How many callers are queued for the permit.
  [[nodiscard]] std::size_t waiting() const;

 private:
  friend class PipelinePermit;
  void release();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Resume> waiters_;
};

}  // namespace kestrova::dictation
