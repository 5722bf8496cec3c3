#include "shell/updater_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/files.hpp"

namespace kestrova::shell {
namespace fs = std::filesystem;
namespace {

struct ReadDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteDeleter>;

std::unexpected<std::string> not_allowed(std::string_view name) {
  return fail("The update package holds an entry that is not allowed: {}", name);
}

std::unexpected<std::string> broken(archive* handle) {
  const char* reason = archive_error_string(handle);
  return fail("The update package could not be unpacked: {}",
              reason != nullptr ? reason : "the archive is damaged");
}

// The entry's path below the tree's root: no absolute path and no ".." component. The root
// itself ("./") is the empty path.
std::optional<fs::path> relative_inside(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  fs::path relative;
  while (!name.empty()) {
    const std::size_t end = name.find('/');
    const std::string_view part = name.substr(0, end);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= part;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return relative;
}

// Whether a symbolic link at `link` (relative to the root) pointing at `target` resolves inside
// the tree, judged on the names alone; the writer refuses to follow links already on disk.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  long depth = 0;
  for (const auto& part : link.parent_path()) {
    if (!part.empty()) ++depth;
  }
  while (!target.empty()) {
    const std::size_t end = target.find('/');
    const std::string_view part = target.substr(0, end);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (end == std::string_view::npos) break;
    target.remove_prefix(end + 1);
  }
  return true;
}

// Points the entry at its place under `root`; none for the root folder itself, which exists.
Result<bool> place_entry(archive_entry* entry, const fs::path& root) {
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr) return not_allowed("(a name that cannot be read)");
  const std::string_view name(raw_name);
  const auto relative = relative_inside(name);
  if (!relative) return not_allowed(name);

  if (const char* hardlink = archive_entry_hardlink(entry)) {
    const auto target = relative_inside(hardlink);
    if (!target || target->empty()) return not_allowed(name);
    archive_entry_set_hardlink(entry, (root / *target).c_str());
  } else {
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*relative, target)) return not_allowed(name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return not_allowed(name);
    }
    if (relative->empty()) {
      if (type != AE_IFDIR) return not_allowed(name);
      return false;
    }
    const mode_t keep = type == AE_IFDIR ? 0700 : 0600;
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | keep);
  }
  if (relative->empty()) return not_allowed(name);
  archive_entry_set_pathname(entry, (root / *relative).c_str());
  return true;
}

Status copy_data(archive* reader, archive* writer, std::uint64_t& written,
                 const UnpackLimits& limits) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) return broken(reader);
    written += size;
    if (written > limits.max_total_bytes) {
      return fail("The update package unpacks to more than {} MiB; it was not installed.",
                  limits.max_total_bytes >> 20);
    }
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) return broken(writer);
  }
}

// 0, or the errno of the failed exchange.
int exchange_trees(const fs::path& staged, const fs::path& installed) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

Status unpack_package(std::string_view archive, const fs::path& into, UnpackLimits limits) {
  std::error_code error;
  const fs::path root = fs::canonical(into, error);
  if (error) return fail("The update package could not be unpacked: {}", error.message());

  ArchiveReader reader(archive_read_new());
  ArchiveWriter writer(archive_write_disk_new());
  if (!reader || !writer) return fail("The update package could not be unpacked: out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Absolute names are ours (the root joined to a checked relative name), so only the ".." and
  // symbolic-link guards of the writer apply.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return broken(reader.get());
  }

  std::uint64_t entries = 0;
  std::uint64_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return broken(reader.get());
    if (++entries > limits.max_entries) {
      return fail("The update package holds more than {} entries; it was not installed.",
                  limits.max_entries);
    }
    KESTROVA_TRY(write, place_entry(entry, root));
    if (!write) continue;
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return broken(writer.get());
    if (archive_entry_size(entry) > 0) {
      KESTROVA_TRY_STATUS(copy_data(reader.get(), writer.get(), written, limits));
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return broken(writer.get());
  }
  if (entries == 0) return fail("The update package could not be unpacked: it is empty");
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return broken(writer.get());
  return {};
}

Result<fs::path> folder_beside(const fs::path& installed, std::string_view role) {
  std::string pattern = (installed.parent_path() / fmt::format(".{}-{}-XXXXXX",
                                                               installed.filename().string(), role))
                            .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("Could not install the update: {}", files::error_text(errno));
  }
  return fs::path(pattern);
}

Status swap_in_tree(const fs::path& staged, const fs::path& installed, SwapMethod method) {
  if (method == SwapMethod::Exchange) {
    const int cause = exchange_trees(staged, installed);
    if (cause == 0) {
      std::error_code ignored;
      fs::remove_all(staged, ignored);  // now the old tree
      return {};
    }
    if (cause != EINVAL && cause != ENOSYS && cause != EOPNOTSUPP) {
      return fail("Could not install the update: {}", files::error_text(cause));
    }
  }

  // An empty folder with a fresh name holds the place; rename replaces an empty folder.
  KESTROVA_TRY(aside, folder_beside(installed, "old"));
  if (::rename(installed.c_str(), aside.c_str()) != 0) {
    const int cause = errno;
    ::rmdir(aside.c_str());
    return fail("Could not install the update: {}", files::error_text(cause));
  }
  if (::rename(staged.c_str(), installed.c_str()) != 0) {
    const int cause = errno;
    ::rename(aside.c_str(), installed.c_str());
    return fail("Could not install the update: {}", files::error_text(cause));
  }
  std::error_code ignored;
  fs::remove_all(aside, ignored);
  return {};
}

}  // namespace kestrova::shell
