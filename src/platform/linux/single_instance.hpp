#pragma once
// One running instance per user: the first launch listens on a Unix socket in the user's runtime
// folder (or in a private folder of the user's own when there is none); a later launch hands its
// arguments and working folder to it, waits for the answer and ends. Only a peer of the same user
// may talk to the running instance, either way round.
//
//   auto instance = SingleInstance::start({argv...}, on_second_launch);
//   if (!instance) { report(instance.error()); return 1; }
//   if (!*instance) return 0;   // the running instance has the request
//   ... run, keeping *instance alive ...

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace kestrova::platform {

struct LaunchRequest {
  std::vector<std::string> args;
  std::string working_folder;
  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

class SingleInstance {
 public:
  using Handler = std::function<void(const LaunchRequest&)>;
  using PeerCheck = std::function<bool(const PeerCredentials&)>;

  struct Options {
    // Default: $XDG_RUNTIME_DIR/app.kestrova.desktop.sock, or, when the session has no runtime
    // folder, the same name in a private folder in the user's cache folder
    // ($XDG_CACHE_HOME/app.kestrova.desktop, else ~/.cache/app.kestrova.desktop).
    std::filesystem::path socket_path;
    // Whether the process at the other end may be talked to; default: it runs as this user.
    // The running instance calls it on the connection's own thread.
    PeerCheck accept_peer;
    // How long a second launch waits for the running instance to take its request and answer.
    std::chrono::milliseconds answer_timeout{10'000};
    // How long the running instance waits for a connection's request before it lets it go.
    std::chrono::milliseconds request_timeout{2'000};
    // Connections the running instance serves side by side, each with its own deadline; further
    // ones wait to be accepted until one of them is done.
    std::size_t connections_at_once = 8;
  };

  // Becomes the running instance, or hands `request` to the one already running and gives null
  // once it has answered. The handler runs on a connection's thread, one request at a time; the
  // second launch gets its answer after the handler returns.
  [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> start(LaunchRequest request,
                                                                     Handler on_second_launch,
                                                                     Options options);
  [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> start(LaunchRequest request,
                                                                     Handler on_second_launch);

  // Hands `request` to the running instance and never becomes one; the error says when none
  // runs (this launch then starts nothing).
  [[nodiscard]] static Status hand_to_running(const LaunchRequest& request, Options options);
  [[nodiscard]] static Status hand_to_running(const LaunchRequest& request);

  // Stops listening and removes the socket.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const;

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The socket's default place (see Options::socket_path). The fallback folder is made if missing
// and closed to others if they can only look into it; a folder that is not private and cannot be
// made so safely is an error, never used.
[[nodiscard]] Result<std::filesystem::path> default_instance_socket();

// This launch's request: the arguments (without the program) and the working folder.
LaunchRequest launch_request(int argc, char** argv);

}  // namespace kestrova::platform
