#pragma once
// An in-memory keyboard synthesis for tests: records every key event with its time and fails on
// demand at any step.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.hpp"

namespace kestrova::platform::fake {

class FakeKeyboard final : public Keyboard {
 public:
  struct KeyEvent {
    PasteKey key;
    bool down;
    std::chrono::steady_clock::time_point at;
  };

  Result<std::unique_ptr<KeyboardSession>> create_session() override;

  // Failures on demand, until cleared with std::nullopt; a failed press or release sends nothing.
  void fail_create(std::optional<std::string> error);
  void fail_press(PasteKey key, std::optional<std::string> error);
  void fail_release(PasteKey key, std::optional<std::string> error);

  // Key events that reached the system, oldest first.
  [[nodiscard]] std::vector<KeyEvent> events() const;
  // The same as text: "modifier down", "v down", "v up", "modifier up".
  [[nodiscard]] std::vector<std::string> event_names() const;
  [[nodiscard]] std::size_t sessions_created() const;
  [[nodiscard]] std::size_t sessions_alive() const;
  void clear();

 private:
  class Session;
  mutable std::mutex mutex_;
  std::vector<KeyEvent> events_;
  std::optional<std::string> create_error_;
  std::optional<std::string> press_error_[3];
  std::optional<std::string> release_error_[3];
  std::size_t created_ = 0;
  std::size_t alive_ = 0;
};

}  // namespace kestrova::platform::fake
