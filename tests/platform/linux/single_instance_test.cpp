// One running instance per user: a second launch hands its request to the running one and is
// answered; a dead socket is taken over; a peer of another user is refused either way round.

#include "platform/linux/single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::permissions(runtime.path(), fs::perms::owner_all); }

  SingleInstance::Options options(SingleInstance::PeerCheck check = {}) const {
    SingleInstance::Options result;
    result.socket_path = socket;
    result.accept_peer = std::move(check);
    return result;
  }

  // The requests the running instance was handed, in order.
  SingleInstance::Handler recorder() {
    return [this](const LaunchRequest& request) {
      const std::lock_guard lock(mutex);
      received.push_back(request);
    };
  }
  std::vector<LaunchRequest> requests() {
    const std::lock_guard lock(mutex);
    return received;
  }

  test_support::TempFolder runtime{"kestrova-runtime"};
  fs::path socket = runtime.path() / "app.kestrova.desktop.sock";
  std::mutex mutex;
  std::vector<LaunchRequest> received;
};

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

const LaunchRequest first_launch{{}, "/"};
const LaunchRequest second_launch{{"--flag", "two words"}, "/some/where"};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverAndEndsOnceAnswered) {
  auto first = SingleInstance::start(first_launch, recorder(), options());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);
  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The second launch is another process, as it is for real.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto second = SingleInstance::start(second_launch, [](const LaunchRequest&) {}, options());
    ::_exit(second.has_value() && *second == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The answer comes after the handler, so the request is in by now.
  EXPECT_EQ(requests(), std::vector<LaunchRequest>{second_launch});

  // Once the running instance has gone, the next launch is the running one.
  first->reset();
  EXPECT_FALSE(fs::exists(socket));
  auto next = SingleInstance::start(first_launch, recorder(), options());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstanceTest, DeadSocketOfACrashedInstanceIsTakenOver) {
  {
    // Bound and closed without removing the file: connecting to it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(socket);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket));
  }
  auto first = SingleInstance::start(first_launch, recorder(), options());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);
  auto second = SingleInstance::start(second_launch, recorder(), options());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(requests(), std::vector<LaunchRequest>{second_launch});
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
  // Every test runs as one user, so "another user" is a check that wants a different uid.
  std::mutex seen_mutex;
  std::vector<PeerCredentials> seen;
  const SingleInstance::PeerCheck other_user_only = [&](const PeerCredentials& peer) {
    const std::lock_guard lock(seen_mutex);
    seen.push_back(peer);
    return peer.uid == ::geteuid() + 1;
  };
  struct Case {
    const char* name;
    bool running_checks;  // else the second launch checks the running one
    const char* error;
  };
  const Case cases[] = {
      {"the running instance refuses the caller", true, "The running Kestrova refused this launch."},
      {"the caller refuses the listener", false, "is not run by this user"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    seen.clear();
    auto first = SingleInstance::start(first_launch, recorder(),
                                       options(row.running_checks ? other_user_only : SingleInstance::PeerCheck()));
    ASSERT_TRUE(first.has_value() && *first != nullptr);
    auto second = SingleInstance::start(second_launch, recorder(),
                                        options(row.running_checks ? SingleInstance::PeerCheck() : other_user_only));
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find(row.error), std::string::npos) << second.error();
    EXPECT_TRUE(requests().empty());
    // The check saw the real peer: this very process, as this user.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].uid, ::geteuid());
    EXPECT_EQ(seen[0].pid, ::getpid());
  }
}

TEST_F(SingleInstanceTest, MalformedRequestIsRefusedAndTheListenerServesOn) {
  auto first = SingleInstance::start(first_launch, recorder(), options());
  ASSERT_TRUE(first.has_value() && *first != nullptr);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(socket);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(fd, "not json\n", 9), 9);
  char answer[16] = {};
  EXPECT_GT(::read(fd, answer, sizeof answer - 1), 0);
  EXPECT_STREQ(answer, "refused\n");
  ::close(fd);

  auto second = SingleInstance::start(second_launch, recorder(), options());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(requests(), std::vector<LaunchRequest>{second_launch});
}

TEST_F(SingleInstanceTest, DefaultSocketLivesInThePrivateRuntimeFolder) {
  const test_support::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  const auto found = default_instance_socket();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, socket);

  fs::permissions(runtime.path(), fs::perms(0755));
  const auto open_folder = default_instance_socket();
  ASSERT_FALSE(open_folder.has_value());
  EXPECT_NE(open_folder.error().find("is not private to this user"), std::string::npos)
      << open_folder.error();
}

}  // namespace
}  // namespace kestrova::platform
