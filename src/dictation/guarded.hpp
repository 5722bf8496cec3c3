#pragma once
// A value behind an ordinary blocking mutex that remembers when a holder failed (threw) while
// holding it, so that later holders can refuse rather than use a value left half-changed.

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace kestrova::dictation {

// What a poisoned lock reports to its next holder.
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    // True when an earlier holder failed while holding the lock.
    [[nodiscard]] bool poisoned() const { return owner_->poisoned_; }
    [[nodiscard]] T& value() { return owner_->value_; }
    [[nodiscard]] T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;  // written and read only under mutex_
};

}  // namespace kestrova::dictation
