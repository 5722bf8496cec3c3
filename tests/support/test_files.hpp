#pragma once
// Whole files as bytes and the diagnostic log's messages, for suites that set up or check what
// the application reads and writes.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test_support {

// Creates the folders on the way and replaces any earlier content.
inline void write_bytes(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// None when the file cannot be opened.
inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The log's messages without their "[seconds] " stamps; none when there is no log.
inline std::vector<std::string> log_messages(const std::filesystem::path& log) {
  std::vector<std::string> messages;
  std::istringstream lines(read_bytes(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t end = line.find("] ");
    messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return messages;
}

}  // namespace kestrova::test_support
