#pragma once
// What the updater suites share: minisign key pairs made at run time, shell commands that must
// succeed or whose output is read, and a snapshot of a whole tree to compare byte for byte.

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_files.hpp"

namespace kestrova::test_support {

// Runs a shell command line; a failure fails the current test.
inline void run_command(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A shell command line's exit status (-1 when it did not exit) and its standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult run_capturing(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// A throw-away minisign key pair in `folder` (no password).
struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  static KeyPair make(const std::filesystem::path& folder, std::string_view name) {
    std::filesystem::create_directories(folder);
    KeyPair pair{folder / fmt::format("{}.pub", name), folder / fmt::format("{}.key", name)};
    run_command(fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null", pair.public_file.string(),
                            pair.secret_file.string()));
    return pair;
  }

  // The compiled-in form: the Base64 text of the whole public-key file.
  std::string public_key_setting() const {
    const std::string file = read_bytes(public_file).value_or("");
    std::string text(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(file.data()),
                      file.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
  }
};

// Every entry below `root` by relative path: its type, permission bits and bytes (the target of
// a link), so two snapshots are equal exactly when the trees are.
inline std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    const unsigned mode = info.st_mode & 07777;
    if (entry.is_symlink()) {
      entries[relative] = "link " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[relative] = fmt::format("folder {:o}", mode);
    } else {
      // Read straight into the entry: installed trees hold programs of tens of megabytes.
      std::string& described = entries[relative] = fmt::format("file {:o} ", mode);
      std::ifstream in(entry.path(), std::ios::binary);
      const auto prefix = described.size();
      described.resize(prefix + static_cast<std::size_t>(info.st_size));
      in.read(described.data() + prefix, info.st_size);
      described.resize(prefix + static_cast<std::size_t>(in.gcount()));
    }
  }
  return entries;
}

// Names in `folder` other than `keep`: what an install left behind beside the tree.
inline std::vector<std::string> names_besides(const std::filesystem::path& folder,
                                              std::string_view keep) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace kestrova::test_support
