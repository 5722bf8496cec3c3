#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace kestrova::files {
namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kestrova-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(FilesTest, AtomicWriteReplacesWholeContentAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(create_folders(folder_));
  const auto file = folder_ / "data.json";
  ASSERT_TRUE(write_file_atomic(file, "first version, longer"));
  ASSERT_TRUE(write_file_atomic(file, "second"));
  EXPECT_EQ(read_file(file).value(), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, ModesAreAppliedAndKept) {
  ASSERT_TRUE(create_folders(folder_ / "private", fs::perms::owner_all));
  EXPECT_EQ(fs::status(folder_ / "private").permissions() & fs::perms::all, fs::perms::owner_all);
  const auto secret = folder_ / "private" / "mirror.json";
  ASSERT_TRUE(write_file_atomic(secret, "{}", fs::perms::owner_read | fs::perms::owner_write));
  ASSERT_TRUE(write_file_atomic(secret, "{ }"));  // a rewrite keeps the bits
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, FailuresCarryTheSystemText) {
  EXPECT_EQ(read_file_if_exists(folder_ / "absent").value(), std::nullopt);
  EXPECT_EQ(read_file(folder_ / "absent").error(), "No such file or directory");
  const auto failed = write_file_atomic(folder_ / "no-such-folder" / "x", "data");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST(AppDataFolder, FollowsTheXdgDataHomeAndNeedsHome) {
  const char* saved_home = std::getenv("HOME");
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(app_data_folder_from_environment(), fs::path("/home/someone/.local/share/app.kestrova.desktop"));
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(app_data_folder_from_environment(), fs::path("/data/app.kestrova.desktop"));
  ::unsetenv("HOME");
  EXPECT_EQ(app_data_folder_from_environment(), std::nullopt);
  saved_home ? ::setenv("HOME", saved_home, 1) : ::unsetenv("HOME");
  saved_data ? ::setenv("XDG_DATA_HOME", saved_data, 1) : ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kestrova::files
