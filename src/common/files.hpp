#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::files {

// The system's description of an errno value ("Permission denied").
std::string error_text(int error_number);

// The file's whole content; the error is the system's error text.
Result<std::string> read_file(const std::filesystem::path& path);
// As read_file, but a missing file is none rather than an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Creates the folder with all missing parents (nothing to do when it exists); with `mode`, a
// created folder gets exactly those permission bits.
Status create_folders(const std::filesystem::path& folder,
                      std::optional<std::filesystem::perms> mode = std::nullopt);

// Writes the whole content through a temporary file in the same folder, flushed to disk and renamed
// over the target, so a crash or a full disk never leaves the file half-written or empty. With
// `mode` the file gets exactly those permission bits; without it a new file gets 0666 less the
// umask and an existing file keeps its bits. The error is the system's error text.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         std::optional<std::filesystem::perms> mode = std::nullopt);

// The XDG data folder of the application: $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an
// absolute path, else $HOME/.local/share/<identifier>; none when HOME is not set.
std::optional<std::filesystem::path> app_data_folder_from_environment();

}  // namespace kestrova::files
