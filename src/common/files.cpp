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

std::string error_text(int error_number) { return std::strerror(error_number); }

namespace {

// Closes the descriptor on every road out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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

std::string temporary_name(const fs::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".{}.tmp-{:x}", target.filename().string(), random() & 0xFFFFFFFFFFu);
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(error_text(errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(content));
}

Result<std::string> read_file(const fs::path& path) {
  auto content = read_file_if_exists(path);
  if (!content) return fail(std::move(content).error());
  if (!*content) return fail(error_text(ENOENT));
  return std::move(**content);
}

Status create_folders(const fs::path& folder, std::optional<fs::perms> mode) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  if (mode) {
    fs::permissions(folder, *mode, fs::perm_options::replace, error);
    if (error) return fail(error.message());
  }
  return {};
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

  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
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
