#pragma once
// Restarting the program in place: the same program file with the same arguments.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace kestrova::platform {

struct LaunchCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // the whole argument list, the program's own name first
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// This process's program file and arguments. Take it at start-up: once an update has swapped the
// installed tree, /proc/self/exe leads to the old, deleted program, while the path taken here
// leads to the new one.
[[nodiscard]] Result<LaunchCommand> current_launch_command();

// Replaces this process with a fresh run of `command`. The caller cleans up first: descriptors
// opened without close-on-exec stay open in the new run. Returns only on failure.
[[nodiscard]] Status relaunch(const LaunchCommand& command);

}  // namespace kestrova::platform
