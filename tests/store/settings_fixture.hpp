#pragma once
// A store over a temporary data folder, a machine identifier file and the in-memory keychain.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/product.hpp"
#include "platform/clipboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "store/store.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace kestrova::store::settings_testing {

namespace fs = std::filesystem;

// These suites never touch the clipboard.
class NoClipboard final : public platform::Clipboard {
 public:
  Status open() override { return fail("no clipboard here"); }
  Result<std::string> read_text() override { return fail("no clipboard here"); }
  Status write_text(std::string_view) override { return fail("no clipboard here"); }
};

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

// The identity of a file's content: changes whenever the file is replaced or rewritten.
struct FileStamp {
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

inline std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                                    info.st_mtim.tv_nsec};
}

inline constexpr std::string_view test_machine_id = "4f1c2b9e8a7d4e3f9b0c1d2e3f4a5b6c";

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() { write_bytes(machine_id_file_, std::string(test_machine_id) + "\n"); }

  // A keychain item of the application's service, as held (without recording a call).
  std::optional<std::string> item(std::string_view account) const {
    return keychain_.peek(product::identifier, account);
  }
  void put_item(std::string_view account, std::string_view value) {
    keychain_.put(product::identifier, account, value);
  }
  fs::path mirror_path() const { return data_ / "settings-mirror.json"; }
  std::optional<std::string> mirror_text() const { return read_bytes(mirror_path()); }
  void write_mirror(std::string_view content) const { write_bytes(mirror_path(), content); }
  fs::path log_path() const { return data_ / "kestrova.log"; }
  std::optional<std::string> log_text() const { return read_bytes(log_path()); }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(log_text().value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The keychain calls that changed something.
  std::size_t write_calls() const {
    std::size_t count = 0;
    for (const auto& call : keychain_.calls()) {
      if (call.kind != platform::fake::FakeKeychain::Call::Get) ++count;
    }
    return count;
  }

  TempFolder temp_{"kestrova-settings"};
  platform::fake::FakeKeychain keychain_;
  NoClipboard clipboard_;
  fs::path data_ = temp_.path() / "share" / std::string(product::identifier);
  fs::path machine_id_file_ = temp_.path() / "machine-id";
  Store store_{Store::Options{keychain_, clipboard_, data_, machine_id_file_}};
};

}  // namespace kestrova::store::settings_testing
