#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "common/product.hpp"

namespace kestrova::files {
namespace fs = std::filesystem;

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string error_text(int error_number) {
  return std::strerror(error_number);
}

namespace {

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// ".<name>.tmp-" followed by a random hexadecimal number.
std::string temporary_prefix(const fs::path& target) {
  return fmt::format(".{}.tmp-", target.filename().string());
}

std::string temporary_name(const fs::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}{:x}", temporary_prefix(target), random() & 0xFFFFFFFFFFu);
}

constexpr std::uintmax_t max_read_mib = max_read_size / (1024 * 1024);

std::string too_large_text() {
  return fmt::format("the file is larger than {} MiB", max_read_mib);
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path, Links links) {
  // Non-blocking, so that opening a FIFO never waits for a writer; only a regular file is read.
  const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("the file is not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > max_read_size) return fail(too_large_text());
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_read_size)
      return fail(too_large_text());
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(content));
}

Result<std::string> read_file(const fs::path& path, Links links) {
  auto content = read_file_if_exists(path, links);
  if (!content) return fail(std::move(content).error());
  if (!*content) return fail(error_text(ENOENT));
  return std::move(**content);
}

Status fits_read_limit(std::uintmax_t size) {
  if (size > max_read_size) return fail("the file would be larger than {} MiB", max_read_mib);
  return {};
}

Status create_folders(const fs::path& folder, std::optional<fs::perms> mode) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  if (folder.has_parent_path() && folder.has_relative_path()) {
    fs::create_directories(folder.parent_path(), error);
    if (error) return fail(error.message());
  }
  // The last folder is made with its bits from the start, so it is never open to others, not
  // even for a moment; the umask may take bits away, which the chmod puts right.
  const mode_t bits = mode ? static_cast<mode_t>(*mode) : mode_t{0777};
  if (::mkdir(folder.c_str(), bits) != 0) {
    if (errno == EEXIST && fs::is_directory(folder, error)) return {};
    return fail(error_text(errno));
  }
  if (mode && ::chmod(folder.c_str(), bits) != 0) return fail(error_text(errno));
  return {};
}

void remove_stale_temporaries(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(path);
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view number = std::string_view(name).substr(prefix.size());
    const bool ours =
        !number.empty() && number.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    std::error_code ignored;
    if (ours && it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

Status write_file_atomic(const fs::path& path, std::string_view content,
                         std::optional<fs::perms> mode) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path temporary = folder / temporary_name(path);

  // An existing file keeps its permission bits; a new one gets 0666 less the umask, which the
  // kernel applies when the temporary file is created.
  std::optional<mode_t> bits;
  if (mode) {
    bits = static_cast<mode_t>(*mode);
  } else if (struct stat info{}; ::stat(path.c_str(), &info) == 0) {
    bits = info.st_mode & 07777;
  }

  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(error_text(errno));
  auto discard = [&](int error_number) {
    ::unlink(temporary.c_str());
    return fail(error_text(error_number));
  };
  // The bits are set before any content is written, so a secret is never readable by others.
  if (bits && ::fchmod(fd.get(), *bits) != 0) return discard(errno);
  if (auto written = write_all(fd.get(), content); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return discard(errno);
  if (::close(fd.release()) != 0) return discard(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);
  return {};
}

std::optional<fs::path> app_data_folder_from_environment() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path base = data_home != nullptr && fs::path(data_home).is_absolute()
                      ? fs::path(data_home)
                      : fs::path(home) / ".local" / "share";
  return base / std::string(product::identifier);
}

}  // namespace kestrova::files
