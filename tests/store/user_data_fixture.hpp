#pragma once
// A store over a temporary data folder, an in-memory keychain and an in-memory clipboard.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "store/store.hpp"

namespace kestrova::store::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-user-data-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class UserDataTest : public ::testing::Test {
 protected:
  std::filesystem::path file(std::string_view name) const { return data_ / name; }
  void write_file(std::string_view name, std::string_view content) const {
    write_bytes(file(name), content);
  }
  std::optional<std::string> file_text(std::string_view name) const {
    return read_bytes(file(name));
  }
  // The diagnostic log's messages, without their time stamps.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    std::istringstream lines(file_text("kestrova.log").value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t end = line.find("] ");
      messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
  }

  TempFolder temp_;
  platform::fake::FakeKeychain keychain_;
  platform::fake::FakeClipboard clipboard_;
  std::filesystem::path data_ = temp_.path() / "data";
  Store store_{Store::Options{keychain_, clipboard_, data_, temp_.path() / "machine-id"}};
};

}  // namespace kestrova::store::testing
