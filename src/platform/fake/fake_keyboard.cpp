#include "platform/fake/fake_keyboard.hpp"

namespace kestrova::platform::fake {
namespace {
std::size_t slot(PasteKey key) {
  return static_cast<std::size_t>(key);
}

const char* name_of(PasteKey key) {
  switch (key) {
    case PasteKey::modifier:
      return "modifier";
    case PasteKey::shift:
      return "shift";
    case PasteKey::v:
      break;
  }
  return "v";
}
}  // namespace

class FakeKeyboard::Session final : public KeyboardSession {
 public:
  explicit Session(FakeKeyboard& owner) : owner_(owner) {}
  ~Session() override {
    std::lock_guard guard(owner_.mutex_);
    --owner_.alive_;
  }
  Status press(PasteKey key) override { return send(key, true); }
  Status release(PasteKey key) override { return send(key, false); }

 private:
  Status send(PasteKey key, bool down) {
    std::lock_guard guard(owner_.mutex_);
    const auto& error = down ? owner_.press_error_[slot(key)] : owner_.release_error_[slot(key)];
    if (error) return fail(*error);
    owner_.events_.push_back({key, down, std::chrono::steady_clock::now()});
    return {};
  }
  FakeKeyboard& owner_;
};

Result<std::unique_ptr<KeyboardSession>> FakeKeyboard::create_session() {
  std::lock_guard guard(mutex_);
  if (create_error_) return fail(*create_error_);
  ++created_;
  ++alive_;
  return std::make_unique<Session>(*this);
}

void FakeKeyboard::fail_create(std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  create_error_ = std::move(error);
}

void FakeKeyboard::fail_press(PasteKey key, std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  press_error_[slot(key)] = std::move(error);
}

void FakeKeyboard::fail_release(PasteKey key, std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  release_error_[slot(key)] = std::move(error);
}

std::vector<FakeKeyboard::KeyEvent> FakeKeyboard::events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

std::vector<std::string> FakeKeyboard::event_names() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> names;
  for (const auto& e : events_) {
    names.push_back(std::string(name_of(e.key)) + (e.down ? " down" : " up"));
  }
  return names;
}

std::size_t FakeKeyboard::sessions_created() const {
  std::lock_guard guard(mutex_);
  return created_;
}

std::size_t FakeKeyboard::sessions_alive() const {
  std::lock_guard guard(mutex_);
  return alive_;
}

void FakeKeyboard::clear() {
  std::lock_guard guard(mutex_);
  events_.clear();
}

}  // namespace kestrova::platform::fake
