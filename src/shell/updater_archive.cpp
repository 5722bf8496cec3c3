#include "shell/updater_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

std::unexpected<std::string> too_large(const UnpackLimits& limits) {
  return fail("The update package unpacks to more than {} MiB; it was not installed.",
              limits.max_total_bytes >> 20);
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

// Where the entry lands below the root (empty for the root folder itself), once its name, type
// and the name of a hard link's original are known to stay inside.
struct CheckedEntry {
  fs::path relative;
  mode_t type = 0;
  std::optional<fs::path> hardlink;
};

Result<CheckedEntry> check_entry(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr) return not_allowed("(a name that cannot be read)");
  const std::string_view name(raw_name);
  auto relative = relative_inside(name);
  if (!relative) return not_allowed(name);
  CheckedEntry checked{std::move(*relative), archive_entry_filetype(entry), std::nullopt};
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    auto original = relative_inside(hardlink);
    if (!original || original->empty() || checked.relative.empty()) return not_allowed(name);
    checked.hardlink = std::move(*original);
    return checked;
  }
  if (checked.type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || *target == '\0') return not_allowed(name);
  } else if (checked.type != AE_IFREG && checked.type != AE_IFDIR) {
    return not_allowed(name);
  }
  if (checked.relative.empty() && checked.type != AE_IFDIR) return not_allowed(name);
  return checked;
}

// The symbolic links of the archive as they stand once every entry is in place (a later entry
// of the same name replaces an earlier one), by path below the root.
using LinkLayout = std::map<std::string, std::string>;

// Walks paths through the final layout as the system would, following links within links, and
// tells whether a walk stays inside the root. Link targets are judged where they lead, not by
// their names: with "d/up" -> "..", the link "e/esc" -> "../d/up/.." leaves the tree.
class LayoutWalk {
 public:
  explicit LayoutWalk(const LinkLayout& links) : links_(links) {}

  // From the folder `at` (names below the root, none of them a link), along `path`; false when
  // the walk leaves the root, is absolute or loops.
  bool stays_inside(std::vector<std::string>& at, std::string_view path) {
    if (path.starts_with('/')) return false;
    while (!path.empty()) {
      const std::size_t end = path.find('/');
      const std::string_view part = path.substr(0, end);
      path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.emplace_back(part);
      const auto link = links_.find(joined(at));
      if (link == links_.end()) continue;
      if (++hops_ > max_hops) return false;
      at.pop_back();
      if (!stays_inside(at, link->second)) return false;
    }
    return true;
  }

  static std::string joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names) {
      if (!path.empty()) path += '/';
      path += name;
    }
    return path;
  }

 private:
  static constexpr int max_hops = 40;  // as the kernel allows
  const LinkLayout& links_;
  int hops_ = 0;
};

bool link_resolves_inside(const std::string& link, const LinkLayout& links) {
  LayoutWalk walk(links);
  std::vector<std::string> at;
  return walk.stays_inside(at, fs::path(link).parent_path().string()) &&
         walk.stays_inside(at, links.at(link));
}

// A hard link to a symbolic link would copy the link's target to another folder, where it may
// lead elsewhere.
bool hard_links_a_link(const fs::path& original, const LinkLayout& links) {
  LayoutWalk walk(links);
  std::vector<std::string> at;
  if (!walk.stays_inside(at, original.parent_path().string())) return true;
  at.push_back(original.filename().string());
  return links.contains(LayoutWalk::joined(at));
}

struct ScannedEntry {
  std::string name;  // as the archive spells it
  CheckedEntry checked;
};

// Reads the whole archive before anything is written: every entry's name and type, the limits
// and where every link leads once all entries are in place.
Status scan_archive(archive* reader, const UnpackLimits& limits) {
  std::vector<ScannedEntry> links_and_hard_links;
  LinkLayout links;
  std::uint64_t entries = 0;
  std::uint64_t declared_bytes = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return broken(reader);
    if (++entries > limits.max_entries) {
      return fail("The update package holds more than {} entries; it was not installed.",
                  limits.max_entries);
    }
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0) {
      declared_bytes += static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    if (declared_bytes > limits.max_total_bytes) return too_large(limits);
    KESTROVA_TRY(checked, check_entry(entry));
    const std::string path = checked.relative.string();
    if (checked.type == AE_IFLNK && !checked.hardlink) {
      links[path] = archive_entry_symlink(entry);
    } else {
      links.erase(path);
    }
    if (checked.type == AE_IFLNK || checked.hardlink) {
      links_and_hard_links.push_back({archive_entry_pathname(entry), std::move(checked)});
    }
  }
  if (entries == 0) return fail("The update package could not be unpacked: it is empty");
  for (const ScannedEntry& scanned : links_and_hard_links) {
    const bool allowed = scanned.checked.hardlink
                             ? !hard_links_a_link(*scanned.checked.hardlink, links)
                             : link_resolves_inside(scanned.checked.relative.string(), links);
    if (!allowed) return not_allowed(scanned.name);
  }
  return {};
}

// Points the entry at its place under `root`; false for the root folder itself, which exists.
bool place_entry(archive_entry* entry, const CheckedEntry& checked, const fs::path& root) {
  if (checked.relative.empty()) return false;
  if (checked.hardlink) {
    archive_entry_set_hardlink(entry, (root / *checked.hardlink).c_str());
  } else {
    const mode_t keep = checked.type == AE_IFDIR ? 0700 : 0600;
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | keep);
  }
  archive_entry_set_pathname(entry, (root / checked.relative).c_str());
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
    if (written > limits.max_total_bytes) return too_large(limits);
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

Result<ArchiveReader> open_archive(std::string_view archive) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail("The update package could not be unpacked: out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return broken(reader.get());
  }
  return reader;
}

// The second reading of an archive that scan_archive accepted.
Status write_entries(archive* reader, archive* writer, const fs::path& root,
                     const UnpackLimits& limits) {
  std::uint64_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return broken(reader);
    KESTROVA_TRY(checked, check_entry(entry));
    if (!place_entry(entry, checked, root)) continue;
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) return broken(writer);
    if (archive_entry_size(entry) > 0) {
      KESTROVA_TRY_STATUS(copy_data(reader, writer, written, limits));
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) return broken(writer);
  }
  if (archive_write_close(writer) < ARCHIVE_WARN) return broken(writer);
  return {};
}

}  // namespace

Status unpack_package(std::string_view archive, const fs::path& into, UnpackLimits limits) {
  std::error_code error;
  const fs::path root = fs::canonical(into, error);
  if (error) return fail("The update package could not be unpacked: {}", error.message());

  {
    KESTROVA_TRY(reader, open_archive(archive));
    KESTROVA_TRY_STATUS(scan_archive(reader.get(), limits));
  }
  KESTROVA_TRY(reader, open_archive(archive));
  ArchiveWriter writer(archive_write_disk_new());
  if (!writer) return fail("The update package could not be unpacked: out of memory");
  // Absolute names are ours (the root joined to a checked relative name), so only the ".." and
  // symbolic-link guards of the writer apply.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  return write_entries(reader.get(), writer.get(), root, limits);
}

Result<fs::path> folder_beside(const fs::path& installed, std::string_view role) {
  std::string pattern =
      (installed.parent_path() / fmt::format(".{}-{}-XXXXXX", installed.filename().string(), role))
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
