#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace kestrova::files {

// An open file descriptor, closed when dropped; moved, never copied. -1 holds nothing.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// The system's description of an errno value ("Permission denied").
std::string error_text(int error_number);

// The largest file read_file reads: far above any data file, log or mirror of the application,
// and small enough that a runaway file never exhausts memory.
inline constexpr std::uintmax_t max_read_size = std::uintmax_t{256} * 1024 * 1024;

// Whether a read opens a symbolic link that stands in the file's place (the last component of
// its path); a refused link fails with the system's error text.
enum class Links { follow, refuse };

// The file's whole content; the error is the system's error text, "the file is not a regular file"
// (a FIFO or a device: never waited on) or "the file is larger than 256 MiB".
Result<std::string> read_file(const std::filesystem::path& path, Links links = Links::follow);
// As read_file, but a missing file is none rather than an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                       Links links = Links::follow);

// Whether content of `size` bytes could be read back by read_file; the error is "the file would
// be larger than 256 MiB". A writer checks it first, so it never leaves a file its reader refuses.
[[nodiscard]] Status fits_read_limit(std::uintmax_t size);

// Creates the folder with all missing parents (nothing to do when it exists); with `mode`, a
// created folder gets exactly those permission bits.
Status create_folders(const std::filesystem::path& folder,
                      std::optional<std::filesystem::perms> mode = std::nullopt);

// Removes the temporary files that write_file_atomic left beside `path` when a write of it was cut
// short (a crash); only for callers that keep every write of the file behind one lock.
void remove_stale_temporaries(const std::filesystem::path& path);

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
