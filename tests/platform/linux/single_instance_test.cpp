// One running instance per user: a second launch hands its request to the running one and is
// answered; a dead socket is taken over; a peer of another user is refused either way round, and
// only once its request is in; connections are served side by side, each with its own deadline;
// without a runtime folder the socket lives in a private folder in the home.

#include "platform/linux/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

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

using files::FileDescriptor;

// A peer that talks to the socket by hand, to say things at moments a real launch never would.
FileDescriptor connect_by_hand(const fs::path& path) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
  }
  return fd;
}

bool send_line(int fd, const std::string& text) {
  const std::string line = text + "\n";
  return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Everything the other end sends until it closes the connection; none when it neither answers
// nor closes within the shared deadline.
std::optional<std::string> read_to_end(int fd) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + test_support::wait_limit;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Whether the other end has said anything or closed the connection by now.
bool has_spoken(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

// Counts the connections the running instance has looked at, and can pass one user only.
class PeerLog {
 public:
  SingleInstance::PeerCheck check(uid_t allowed) {
    return [this, allowed](const PeerCredentials& peer) {
      const std::lock_guard lock(mutex_);
      seen_.push_back(peer);
      return peer.uid == allowed;
    };
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return seen_.size();
  }
  bool wait_for(std::size_t connections) {
    return test_support::wait_until([&] { return count() >= connections; });
  }

 private:
  std::mutex mutex_;
  std::vector<PeerCredentials> seen_;
};

const uid_t this_user = ::geteuid();
const uid_t another_user = ::geteuid() + 1;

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
    auto second = SingleInstance::start(
        second_launch, [](const LaunchRequest&) {}, options());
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

TEST_F(SingleInstanceTest, HandOverOnlyReachesTheRunningInstanceAndNeverBecomesOne) {
  const LaunchRequest pressed{{"--hotkey-pressed"}, "/"};
  // No instance runs: the launch starts nothing, says so, and leaves no socket behind.
  auto alone = SingleInstance::hand_to_running(pressed, options());
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(),
            "Kestrova is not running, so this launch passed nothing on and started nothing; start "
            "Kestrova first.");
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_TRUE(requests().empty());

  // Nor does it keep the place: the next ordinary launch becomes the running instance.
  auto first = SingleInstance::start(first_launch, recorder(), options());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(SingleInstance::hand_to_running(pressed, options()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(requests(), std::vector<LaunchRequest>{pressed});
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
      {"the running instance refuses the caller", true,
       "The running Kestrova refused this launch."},
      {"the caller refuses the listener", false, "is not run by this user"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    seen.clear();
    auto first = SingleInstance::start(
        first_launch, recorder(),
        options(row.running_checks ? other_user_only : SingleInstance::PeerCheck()));
    ASSERT_TRUE(first.has_value() && *first != nullptr);
    auto second = SingleInstance::start(
        second_launch, recorder(),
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

TEST_F(SingleInstanceTest, RefusedPeerHearsTheRefusalAfterItsRequest) {
  PeerLog peers;
  auto first = SingleInstance::start(first_launch, recorder(), options(peers.check(another_user)));
  ASSERT_TRUE(first.has_value() && *first != nullptr);
  const FileDescriptor caller = connect_by_hand(socket);
  ASSERT_TRUE(peers.wait_for(1));
  // The running instance has judged the caller. An answer given now, before the request, would
  // make the caller's write fail; a correct instance says nothing, so this cannot fail by load.
  pollfd watched{caller.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&watched, 1, 200), 0) << "answered before the request came";
  ASSERT_TRUE(send_line(caller.get(), R"({"args":["--flag"],"cwd":"/some/where"})"))
      << std::strerror(errno);
  EXPECT_EQ(read_to_end(caller.get()), "refused\n");
  EXPECT_TRUE(requests().empty());
}

TEST_F(SingleInstanceTest, SilentConnectionIsLetGoAtItsOwnDeadline) {
  struct Case {
    const char* name;
    uid_t allowed;
    std::string heard;
  };
  const Case cases[] = {
      {"this user's connection is closed unanswered", this_user, ""},
      {"another user's connection is refused", another_user, "refused\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    PeerLog peers;
    SingleInstance::Options short_wait = options(peers.check(row.allowed));
    short_wait.request_timeout = std::chrono::milliseconds(50);
    auto first = SingleInstance::start(first_launch, recorder(), short_wait);
    ASSERT_TRUE(first.has_value() && *first != nullptr);
    const FileDescriptor silent = connect_by_hand(socket);
    EXPECT_EQ(read_to_end(silent.get()), row.heard);
    EXPECT_TRUE(requests().empty());
  }
}

TEST_F(SingleInstanceTest, IdleConnectionsHoldUpNoRealLaunch) {
  PeerLog peers;
  // Far longer than any test runs: a listener that served one connection at a time would keep
  // the real launch waiting behind the idle ones until its own wait ran out.
  SingleInstance::Options patient = options(peers.check(this_user));
  patient.request_timeout = std::chrono::hours(1);
  auto first = SingleInstance::start(first_launch, recorder(), patient);
  ASSERT_TRUE(first.has_value() && *first != nullptr);
  const FileDescriptor idle_one = connect_by_hand(socket);
  const FileDescriptor idle_two = connect_by_hand(socket);
  ASSERT_TRUE(peers.wait_for(2));

  SingleInstance::Options caller = options();
  caller.answer_timeout = test_support::wait_limit;
  auto second = SingleInstance::start(second_launch, recorder(), caller);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(requests(), std::vector<LaunchRequest>{second_launch});
  // The idle ones are still waiting for their requests, and ending the instance lets them go.
  EXPECT_FALSE(has_spoken(idle_one.get()));
  EXPECT_FALSE(has_spoken(idle_two.get()));
  first->reset();
  EXPECT_EQ(read_to_end(idle_one.get()), "");
  EXPECT_EQ(read_to_end(idle_two.get()), "");
}

TEST_F(SingleInstanceTest, LaunchBeyondTheConnectionLimitIsServedWhenAPlaceFrees) {
  PeerLog peers;
  SingleInstance::Options limited = options(peers.check(this_user));
  limited.request_timeout = std::chrono::hours(1);
  limited.connections_at_once = 2;
  auto first = SingleInstance::start(first_launch, recorder(), limited);
  ASSERT_TRUE(first.has_value() && *first != nullptr);
  FileDescriptor idle_one = connect_by_hand(socket);
  const FileDescriptor idle_two = connect_by_hand(socket);
  ASSERT_TRUE(peers.wait_for(2));

  std::optional<Result<std::unique_ptr<SingleInstance>>> second;
  std::thread launch([&] {
    SingleInstance::Options caller = options();
    caller.answer_timeout = test_support::wait_limit;
    second = SingleInstance::start(second_launch, recorder(), caller);
  });
  idle_one.reset();  // its connection ends, and its place goes to the waiting launch
  launch.join();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value()) << second->error();
  EXPECT_EQ(**second, nullptr);
  EXPECT_EQ(requests(), std::vector<LaunchRequest>{second_launch});
  EXPECT_EQ(peers.count(), 3u);
  EXPECT_FALSE(has_spoken(idle_two.get()));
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

// The folder under /tmp that a shared-place fallback would use, made first by "someone else":
// open to everyone and, when the suite runs as root, owned by another user. Left alone if it is
// there already, removed at the end if made here.
class PlantedTmpFolder {
 public:
  PlantedTmpFolder() {
    if (::mkdir(path_.c_str(), 0777) != 0) return;
    made_ = true;
    ::chmod(path_.c_str(), 0777);
    if (::geteuid() == 0) (void)!::chown(path_.c_str(), another_user, another_user);
  }
  PlantedTmpFolder(const PlantedTmpFolder&) = delete;
  PlantedTmpFolder& operator=(const PlantedTmpFolder&) = delete;
  ~PlantedTmpFolder() {
    std::error_code ignored;
    if (made_) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_ = fs::path("/tmp") / ("app.kestrova.desktop-" + std::to_string(::geteuid()));
  bool made_ = false;
};

TEST(DefaultInstanceSocket, WithoutARuntimeFolderLivesInAPrivateFolderInTheHome) {
  const test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  const PlantedTmpFolder planted;
  const test_support::TempFolder place{"kestrova-home"};
  const bool root = ::geteuid() == 0;
  const char* const not_private = "is not private to this user";

  using Prepare = std::function<void(const fs::path& folder)>;
  const auto folder_with_mode = [](fs::perms mode) -> Prepare {
    return [mode](const fs::path& folder) {
      fs::create_directories(folder);
      fs::permissions(folder, mode);
    };
  };
  struct Case {
    const char* name;
    bool cache_home_set;  // else the folder is found from HOME
    Prepare prepare;
    const char* error;  // a part of the refusal; none when the folder is used
    bool only_as_root = false;
  };
  const std::vector<Case> cases = {
      {"made in XDG_CACHE_HOME", true, nullptr, nullptr},
      {"made in ~/.cache", false, nullptr, nullptr},
      {"readable by others: closed to them", true, folder_with_mode(fs::perms(0755)), nullptr},
      {"writable by others: refused", true, folder_with_mode(fs::perms(0777)), not_private},
      {"a link to a private folder: refused", true,
       [](const fs::path& folder) {
         fs::create_directories(folder.parent_path());
         fs::create_directory(folder.parent_path() / "elsewhere");
         fs::permissions(folder.parent_path() / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
       },
       not_private},
      {"a file in its place: refused", true,
       [](const fs::path& folder) {
         fs::create_directories(folder.parent_path());
         ASSERT_TRUE(files::write_file_atomic(folder, "x"));
       },
       "File exists"},
      {"another user's: refused", true,
       [](const fs::path& folder) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all);
         ASSERT_EQ(::chown(folder.c_str(), another_user, another_user), 0);
       },
       not_private, true},
  };
  int row_number = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.only_as_root && !root) continue;
    const fs::path base = place.path() / std::to_string(row_number++);
    const fs::path home = base / "home";
    const fs::path cache = row.cache_home_set ? base / "cache" : home / ".cache";
    fs::create_directories(home);
    const test_support::ScopedEnv home_env("HOME", home.string());
    const test_support::ScopedEnv cache_env(
        "XDG_CACHE_HOME", row.cache_home_set ? std::optional(cache.string()) : std::nullopt);
    const fs::path folder = cache / "app.kestrova.desktop";
    if (row.prepare) row.prepare(folder);

    const auto found = default_instance_socket();
    if (row.error != nullptr) {
      ASSERT_FALSE(found.has_value()) << *found;
      EXPECT_NE(found.error().find(row.error), std::string::npos) << found.error();
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, folder / "app.kestrova.desktop.sock");
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, this_user);
  }
  // The planted folder was never used.
  EXPECT_TRUE(!fs::exists(planted.path()) || fs::is_empty(planted.path()));

  // And the program runs from there.
  const test_support::ScopedEnv home_env("HOME", (place.path() / "run").string());
  const test_support::ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
  fs::create_directories(place.path() / "run");
  auto running = SingleInstance::start(first_launch, [](const LaunchRequest&) {});
  ASSERT_TRUE(running.has_value()) << running.error();
  ASSERT_NE(*running, nullptr);
  EXPECT_EQ((*running)->socket_path(),
            place.path() / "run" / ".cache" / "app.kestrova.desktop" / "app.kestrova.desktop.sock");
}

}  // namespace
}  // namespace kestrova::platform
