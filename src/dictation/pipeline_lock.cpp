#include "dictation/pipeline_lock.hpp"

#include <utility>

namespace kestrova::dictation {

PipelinePermit& PipelinePermit::operator=(PipelinePermit&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void PipelinePermit::release() {
  if (auto* lock = std::exchange(lock_, nullptr)) lock->release();
}

PipelinePermit PipelineLock::try_acquire() {
  std::lock_guard guard(mutex_);
  if (held_) return PipelinePermit();
  held_ = true;
  return PipelinePermit(this);
}

void PipelineLock::acquire_async(Resume resume) {
  {
    std::lock_guard guard(mutex_);
    if (held_) {
      waiters_.push_back(std::move(resume));
      return;
    }
    held_ = true;
  }
  resume(PipelinePermit(this));
}

bool PipelineLock::is_held() const {
  std::lock_guard guard(mutex_);
  return held_;
}

std::size_t PipelineLock::waiting() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

void PipelineLock::release() {
  Resume next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The permit passes straight to the first waiter, so nobody can slip in between.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next(PipelinePermit(this));
}

}  // namespace kestrova::dictation
