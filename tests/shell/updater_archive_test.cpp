// Unpacking update packages: what may land in the new tree, what refuses the whole package, and
// swapping the unpacked tree in.

#include "shell/updater_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "shell/updater_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace kestrova::shell {
namespace {

namespace fs = std::filesystem;
using test_support::snapshot_tree;
using test_support::write_bytes;

struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;  // a regular file's bytes
  std::string link;     // a symbolic link's target, or a hard link's original
  unsigned mode = 0644;
  bool hard_link = false;
};

Entry folder(std::string name) {
  return {std::move(name), AE_IFDIR, "", "", 0755};
}
Entry file(std::string name, std::string content, unsigned mode = 0644) {
  return {std::move(name), AE_IFREG, std::move(content), "", mode};
}
Entry symlink(std::string name, std::string target) {
  return {std::move(name), AE_IFLNK, "", std::move(target), 0777};
}
Entry hard_link(std::string name, std::string original) {
  return {std::move(name), AE_IFREG, "", std::move(original), 0644, true};
}
Entry special(std::string name, mode_t type) {
  return {std::move(name), type, "", "", 0644};
}

la_ssize_t append_to(archive*, void* out, const void* data, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// A tar.gz archive of the entries, written by the same library that reads it.
std::string make_archive(const std::vector<Entry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open(writer, &out, nullptr, &append_to, nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    if (e.hard_link) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.link.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
      if (e.type == AE_IFREG)
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(writer, entry);
    if (!e.content.empty()) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

class UpdaterArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(into);
    write_bytes(outside / "secret", "not yours");
  }

  test_support::TempFolder work{"kestrova-unpack"};
  fs::path into = work.path() / "into";
  fs::path outside = work.path() / "outside";
};

TEST_F(UpdaterArchiveTest, FoldersFilesAndLinksInsideTheTreeAreUnpacked) {
  const std::string archive = make_archive({
      folder("./"),
      folder("./bin"),
      file("./bin/kestrova", "program", 04755),
      folder("./share"),
      file("./share/data", "shared data", 0666),
      hard_link("./share/copy", "./share/data"),
      folder("./lib"),
      file("./lib/libk.so.1", "library"),
      symlink("./lib/libk.so", "libk.so.1"),
      symlink("./bin/data", "../share/data"),
  });
  const Status unpacked = unpack_package(archive, into);
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
  // Set-id bits and write access for others are dropped.
  const std::map<std::string, std::string> expected{
      {"bin", "folder 755"},
      {"bin/kestrova", "file 755 program"},
      {"bin/data", "link ../share/data"},
      {"share", "folder 755"},
      {"share/data", "file 644 shared data"},
      {"share/copy", "file 644 shared data"},
      {"lib", "folder 755"},
      {"lib/libk.so.1", "file 644 library"},
      {"lib/libk.so", "link libk.so.1"},
  };
  EXPECT_EQ(snapshot_tree(into), expected);
}

TEST_F(UpdaterArchiveTest, EntryThatCouldLandOutsideRefusesThePackage) {
  struct Case {
    const char* name;
    Entry entry;
  };
  const Case cases[] = {
      {"absolute path", file((outside / "evil").string(), "x")},
      {"parent folder", file("../outside/evil", "x")},
      {"parent folder further down", file("a/../../outside/evil", "x")},
      {"link out of the tree", symlink("lib/out", "../../outside")},
      {"link to an absolute path", symlink("lib/abs", outside.string())},
      {"hard link to a file outside", hard_link("copy", "../outside/secret")},
      {"character device", special("dev/null", AE_IFCHR)},
      {"named pipe", special("pipe", AE_IFIFO)},
  };
  const auto outside_before = snapshot_tree(outside);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string archive = make_archive({folder("lib"), file("lib/first", "ok"), row.entry});
    const Status unpacked = unpack_package(archive, into);
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error(),
              "The update package holds an entry that is not allowed: " + row.entry.name);
    EXPECT_EQ(snapshot_tree(outside), outside_before);
    fs::remove_all(into);
    fs::create_directories(into);
  }
}

TEST_F(UpdaterArchiveTest, LinksAreJudgedWhereTheyLeadOnceEveryEntryIsInPlace) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;  // besides lib/libk.so.1 and the folders lib, bin, d and e
    const char* refused;         // the entry the refusal names; none: the archive unpacks
  };
  const Case cases[] = {
      {"a plain link inside", {symlink("lib/libk.so", "libk.so.1")}, nullptr},
      {"a link to a link inside",
       {symlink("lib/libk.so", "libk.so.1"), symlink("bin/lib", "../lib/libk.so")},
       nullptr},
      {"through a link up to the root and down again",
       {symlink("d/up", ".."), symlink("e/in", "../d/up/lib/libk.so.1")},
       nullptr},
      {"'..' out of the tree", {symlink("lib/out", "../../outside")}, "lib/out"},
      {"an absolute target", {symlink("lib/abs", "/etc")}, "lib/abs"},
      {"a chain whose names stay inside",
       {symlink("d/up", ".."), symlink("e/esc", "../d/up/..")},
       "e/esc"},
      {"the chain with its second link first",
       {symlink("e/esc", "../d/up/.."), symlink("d/up", "..")},
       "e/esc"},
      {"the chain through a file that a later link replaces",
       {file("d/up", "a file at first"), symlink("d/up", ".."), symlink("e/esc", "../d/up/..")},
       "e/esc"},
      {"links that lead to each other", {symlink("bin/a", "b"), symlink("bin/b", "a")}, "bin/a"},
      {"a hard link that copies a link to a folder where it leads out",
       {symlink("d/deep/in", "../../lib"), hard_link("copy", "d/deep/in")},
       "copy"},
  };
  const auto outside_before = snapshot_tree(outside);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<Entry> entries{folder("lib"), file("lib/libk.so.1", "library"), folder("bin"),
                               folder("d"), folder("e")};
    entries.insert(entries.end(), row.entries.begin(), row.entries.end());
    const Status unpacked = unpack_package(make_archive(entries), into);
    if (row.refused == nullptr) {
      ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
      for (const Entry& link : row.entries) {
        EXPECT_EQ(fs::read_symlink(into / link.name), link.link) << link.name;
      }
    } else {
      ASSERT_FALSE(unpacked.has_value());
      EXPECT_EQ(
          unpacked.error(),
          fmt::format("The update package holds an entry that is not allowed: {}", row.refused));
      EXPECT_EQ(snapshot_tree(into), (std::map<std::string, std::string>{}))
          << "nothing is written before the whole archive is judged";
    }
    EXPECT_EQ(snapshot_tree(outside), outside_before);
    fs::remove_all(into);
    fs::create_directories(into);
  }
}

TEST_F(UpdaterArchiveTest, DamagedOrOversizedArchiveIsRefused) {
  // Bytes that do not compress, so that half the archive ends inside the program's data.
  std::mt19937 random(7);
  std::string program(200'000, '\0');
  for (char& byte : program) byte = static_cast<char>(random() & 0xff);
  const std::string good =
      make_archive({folder("bin"), file("bin/kestrova", program), file("bin/two", "2")});
  struct Case {
    const char* name;
    std::string archive;
    UnpackLimits limits;
    const char* error;
  };
  const Case cases[] = {
      {"cut short",
       good.substr(0, good.size() / 2),
       {},
       "The update package could not be unpacked"},
      {"not an archive", "plain text, not gzip", {}, "The update package could not be unpacked"},
      {"unpacks too large",
       good,
       {.max_total_bytes = 100'000},
       "The update package unpacks to more than"},
      {"too many entries",
       good,
       {.max_entries = 2},
       "The update package holds more than 2 entries; it was not installed."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Status unpacked = unpack_package(row.archive, into, row.limits);
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_NE(unpacked.error().find(row.error), std::string::npos) << unpacked.error();
    fs::remove_all(into);
    fs::create_directories(into);
  }
}

TEST_F(UpdaterArchiveTest, SwapPutsTheNewTreeInPlaceAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    SwapMethod method;
  };
  for (const Case& row :
       {Case{"exchange", SwapMethod::Exchange}, Case{"move aside", SwapMethod::MoveAside}}) {
    SCOPED_TRACE(row.name);
    const fs::path parent = work.path() / row.name;
    write_bytes(parent / "kestrova" / "bin" / "kestrova", "old");
    write_bytes(parent / "kestrova" / "old-only", "old");
    write_bytes(parent / "staged" / "bin" / "kestrova", "new");
    const auto expected = snapshot_tree(parent / "staged");

    const Status swapped = swap_in_tree(parent / "staged", parent / "kestrova", row.method);
    ASSERT_TRUE(swapped.has_value()) << swapped.error();
    EXPECT_EQ(snapshot_tree(parent / "kestrova"), expected);
    EXPECT_EQ(test_support::names_besides(parent, "kestrova"), std::vector<std::string>{});
  }
}

TEST_F(UpdaterArchiveTest, FailedSwapLeavesTheInstalledTree) {
  for (const SwapMethod method : {SwapMethod::Exchange, SwapMethod::MoveAside}) {
    const fs::path parent = work.path() / fmt::format("failed-{}", static_cast<int>(method));
    write_bytes(parent / "kestrova" / "bin" / "kestrova", "old");
    const auto before = snapshot_tree(parent / "kestrova");
    const Status swapped = swap_in_tree(parent / "missing", parent / "kestrova", method);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error(), "Could not install the update: No such file or directory");
    EXPECT_EQ(snapshot_tree(parent / "kestrova"), before);
    EXPECT_EQ(test_support::names_besides(parent, "kestrova"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestrova::shell
