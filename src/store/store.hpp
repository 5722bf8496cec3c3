#pragma once
// The store's view of the application: the keychain, the clipboard and the application data
// folder, plus the locks that keep overlapping read-change-write cycles from losing changes.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/keychain.hpp"

namespace kestrova::store {

// Owner-only: the data folder holds the diagnostic log and the keychain mirror.
inline constexpr std::filesystem::perms data_folder_mode = std::filesystem::perms::owner_all;

// "Could not encode {what}: a text is not valid UTF-8", for a value refused before it is written.
inline std::string encode_failure(std::string_view what) {
  return fmt::format("Could not encode {}: a text is not valid UTF-8", what);
}

class Store {
 public:
  struct Options {
    platform::Keychain& keychain;
    platform::Clipboard& clipboard;
    // The application data folder (data files, log, keychain mirror); none when the home folder
    // is unknown, which also means there is no mirror.
    std::optional<std::filesystem::path> data_folder;
    // Source of the per-machine identifier behind the mirror keystream.
    std::filesystem::path machine_id_file = "/etc/machine-id";
  };

  explicit Store(Options options)
      : keychain_(options.keychain),
        clipboard_(options.clipboard),
        data_folder_(std::move(options.data_folder)),
        machine_id_file_(std::move(options.machine_id_file)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  platform::Keychain& keychain() const { return keychain_; }
  platform::Clipboard& clipboard() const { return clipboard_; }
  const std::optional<std::filesystem::path>& data_folder() const { return data_folder_; }
  const std::filesystem::path& machine_id_file() const { return machine_id_file_; }

  // The application data folder, or the reason it cannot be determined.
  Result<std::filesystem::path> app_data_dir() const {
    if (!data_folder_) return fail("the home folder is not set");
    return *data_folder_;
  }

  // One lock for the mirror file and one per data file; each guards a whole read-change-write.
  std::mutex& mirror_lock() const { return mirror_lock_; }
  std::mutex& templates_lock() const { return templates_lock_; }
  std::mutex& snippets_lock() const { return snippets_lock_; }
  std::mutex& vocabulary_lock() const { return vocabulary_lock_; }
  // Serialises appends to the diagnostic log with its trimming, so a trim drops no new line.
  std::mutex& log_lock() const { return log_lock_; }

 private:
  platform::Keychain& keychain_;
  platform::Clipboard& clipboard_;
  std::optional<std::filesystem::path> data_folder_;
  std::filesystem::path machine_id_file_;
  mutable std::mutex mirror_lock_;
  mutable std::mutex templates_lock_;
  mutable std::mutex snippets_lock_;
  mutable std::mutex vocabulary_lock_;
  mutable std::mutex log_lock_;
};

}  // namespace kestrova::store
