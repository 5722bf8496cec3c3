#pragma once
// An in-memory stand-in for the desktop's folders and handlers, for tests: a Downloads folder the
// test chooses, every open_url and reveal_in_folder call recorded, and failures on demand. Safe to
// use from several threads.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"

namespace kestrova::platform::fake {

class FakeDesktopServices final : public Desktop {
 public:
  // The folder is answered as it is; it need not exist (nor is it created).
  explicit FakeDesktopServices(std::filesystem::path downloads);

  Result<std::filesystem::path> downloads_folder() override;
  Status open_url(std::string_view url) override;
  Status reveal_in_folder(const std::filesystem::path& item) override;

  // Failures on demand: while set, the call fails with this error text (still recorded).
  void fail_downloads(std::optional<std::string> error);
  void fail_open_url(std::optional<std::string> error);
  void fail_reveal(std::optional<std::string> error);

  // Every address and item passed in, failed calls included, oldest first.
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> revealed_items() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path downloads_;
  std::optional<std::string> downloads_error_;
  std::optional<std::string> open_url_error_;
  std::optional<std::string> reveal_error_;
  std::vector<std::string> opened_urls_;
  std::vector<std::filesystem::path> revealed_;
};

}  // namespace kestrova::platform::fake
