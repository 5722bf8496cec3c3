// The Secret Service layer against a real session bus and an unlocked secret store.

#include "platform/linux/secret_keychain.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kestrova::platform {
namespace {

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

  // A service of this run only, so nothing else in the store is touched.
  std::string service_ = "app.kestrova.desktop.test-" + std::to_string(::getpid());
  SecretKeychain keychain_;
  bool reachable_ = false;
  std::vector<std::pair<std::string, std::string>> touched_;
};

TEST_F(SecretKeychainTest, StoresReadsReplacesAndDeletes) {
  const std::string name = account("cleanup_mode");

  ASSERT_TRUE(succeeded(keychain_.set(service_, name, "polished")));
  EXPECT_EQ(keychain_.get(service_, name), Result<std::optional<std::string>>("polished"));

  ASSERT_TRUE(succeeded(keychain_.set(service_, name, "professional")));
  EXPECT_EQ(keychain_.get(service_, name), Result<std::optional<std::string>>("professional"));

  EXPECT_EQ(keychain_.remove(service_, name), Result<bool>(true));
  EXPECT_EQ(keychain_.get(service_, name), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(keychain_.remove(service_, name), Result<bool>(false)) << "already gone";
}

TEST_F(SecretKeychainTest, MissingItemIsNoneNotAnError) {
  EXPECT_EQ(keychain_.get(service_, "never_stored"),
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
    EXPECT_EQ(keychain_.get(service_, name), Result<std::optional<std::string>>(value));
  }
}

TEST_F(SecretKeychainTest, SecretThatIsNotUtf8IsReported) {
  const std::string name = account("binary");
  ASSERT_TRUE(succeeded(keychain_.set(service_, name, "ab\xff\xfe")));
  auto read = keychain_.get(service_, name);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
}

TEST_F(SecretKeychainTest, ServiceAndAccountKeepItemsApart) {
  const std::string other_service = service_ + ".other";
  touched_.emplace_back(other_service, "shared");
  const std::string shared = account("shared");
  const std::string second = account("second");

  ASSERT_TRUE(succeeded(keychain_.set(service_, shared, "mine")));
  ASSERT_TRUE(succeeded(keychain_.set(other_service, shared, "theirs")));
  ASSERT_TRUE(succeeded(keychain_.set(service_, second, "second value")));

  EXPECT_EQ(keychain_.get(service_, shared), Result<std::optional<std::string>>("mine"));
  EXPECT_EQ(keychain_.get(other_service, shared), Result<std::optional<std::string>>("theirs"));
  ASSERT_TRUE(keychain_.remove(service_, shared));
  EXPECT_EQ(keychain_.get(other_service, shared), Result<std::optional<std::string>>("theirs"));
  EXPECT_EQ(keychain_.get(service_, second), Result<std::optional<std::string>>("second value"));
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
