#pragma once
// Installing an update package: unpacking its tar.gz archive into a fresh folder, refusing any
// entry that could land outside it, and swapping the unpacked tree in place of the installed one.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::shell {

struct UnpackLimits {
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
  std::uint64_t max_entries = 100'000;
};

// Unpacks a gzip-compressed tar archive into the existing folder `into`. Only folders, regular
// files, symbolic links and hard links whose targets stay inside `into` are accepted: an absolute
// path, a ".." component, a link leading out of the tree (judged where it leads once every entry
// is in place, through other links), a hard link to a link, a device, a pipe or a socket refuses
// the whole archive before anything is written. Permission bits are kept (set-id bits and write
// access for others dropped); owners are not.
[[nodiscard]] Status unpack_package(std::string_view archive, const std::filesystem::path& into,
                                    UnpackLimits limits = {});

enum class SwapMethod {
  // One atomic rename exchanging the two trees, falling back to MoveAside where the file system
  // cannot exchange.
  Exchange,
  // The old tree moved aside, the new one renamed in, the old one moved back should that fail.
  MoveAside,
};

// A new empty folder ".<name>-<role>-XXXXXX" beside `installed`, in the same parent folder so that
// it can be renamed into its place.
[[nodiscard]] Result<std::filesystem::path> folder_beside(const std::filesystem::path& installed,
                                                          std::string_view role);

// Puts the tree `staged` in place of `installed` (both in the same folder) and removes the old
// tree. On an error the installed tree is as it was.
[[nodiscard]] Status swap_in_tree(const std::filesystem::path& staged,
                                  const std::filesystem::path& installed,
                                  SwapMethod method = SwapMethod::Exchange);

}  // namespace kestrova::shell
