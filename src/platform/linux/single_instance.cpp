#include "platform/linux/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/product.hpp"

namespace kestrova::json {
template <>
struct Record<platform::LaunchRequest> {
  static constexpr std::string_view name = "LaunchRequest";
  static constexpr auto fields = std::make_tuple(field("args", &platform::LaunchRequest::args),
                                                 field("cwd", &platform::LaunchRequest::working_folder));
};
}  // namespace kestrova::json

namespace kestrova::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t max_request_bytes = 64 * 1024;
constexpr std::string_view accepted = "ok";
constexpr std::string_view refused = "refused";

using Fd = files::FileDescriptor;

std::unexpected<std::string> system_failure(std::string_view action) {
  return fail("{}: {}", action, files::error_text(errno));
}

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return fail("The single-instance socket path {} is too long.", text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::optional<PeerCredentials> peer_of(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool same_user(const PeerCredentials& peer) { return peer.uid == ::geteuid(); }

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One line without its line feed; none on a time-out, an error, an early end or an overlong line.
std::optional<std::string> read_line(int fd, std::size_t limit) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    if (line.size() > limit) return std::nullopt;
  }
}

Status check_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return system_failure(fmt::format("The folder {} for the single-instance socket is missing",
                                      folder.string()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail("The folder {} for the single-instance socket is not private to this user.",
                folder.string());
  }
  return {};
}

Result<Fd> connect_to(const fs::path& path, const sockaddr_un& address,
                      std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return system_failure("Could not make a socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    // The running instance holds the lock but may not be listening yet.
    const bool not_yet = errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN;
    if (!not_yet || std::chrono::steady_clock::now() >= deadline) {
      return fail("Could not reach the running {} at {}: {}", product::name, path.string(),
                  files::error_text(errno));
    }
    ::poll(nullptr, 0, 20);
  }
}

Status hand_over(const LaunchRequest& request, const fs::path& path,
                 const SingleInstance::Options& options) {
  KESTROVA_TRY(address, address_of(path));
  KESTROVA_TRY(fd, connect_to(path, address,
                              std::chrono::steady_clock::now() + options.answer_timeout));
  set_timeouts(fd.get(), options.answer_timeout);
  const auto peer = peer_of(fd.get());
  if (!peer || !options.accept_peer(*peer)) {
    return fail("The program listening at {} is not run by this user; this launch was not handed "
                "over to it.",
                path.string());
  }
  if (!write_line(fd.get(), json::to_compact(request))) {
    return fail("The running {} did not take this launch's request.", product::name);
  }
  const auto answer = read_line(fd.get(), 64);
  if (answer == accepted) return {};
  if (answer == refused) return fail("The running {} refused this launch.", product::name);
  return fail("The running {} did not answer.", product::name);
}

}  // namespace

struct SingleInstance::State {
  fs::path socket_path;
  Options options;
  Handler handler;
  Fd lock;
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  std::thread thread;

  void serve() {
    for (;;) {
      pollfd watched[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      if ((watched[0].revents & POLLIN) == 0) continue;
      Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) answer(connection.get());
    }
  }

  void answer(int connection) {
    set_timeouts(connection, options.answer_timeout);
    const auto peer = peer_of(connection);
    if (!peer || !options.accept_peer(*peer)) {
      write_line(connection, refused);
      return;
    }
    const auto line = read_line(connection, max_request_bytes);
    if (!line) return;
    const auto request = json::read<LaunchRequest>(*line);
    if (!request) {
      write_line(connection, refused);
      return;
    }
    handler(*request);
    write_line(connection, accepted);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  const char stop = 1;
  (void)!::write(state_->wake_write.get(), &stop, 1);
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->socket_path.c_str());
}

const fs::path& SingleInstance::socket_path() const { return state_->socket_path; }

Result<std::unique_ptr<SingleInstance>> SingleInstance::start(LaunchRequest request,
                                                              Handler on_second_launch) {
  return start(std::move(request), std::move(on_second_launch), Options{});
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::start(LaunchRequest request,
                                                              Handler on_second_launch,
                                                              Options options) {
  auto state = std::make_unique<State>();
  if (options.socket_path.empty()) {
    KESTROVA_TRY(path, default_instance_socket());
    options.socket_path = path;
  }
  if (!options.accept_peer) options.accept_peer = same_user;
  state->socket_path = options.socket_path;
  state->options = std::move(options);
  state->handler = std::move(on_second_launch);

  // Whoever holds the lock is the running instance; the kernel drops it when that process ends,
  // so a crash leaves only a dead socket file behind, which the next start replaces.
  const fs::path lock_path = state->socket_path.string() + ".lock";
  state->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!state->lock) return system_failure(fmt::format("Could not open {}", lock_path.string()));
  if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return system_failure(fmt::format("Could not lock {}", lock_path.string()));
    KESTROVA_TRY_STATUS(hand_over(request, state->socket_path, state->options));
    return std::unique_ptr<SingleInstance>();
  }

  KESTROVA_TRY(address, address_of(state->socket_path));
  ::unlink(state->socket_path.c_str());
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener) return system_failure("Could not make a socket");
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::chmod(state->socket_path.c_str(), 0600) != 0 || ::listen(state->listener.get(), 8) != 0) {
    return system_failure(fmt::format("Could not listen at {}", state->socket_path.string()));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return system_failure("Could not make a pipe");
  state->wake_read = Fd(wake[0]);
  state->wake_write = Fd(wake[1]);
  state->thread = std::thread([raw = state.get()] { raw->serve(); });
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

Result<fs::path> default_instance_socket() {
  const std::string socket_name = fmt::format("{}.sock", product::identifier);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path folder;
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = fmt::format("/tmp/{}-{}", product::identifier, ::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return system_failure(fmt::format("Could not make {}", folder.string()));
    }
  }
  KESTROVA_TRY_STATUS(check_private_folder(folder));
  return folder / socket_name;
}

LaunchRequest launch_request(int argc, char** argv) {
  LaunchRequest request;
  for (int i = 1; i < argc; ++i) request.args.emplace_back(argv[i]);
  std::error_code error;
  request.working_folder = fs::current_path(error).string();
  return request;
}

}  // namespace kestrova::platform
