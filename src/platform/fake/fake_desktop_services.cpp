#include "platform/fake/fake_desktop_services.hpp"

#include <utility>

namespace kestrova::platform::fake {

namespace {

Status answer(const std::optional<std::string>& error) {
  if (error) return fail(*error);
  return {};
}

}  // namespace

FakeDesktopServices::FakeDesktopServices(std::filesystem::path downloads)
    : downloads_(std::move(downloads)) {}

Result<std::filesystem::path> FakeDesktopServices::downloads_folder() {
  std::lock_guard lock(mutex_);
  if (downloads_error_) return fail(*downloads_error_);
  return downloads_;
}

Status FakeDesktopServices::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_urls_.emplace_back(url);
  return answer(open_url_error_);
}

Status FakeDesktopServices::reveal_in_folder(const std::filesystem::path& item) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(item);
  return answer(reveal_error_);
}

void FakeDesktopServices::fail_downloads(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  downloads_error_ = std::move(error);
}

void FakeDesktopServices::fail_open_url(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

void FakeDesktopServices::fail_reveal(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  reveal_error_ = std::move(error);
}

std::vector<std::string> FakeDesktopServices::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<std::filesystem::path> FakeDesktopServices::revealed_items() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

}  // namespace kestrova::platform::fake
