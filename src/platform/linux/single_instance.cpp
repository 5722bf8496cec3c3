#include "platform/linux/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/product.hpp"

namespace kestrova::json {
template <>
struct Record<platform::LaunchRequest> {
  static constexpr std::string_view name = "LaunchRequest";
  static constexpr auto fields =
      std::make_tuple(field("args", &platform::LaunchRequest::args),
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
using Clock = std::chrono::steady_clock;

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

bool same_user(const PeerCredentials& peer) {
  return peer.uid == ::geteuid();
}

void set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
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

// Whether `fd` has something to read (data, its end or an error) before the deadline, and before
// `stop_fd` becomes readable (-1: nothing stops the wait).
bool wait_readable(int fd, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready =
        ::poll(watched, 2, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (watched[1].revents != 0) return false;
    return watched[0].revents != 0;
  }
}

// One line without its line feed; none on a time-out, a stop, an error, an early end or an
// overlong line.
std::optional<std::string> read_line(int fd, std::size_t limit, Clock::time_point deadline,
                                     int stop_fd = -1) {
  std::string line;
  char buffer[4096];
  for (;;) {
    if (!wait_readable(fd, stop_fd, deadline)) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    if (line.size() > limit) return std::nullopt;
  }
}

std::unexpected<std::string> not_private(const fs::path& folder) {
  return fail("The folder {} for the single-instance socket is not private to this user.",
              folder.string());
}

Status check_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return system_failure(
        fmt::format("The folder {} for the single-instance socket is missing", folder.string()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return not_private(folder);
  }
  return {};
}

// A folder of this user's that others can only look into is closed to them; one that is not
// this user's, is no real folder, or that others could have written into is never used.
Status make_private(const fs::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return not_private(folder);
  if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) return not_private(folder);
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return not_private(folder);
  return {};
}

// Without a runtime folder: a folder of this user's in their cache folder, never a shared place
// such as /tmp, where another user could take the name first.
Result<fs::path> home_instance_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".cache";
  } else {
    return fail(
        "Neither XDG_RUNTIME_DIR nor HOME is set, so {} has no private folder for its "
        "single-instance socket.",
        product::name);
  }
  const fs::path folder = base / std::string(product::identifier);
  if (auto made = files::create_folders(folder, fs::perms::owner_all); !made) {
    return fail("Could not make {}: {}", folder.string(), made.error());
  }
  KESTROVA_TRY_STATUS(make_private(folder));
  return folder;
}

Result<Fd> connect_to(const fs::path& path, const sockaddr_un& address,
                      Clock::time_point deadline) {
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return system_failure("Could not make a socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    // The running instance holds the lock but may not be listening yet.
    const bool not_yet = errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN;
    if (!not_yet || Clock::now() >= deadline) {
      return fail("Could not reach the running {} at {}: {}", product::name, path.string(),
                  files::error_text(errno));
    }
    ::poll(nullptr, 0, 20);
  }
}

Status hand_over(const LaunchRequest& request, const fs::path& path,
                 const SingleInstance::Options& options) {
  KESTROVA_TRY(address, address_of(path));
  KESTROVA_TRY(fd, connect_to(path, address, Clock::now() + options.answer_timeout));
  set_send_timeout(fd.get(), options.answer_timeout);
  const auto peer = peer_of(fd.get());
  if (!peer || !options.accept_peer(*peer)) {
    return fail(
        "The program listening at {} is not run by this user; this launch was not handed "
        "over to it.",
        path.string());
  }
  if (!write_line(fd.get(), json::to_compact(request))) {
    return fail("The running {} did not take this launch's request.", product::name);
  }
  const auto answer = read_line(fd.get(), 64, Clock::now() + options.answer_timeout);
  if (answer == accepted) return {};
  if (answer == refused) return fail("The running {} refused this launch.", product::name);
  return fail("The running {} did not answer.", product::name);
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return system_failure("Could not make a pipe");
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

void signal_pipe(const Pipe& pipe) {
  const char byte = 1;
  // A full pipe is already signalled.
  (void)!::write(pipe.write.get(), &byte, 1);
}

void drain_pipe(const Pipe& pipe) {
  char buffer[256];
  while (::read(pipe.read.get(), buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

struct SingleInstance::State {
  fs::path socket_path;
  Options options;
  Handler handler;
  std::mutex handler_mutex;  // the handler sees one request at a time
  Fd lock;
  Fd listener;
  Pipe stop;      // signalled once at the end and never drained, so every wait sees it
  Pipe finished;  // a byte whenever a connection has been served
  std::thread thread;

  // Each connection is served on its own thread with its own deadline, so a connection that says
  // nothing holds up no other launch. Touched by the listener's thread only.
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Connection> connections;

  void serve() {
    for (;;) {
      forget_finished_connections();
      // When every place is taken, new connections wait in the listen queue.
      const bool room = connections.size() < options.connections_at_once;
      pollfd watched[3] = {{stop.read.get(), POLLIN, 0},
                           {finished.read.get(), POLLIN, 0},
                           {room ? listener.get() : -1, POLLIN, 0}};
      if (::poll(watched, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[0].revents != 0) break;
      if (watched[1].revents != 0) drain_pipe(finished);
      if ((watched[2].revents & POLLIN) != 0) accept_one();
    }
    for (auto& connection : connections) connection.thread.join();
    connections.clear();
  }

  void forget_finished_connections() {
    connections.remove_if([](Connection& connection) {
      if (!connection.done.load()) return false;
      connection.thread.join();
      return true;
    });
  }

  void accept_one() {
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    auto& slot = connections.emplace_back();
    try {
      slot.thread = std::thread([this, &slot, fd = std::move(connection)] {
        answer(fd.get());
        slot.done.store(true);
        signal_pipe(finished);
      });
    } catch (const std::system_error&) {
      // No thread for it: the connection is closed unanswered, as if the program were busy.
      connections.pop_back();
    }
  }

  // The request is read before any answer, even to a peer that is refused: an answer written
  // before the caller has sent its request would make the caller's write fail.
  void answer(int connection) {
    set_send_timeout(connection, options.request_timeout);
    const auto peer = peer_of(connection);
    const bool allowed = peer && options.accept_peer(*peer);
    const auto line = read_line(connection, max_request_bytes,
                                Clock::now() + options.request_timeout, stop.read.get());
    if (!allowed) {
      write_line(connection, refused);
      return;
    }
    if (!line) return;
    const auto request = json::read<LaunchRequest>(*line);
    if (!request) {
      write_line(connection, refused);
      return;
    }
    {
      const std::lock_guard guard(handler_mutex);
      handler(*request);
    }
    write_line(connection, accepted);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  signal_pipe(state_->stop);
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->socket_path.c_str());
}

const fs::path& SingleInstance::socket_path() const {
  return state_->socket_path;
}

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
  options.connections_at_once = std::max<std::size_t>(options.connections_at_once, 1);
  state->socket_path = options.socket_path;
  state->options = std::move(options);
  state->handler = std::move(on_second_launch);

  // Whoever holds the lock is the running instance; the kernel drops it when that process ends,
  // so a crash leaves only a dead socket file behind, which the next start replaces.
  const fs::path lock_path = state->socket_path.string() + ".lock";
  state->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!state->lock) return system_failure(fmt::format("Could not open {}", lock_path.string()));
  if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return system_failure(fmt::format("Could not lock {}", lock_path.string()));
    KESTROVA_TRY_STATUS(hand_over(request, state->socket_path, state->options));
    return std::unique_ptr<SingleInstance>();
  }

  KESTROVA_TRY(address, address_of(state->socket_path));
  ::unlink(state->socket_path.c_str());
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener) return system_failure("Could not make a socket");
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::chmod(state->socket_path.c_str(), 0600) != 0 || ::listen(state->listener.get(), 16) != 0) {
    return system_failure(fmt::format("Could not listen at {}", state->socket_path.string()));
  }
  KESTROVA_TRY(stop, make_pipe());
  KESTROVA_TRY(finished, make_pipe());
  state->stop = std::move(stop);
  state->finished = std::move(finished);
  state->thread = std::thread([raw = state.get()] { raw->serve(); });
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

Status SingleInstance::hand_to_running(const LaunchRequest& request) {
  return hand_to_running(request, Options{});
}

Status SingleInstance::hand_to_running(const LaunchRequest& request, Options options) {
  if (options.socket_path.empty()) {
    KESTROVA_TRY(path, default_instance_socket());
    options.socket_path = path;
  }
  if (!options.accept_peer) options.accept_peer = same_user;
  const fs::path lock_path = options.socket_path.string() + ".lock";
  const Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return system_failure(fmt::format("Could not open {}", lock_path.string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds the lock: no instance runs. Closing the file lets the lock go at once.
    return fail(
        "{} is not running, so this launch passed nothing on and started nothing; start {} "
        "first.",
        product::name, product::name);
  }
  if (errno != EWOULDBLOCK)
    return system_failure(fmt::format("Could not lock {}", lock_path.string()));
  return hand_over(request, options.socket_path, options);
}

Result<fs::path> default_instance_socket() {
  const std::string socket_name = fmt::format("{}.sock", product::identifier);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    KESTROVA_TRY(folder, home_instance_folder());
    return folder / socket_name;
  }
  const fs::path folder = runtime;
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
