#pragma once
// A store over a temporary data folder, an in-memory keychain and an in-memory clipboard.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "store/store.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace kestrova::store::testing {

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

// A data file's content and what loading it gives: the value, or the reader's message.
template <class V>
struct LoadCase {
  const char* name;
  const char* content;
  V expected;
  const char* error;  // the reader's message, or null
};

class UserDataTest : public ::testing::Test {
 protected:
  // Each row's content written as the file, then loaded: the expected value, or the reader's
  // message after "Could not read <noun>: ".
  template <class V, class Load>
  void expect_loads(std::string_view name, std::string_view noun, Load load,
                    const std::vector<LoadCase<V>>& rows) {
    for (const LoadCase<V>& row : rows) {
      SCOPED_TRACE(row.name);
      write_file(name, row.content);
      auto loaded = load(store_);
      if (row.error) {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "Could not read " + std::string(noun) + ": " + row.error);
      } else {
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, row.expected);
      }
    }
  }

  std::filesystem::path file(std::string_view name) const { return data_ / name; }
  void write_file(std::string_view name, std::string_view content) const {
    write_bytes(file(name), content);
  }
  std::optional<std::string> file_text(std::string_view name) const {
    return read_bytes(file(name));
  }
  // The diagnostic log's messages, without their time stamps.
  std::vector<std::string> log_messages() const {
    return test_support::log_messages(file("kestrova.log"));
  }

  TempFolder temp_{"kestrova-user-data"};
  platform::fake::FakeKeychain keychain_;
  platform::fake::FakeClipboard clipboard_;
  std::filesystem::path data_ = temp_.path() / "data";
  Store store_{Store::Options{keychain_, clipboard_, data_, temp_.path() / "machine-id"}};
};

}  // namespace kestrova::store::testing
