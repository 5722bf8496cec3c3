// The Secret Service layer against a real session bus and an unlocked secret store.

#include "platform/linux/secret_keychain.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/revealed.hpp"
#include "support/wait.hpp"

namespace kestrova::platform {
namespace {

using test_support::revealed;

constexpr std::string_view access_prefix = "Couldn't access platform secure storage: ";

// Shows the layer's text when a call that should work fails.
::testing::AssertionResult succeeded(const Status& status) {
  if (status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.error();
}

class SecretKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a session address the library would try to start a bus of its own.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "no D-Bus session bus";
    }
    // A store that is running but locked, or has no collection to write to, is as unusable
    // here as a missing one: probe with a write.
    auto probe = keychain_.set(service_, "probe", "probe");
    if (!probe && probe.error().starts_with(access_prefix)) {
      GTEST_SKIP() << "no usable Secret Service: " << probe.error();
    }
    ASSERT_TRUE(probe) << probe.error();
    reachable_ = true;
    touched_.emplace_back(service_, "probe");
  }

  void TearDown() override {
    if (!reachable_) return;
    for (const auto& [service, account] : touched_) (void)keychain_.remove(service, account);
  }

  std::string account(std::string name) {
    touched_.emplace_back(service_, name);
    return name;
  }

  // Another program's change: libsecret's command-line tool, on a bus connection of its own.
  // `secret` is the value to store, or none to delete the item.
  bool another_program_writes(const std::string& account,
                              const std::optional<std::string>& secret) {
    const std::string attributes = "service " + service_ + " account " + account;
    const std::string command =
        secret ? "secret-tool store --label=other xdg:schema app.kestrova.desktop.Setting " +
                     attributes
               : "secret-tool clear " + attributes;
    FILE* tool = ::popen(command.c_str(), "w");
    if (tool == nullptr) return false;
    if (secret) std::fwrite(secret->data(), 1, secret->size(), tool);
    return ::pclose(tool) == 0;
  }

  // A service of this run only, so nothing else in the store is touched.
  std::string service_ = "app.kestrova.desktop.test-" + std::to_string(::getpid());
  SecretKeychain keychain_;
  bool reachable_ = false;
  std::vector<std::pair<std::string, std::string>> touched_;
};

TEST_F(SecretKeychainTest, StoresReadsReplacesAndDeletes) {
  const std::string name = account("cleanup_mode");

  ASSERT_TRUE(succeeded(keychain_.set(service_, name, "polished")));
  EXPECT_EQ(revealed(keychain_.get(service_, name)),
            Result<std::optional<std::string>>("polished"));

  ASSERT_TRUE(succeeded(keychain_.set(service_, name, "professional")));
  EXPECT_EQ(revealed(keychain_.get(service_, name)),
            Result<std::optional<std::string>>("professional"));

  EXPECT_EQ(keychain_.remove(service_, name), Result<bool>(true));
  EXPECT_EQ(revealed(keychain_.get(service_, name)),
            Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(keychain_.remove(service_, name), Result<bool>(false)) << "already gone";
}

TEST_F(SecretKeychainTest, MissingItemIsNoneNotAnError) {
  EXPECT_EQ(revealed(keychain_.get(service_, "never_stored")),
            Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(keychain_.remove(service_, "never_stored"), Result<bool>(false));
}

TEST_F(SecretKeychainTest, SecretsComeBackByteForByte) {
  const std::string values[] = {
      " spaced value ",
      "gsk_\u00fcn\u00efc\u00f8d\u00e9 \U0001F511",
      "two\nlines",
      std::string(3000, 'k'),
  };
  const std::string name = account("value");
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 40));
    ASSERT_TRUE(succeeded(keychain_.set(service_, name, value)));
    EXPECT_EQ(revealed(keychain_.get(service_, name)), Result<std::optional<std::string>>(value));
  }
}

TEST_F(SecretKeychainTest, SecretThatIsNotUtf8IsReported) {
  const std::string name = account("binary");
  ASSERT_TRUE(succeeded(keychain_.set(service_, name, "ab\xff\xfe")));
  // Every time: a failed read is never kept.
  for (int read_count = 0; read_count < 2; ++read_count) {
    auto read = revealed(keychain_.get(service_, name));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
  }
}

TEST_F(SecretKeychainTest, RepeatedReadsAreAnsweredWithoutTheService) {
  const std::string present = account("cleanup_mode");
  const std::string absent = account("never_stored");
  ASSERT_TRUE(succeeded(keychain_.set(service_, present, "polished")));
  const std::pair<std::string, std::optional<std::string>> items[] = {{present, "polished"},
                                                                      {absent, std::nullopt}};
  for (const auto& [name, value] : items) {
    SCOPED_TRACE(name);
    // The store's own announcements of the write may still be on their way; once they are in,
    // an answer is kept.
    ASSERT_TRUE(test_support::wait_until([&, &name = name, &value = value] {
      const auto reads = keychain_.service_reads();
      return revealed(keychain_.get(service_, name)) == Result<std::optional<std::string>>(value) &&
             keychain_.service_reads() == reads;
    }));
    const auto reads = keychain_.service_reads();
    for (int again = 0; again < 5; ++again)
      EXPECT_EQ(revealed(keychain_.get(service_, name)), Result<std::optional<std::string>>(value));
    EXPECT_EQ(keychain_.service_reads(), reads);
  }
}

// A kept answer gives way to what another program did to the item, once the service announced it.
TEST_F(SecretKeychainTest, ChangesByAnotherProgramReachTheNextReads) {
  struct Row {
    const char* name;
    std::optional<std::string> ours;
    std::optional<std::string> theirs;
  } rows[] = {
      {"changed", "ours", "theirs"},
      {"deleted", "ours", std::nullopt},
      {"created", std::nullopt, "theirs"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = account(row.name);
    if (row.ours) {
      ASSERT_TRUE(succeeded(keychain_.set(service_, name, *row.ours)));
    }
    // Read until kept, so the next reads would be served from memory.
    ASSERT_TRUE(test_support::wait_until([&] {
      const auto reads = keychain_.service_reads();
      return revealed(keychain_.get(service_, name)) ==
                 Result<std::optional<std::string>>(row.ours) &&
             keychain_.service_reads() == reads;
    }));
    ASSERT_TRUE(another_program_writes(name, row.theirs));
    std::optional<Result<std::optional<std::string>>> read;
    EXPECT_TRUE(test_support::wait_until([&] {
      read = revealed(keychain_.get(service_, name));
      return *read == Result<std::optional<std::string>>(row.theirs);
    })) << (!*read ? read->error() : read->value().value_or("(none)"));
  }
}

TEST_F(SecretKeychainTest, ServiceAndAccountKeepItemsApart) {
  const std::string other_service = service_ + ".other";
  touched_.emplace_back(other_service, "shared");
  const std::string shared = account("shared");
  const std::string second = account("second");

  ASSERT_TRUE(succeeded(keychain_.set(service_, shared, "mine")));
  ASSERT_TRUE(succeeded(keychain_.set(other_service, shared, "theirs")));
  ASSERT_TRUE(succeeded(keychain_.set(service_, second, "second value")));

  EXPECT_EQ(revealed(keychain_.get(service_, shared)), Result<std::optional<std::string>>("mine"));
  EXPECT_EQ(revealed(keychain_.get(other_service, shared)),
            Result<std::optional<std::string>>("theirs"));
  ASSERT_TRUE(keychain_.remove(service_, shared));
  EXPECT_EQ(revealed(keychain_.get(other_service, shared)),
            Result<std::optional<std::string>>("theirs"));
  EXPECT_EQ(revealed(keychain_.get(service_, second)),
            Result<std::optional<std::string>>("second value"));
}

// Runs in a fresh process: the library keeps its bus connection for the life of the process.
TEST(SecretKeychainWithoutBusTest, UnreachableStoreIsWordedAsNoAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-test-bus", 1);
        SecretKeychain keychain;
        auto read = keychain.get("app.kestrova.desktop.test", "cleanup_mode");
        auto stored = keychain.set("app.kestrova.desktop.test", "cleanup_mode", "exact");
        auto removed = keychain.remove("app.kestrova.desktop.test", "cleanup_mode");
        const bool worded =
            !read && !stored && !removed && read.error().starts_with(access_prefix) &&
            stored.error().starts_with(access_prefix) && removed.error().starts_with(access_prefix);
        std::fprintf(stderr, "%s\n", read ? "read succeeded" : read.error().c_str());
        std::exit(worded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Couldn't access platform secure storage: ");
}

}  // namespace
}  // namespace kestrova::platform
