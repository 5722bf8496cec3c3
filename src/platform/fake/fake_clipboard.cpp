#include "platform/fake/fake_clipboard.hpp"

#include <algorithm>

namespace kestrova::platform::fake {

Status FakeClipboard::open() {
  std::scoped_lock lock(mutex_);
  calls_.push_back(Call::Open);
  if (open_error_) return fail(*open_error_);
  return {};
}

Result<std::string> FakeClipboard::read_text() {
  std::scoped_lock lock(mutex_);
  calls_.push_back(Call::Read);
  if (read_error_) return fail(*read_error_);
  if (!text_) return fail(std::string(no_text_text));
  return *text_;
}

Status FakeClipboard::write_text(std::string_view text) {
  std::scoped_lock lock(mutex_);
  calls_.push_back(Call::Write);
  if (write_error_) return fail(*write_error_);
  text_ = std::string(text);
  writes_.emplace_back(text);
  return {};
}

void FakeClipboard::put_text(std::string_view text) {
  std::scoped_lock lock(mutex_);
  text_ = std::string(text);
}

void FakeClipboard::put_non_text() {
  std::scoped_lock lock(mutex_);
  text_.reset();
}

std::optional<std::string> FakeClipboard::peek() const {
  std::scoped_lock lock(mutex_);
  return text_;
}

void FakeClipboard::fail_open(std::optional<std::string> error) {
  std::scoped_lock lock(mutex_);
  open_error_ = std::move(error);
}

void FakeClipboard::fail_read(std::optional<std::string> error) {
  std::scoped_lock lock(mutex_);
  read_error_ = std::move(error);
}

void FakeClipboard::fail_write(std::optional<std::string> error) {
  std::scoped_lock lock(mutex_);
  write_error_ = std::move(error);
}

std::vector<std::string> FakeClipboard::writes() const {
  std::scoped_lock lock(mutex_);
  return writes_;
}

std::vector<FakeClipboard::Call> FakeClipboard::calls() const {
  std::scoped_lock lock(mutex_);
  return calls_;
}

std::size_t FakeClipboard::count(Call call) const {
  std::scoped_lock lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count(calls_, call));
}

}  // namespace kestrova::platform::fake
