#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/hostile_files.hpp"

namespace kestrova::files {
namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("kestrova-files-" + std::to_string(::getpid()) + "-" +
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

TEST_F(FilesTest, OnlyRegularFilesWithinTheLimitAreRead) {
  using test_support::Hostile;
  ASSERT_TRUE(create_folders(folder_));
  ASSERT_TRUE(write_file_atomic(folder_ / "target", "linked content"));
  struct Case {
    const char* name;
    std::optional<Hostile> hostile;  // none: the row sets the path up itself
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"FIFO nobody writes to", Hostile::Fifo, fail("the file is not a regular file")},
      {"link to /dev/zero", Hostile::LinkToDevZero, fail("the file is not a regular file")},
      {"sparse file one byte over the limit", Hostile::Oversized,
       fail("the file is larger than 256 MiB")},
      {"folder", std::nullopt, fail("Is a directory")},
      {"link to a regular file", std::nullopt, "linked content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_ / "file";
    if (c.hostile) {
      test_support::plant(*c.hostile, path, max_read_size + 1);
    } else if (c.expected) {
      fs::create_symlink(folder_ / "target", path);
    } else {
      fs::create_directory(path);
    }
    Result<std::string> read = fail("not read");
    EXPECT_TRUE(test_support::finishes_in_time([&] { read = read_file(path); }, path));
    EXPECT_EQ(read, c.expected);
    fs::remove_all(path);
  }
}

// The log must not be read through a link planted in its place; other files may be links.
TEST_F(FilesTest, ALinkInTheFilesPlaceIsReadOnlyWhenLinksAreFollowed) {
  ASSERT_TRUE(create_folders(folder_));
  ASSERT_TRUE(write_file_atomic(folder_ / "target", "linked content"));
  fs::create_symlink(folder_ / "target", folder_ / "link");
  EXPECT_EQ(read_file(folder_ / "link", Links::follow), "linked content");
  EXPECT_EQ(read_file(folder_ / "link", Links::refuse), fail(error_text(ELOOP)));
  EXPECT_EQ(read_file_if_exists(folder_ / "link", Links::refuse).error(), error_text(ELOOP));
  EXPECT_EQ(read_file(folder_ / "target", Links::refuse), "linked content");
  EXPECT_EQ(read_file_if_exists(folder_ / "absent", Links::refuse).value(), std::nullopt);
}

TEST(ReadLimit, WritersKnowWhatTheReaderTakes) {
  EXPECT_TRUE(fits_read_limit(0));
  EXPECT_TRUE(fits_read_limit(max_read_size));
  EXPECT_EQ(fits_read_limit(max_read_size + 1), fail("the file would be larger than 256 MiB"));
}

TEST_F(FilesTest, StaleTemporariesOfOneFileAreRemovedAndNothingElse) {
  ASSERT_TRUE(create_folders(folder_));
  const fs::path file = folder_ / "templates.json";
  struct Entry {
    const char* name;
    bool removed;
  };
  const Entry entries[] = {
      {".templates.json.tmp-3fa9c01b2e", true},
      {".templates.json.tmp-0", true},
      {"templates.json", false},
      {".snippets.json.tmp-3fa9c01b2e", false},
      {".templates.json.bak", false},
      {".templates.json.tmp-notes", false},  // not one of our hexadecimal numbers
      {".templates.json.tmp-", false},
      {"templates.json.tmp-3fa9c01b2e", false},
  };
  for (const Entry& e : entries) ASSERT_TRUE(write_file_atomic(folder_ / e.name, "x"));
  // A folder of that name is not a file of ours.
  fs::create_directory(folder_ / ".templates.json.tmp-f01de5");

  remove_stale_temporaries(file);

  for (const Entry& e : entries) EXPECT_EQ(fs::exists(folder_ / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_directory(folder_ / ".templates.json.tmp-f01de5"));
  // Nothing to remove and no folder at all are no errors.
  remove_stale_temporaries(file);
  remove_stale_temporaries(folder_ / "absent" / "file.json");
}

TEST_F(FilesTest, CreatedFolderHasItsModeWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const mode_t saved = ::umask(mask);
    const fs::path folder = folder_ / ("mask" + std::to_string(mask)) / "private";
    const Status created = create_folders(folder, fs::perms::owner_all);
    ::umask(saved);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    // An existing folder is left as it is.
    fs::permissions(folder, fs::perms(0750));
    ASSERT_TRUE(create_folders(folder, fs::perms::owner_all));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0750));
  }
}

TEST(AppDataFolder, FollowsTheXdgDataHomeAndNeedsHome) {
  const char* saved_home = std::getenv("HOME");
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(app_data_folder_from_environment(),
            fs::path("/home/someone/.local/share/app.kestrova.desktop"));
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(app_data_folder_from_environment(), fs::path("/data/app.kestrova.desktop"));
  ::unsetenv("HOME");
  EXPECT_EQ(app_data_folder_from_environment(), std::nullopt);
  saved_home ? ::setenv("HOME", saved_home, 1) : ::unsetenv("HOME");
  saved_data ? ::setenv("XDG_DATA_HOME", saved_data, 1) : ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kestrova::files
