// Restarting in place: a relaunched run is the same program with the same arguments.

#include "platform/linux/process_relaunch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* probe_file = "KESTROVA_RELAUNCH_PROBE";
constexpr const char* probe_stage = "KESTROVA_RELAUNCH_STAGE";

// When this program runs as the probe, it relaunches itself once and the second run writes the
// command it finds, before any test starts.
const bool probe_ran = [] {
  const char* out = std::getenv(probe_file);
  if (out == nullptr) return false;
  const std::string stage = std::getenv(probe_stage) != nullptr ? std::getenv(probe_stage) : "";
  const auto command = current_launch_command();
  if (!command) ::_exit(2);
  if (stage != "relaunched") {
    ::setenv(probe_stage, "relaunched", 1);
    (void)relaunch(*command);
    ::_exit(3);
  }
  json::Array args;
  for (const std::string& arg : command->args) args.emplace_back(arg);
  test_support::write_bytes(
      out, json::to_compact(json::Value(json::Object{{"program", command->program.string()},
                                                     {"args", json::Value(std::move(args))}})));
  ::_exit(0);
}();

TEST(ProcessRelaunch, RelaunchedRunHasTheSameProgramAndArguments) {
  test_support::TempFolder work{"kestrova-relaunch"};
  const fs::path out = work.path() / "probe.json";
  const fs::path program = fs::read_symlink("/proc/self/exe");
  const std::vector<std::string> args{program.string(), "first", "two words", "", "--flag=x"};

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(probe_file, out.c_str(), 1);
    ::unsetenv(probe_stage);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  json::Array expected_args;
  for (const std::string& arg : args) expected_args.emplace_back(arg);
  const auto written = json::parse(test_support::read_bytes(out).value_or(""));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, json::Value(json::Object{{"program", program.string()},
                                               {"args", json::Value(std::move(expected_args))}}));
}

TEST(ProcessRelaunch, MissingProgramIsReportedAndThisProcessRunsOn) {
  const Status restarted = relaunch({"/nonexistent/kestrova", {"kestrova"}});
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error(), "Could not restart Kestrova: No such file or directory");
}

}  // namespace
}  // namespace kestrova::platform
