#include "platform/linux/process_relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/files.hpp"
#include "common/product.hpp"

namespace kestrova::platform {
namespace fs = std::filesystem;

Result<LaunchCommand> current_launch_command() {
  std::error_code error;
  std::string program = fs::read_symlink("/proc/self/exe", error).string();
  if (error) return fail("The running program cannot be found: {}", error.message());
  constexpr std::string_view deleted = " (deleted)";
  if (program.ends_with(deleted)) program.resize(program.size() - deleted.size());

  KESTROVA_TRY(line, with_context(files::read_file("/proc/self/cmdline"),
                                  "The program's arguments cannot be read: {}"));
  LaunchCommand command{program, {}};
  std::string_view rest = line;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    command.args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return command;
}

Status relaunch(const LaunchCommand& command) {
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 1);
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(command.program.c_str(), argv.data());
  return fail("Could not restart {}: {}", product::name, files::error_text(errno));
}

}  // namespace kestrova::platform
