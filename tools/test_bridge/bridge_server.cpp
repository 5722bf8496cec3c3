#include "bridge_server.hpp"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bridge_fakes.hpp"
#include "common/json.hpp"
#include "common/product.hpp"
#include "common/runtime.hpp"
#include "dictation/app.hpp"
#include "dictation/recorder.hpp"
#include "platform/fake/fake_accessibility.hpp"
#include "platform/fake/fake_audio_input.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_desktop_services.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "platform/fake/fake_panel.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/config.hpp"
#include "shell/shell_commands.hpp"
#include "shell/updater.hpp"
#include "store/store.hpp"

namespace kestrova::test_bridge {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view token_header = "X-Kestrova-Token";
// A page opened with the token in its address gets it as a cookie too, so that the scripts and
// stylesheets it loads (addresses without the token) are served; strict same-site, script-proof.
constexpr std::string_view token_cookie = "kestrova_token";
// A stream with nothing to say sends a comment this often, which also finds closed connections.
constexpr auto keepalive_interval = 15s;
// Longer than any command takes; an answer that never comes ends the request with 504.
constexpr auto answer_limit = 10min;

// Compares without stopping at the first difference, so the time taken tells nothing.
bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// One open GET /events stream: the window it belongs to and the frames waiting to be sent.
struct EventStream {
  std::string window;
  std::deque<std::string> frames;
  bool closed = false;
};

// Hands each event to the streams of the windows whose pages listen to it.
class EventHub {
 public:
  explicit EventHub(const shell::Listeners& listeners) : listeners_(listeners) {}

  std::shared_ptr<EventStream> open(std::string window) {
    auto stream = std::make_shared<EventStream>();
    stream->window = std::move(window);
    stream->frames.push_back(": connected\n\n");
    std::lock_guard guard(mutex_);
    streams_.push_back(stream);
    return stream;
  }

  void close(const std::shared_ptr<EventStream>& stream) {
    std::lock_guard guard(mutex_);
    streams_.remove(stream);
  }

  void close_all() {
    std::lock_guard guard(mutex_);
    for (auto& stream : streams_) stream->closed = true;
    changed_.notify_all();
  }

  void publish(std::string_view event, std::string_view payload) {
    std::string frame = fmt::format("event: {}\n", event);
    // A payload is one JSON text; a line break in it would end the data field.
    std::string_view rest = payload;
    do {
      const auto end = rest.find('\n');
      frame += fmt::format("data: {}\n", rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    } while (!rest.empty());
    frame += "\n";
    std::lock_guard guard(mutex_);
    for (auto& stream : streams_)
      if (listeners_.listens(stream->window, event)) stream->frames.push_back(frame);
    changed_.notify_all();
  }

  // The next frame of the stream, a keep-alive comment after a quiet interval, or none once the
  // hub is closing.
  std::optional<std::string> next(EventStream& stream) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, keepalive_interval,
                      [&] { return stream.closed || !stream.frames.empty(); });
    if (stream.closed) return std::nullopt;
    if (stream.frames.empty()) return std::string(": keepalive\n\n");
    std::string frame = std::move(stream.frames.front());
    stream.frames.pop_front();
    return frame;
  }

 private:
  const shell::Listeners& listeners_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<EventStream>> streams_;
};

// The value of one cookie in a Cookie header ("a=1; kestrova_token=T"); empty when absent.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    auto pair = header.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
  }
  return {};
}

std::vector<float> tone_block() {
  // 100 ms of a quiet 440 Hz tone at 16 kHz: the microphone the recorder hears.
  std::vector<float> block(1600);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 *
                                                  static_cast<double>(i) / 16000.0));
  return block;
}

std::shared_ptr<platform::fake::FakeAudioHost> make_microphone() {
  auto audio = std::make_shared<platform::fake::FakeAudioHost>();
  audio->set_config({1, 16000, platform::SampleFormat::f32});
  audio->deliver_on_audio_thread(tone_block(), 100ms, 0);
  return audio;
}

std::filesystem::path data_folder(const std::filesystem::path& home) {
  return home / ".local" / "share" / std::string(product::identifier);
}

providers::ProviderState::Options provider_options(const BridgeOptions& options) {
  providers::ProviderState::Options out;
  out.api_hosts = options.api_hosts;
  return out;
}

// Updates install into a tree under the home, never over the build the bridge runs from.
shell::UpdaterOptions updater_options(const BridgeOptions& options) {
  shell::UpdaterOptions out;
  out.endpoint = options.update_endpoint;
  out.install_root = options.home / "installed";
  return out;
}

std::string answer_json(std::uint64_t id, bool ok, const std::string& value) {
  return fmt::format(R"({{"id":{},"ok":{},"{}":{}}})", id, ok ? "true" : "false",
                     ok ? "value" : "error", value);
}

}  // namespace

struct TestBridge::Parts {
  explicit Parts(BridgeOptions o)
      : options(std::move(o)),
        providers(provider_options(options)),
        app(dictation::App::Options{
            dictation::PlatformServices{core_shell, clipboard, keyboard, accessibility, panels}, store,
            providers, runtime, dictation::Recorder(make_microphone())}),
        updater(providers, updater_options(options)),
        dispatcher(shell::CommandContext{app, desktop, options.endpoints}) {}

  ~Parts() {
    hub.close_all();
    server.stop();
    if (thread.joinable()) thread.join();
    runtime.shutdown();
    core_shell.loop().stop();
  }

  bool token_ok(const httplib::Request& request) const {
    if (same_secret(request.get_param_value("token"), options.token)) return true;
    if (same_secret(request.get_header_value(std::string(token_header)), options.token))
      return true;
    return same_secret(cookie_value(request.get_header_value("Cookie"), token_cookie),
                       options.token);
  }

  // The address of the calling page: its Referer, else the window's own page at the origin the
  // request came from (or at the bridge, for callers that are not browsers).
  std::string calling_page(const httplib::Request& request, std::string_view window) const {
    if (request.has_header("Referer")) return request.get_header_value("Referer");
    const shell::WindowRecord* record = shell::find_window(window);
    const std::string base =
        request.has_header("Origin") ? request.get_header_value("Origin") : origin();
    return fmt::format("{}/{}", base, record == nullptr ? std::string_view() : record->page);
  }

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }

  void invoke(const httplib::Request& request, httplib::Response& response) {
    const std::string window = request.get_param_value("window");
    const std::string page = calling_page(request, window);
    auto answered = std::make_shared<std::promise<std::string>>();
    auto future = answered->get_future();
    auto answer = [answered](std::uint64_t id, bool ok, std::string value) {
      answered->set_value(answer_json(id, ok, value));
    };
    // Calls are carried out on the main loop, as the desktop shell does.
    const bool posted = core_shell.loop().post_to_main(
        [this, body = request.body, window, page, answer] {
          router->handle(body, window, page, answer);
        }).has_value();
    if (!posted) {
      response.status = 503;
      return;
    }
    if (future.wait_for(answer_limit) != std::future_status::ready) {
      response.status = 504;
      return;
    }
    response.set_content(future.get(), "application/json");
  }

  void events(const httplib::Request& request, httplib::Response& response) {
    auto stream = hub.open(request.get_param_value("window"));
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          auto frame = hub.next(*stream);
          if (!frame || !sink.is_writable()) return false;
          return sink.write(frame->data(), frame->size());
        },
        [this, stream](bool) { hub.close(stream); });
  }

  void page(const httplib::Request& request, httplib::Response& response) const {
    auto asset = shell::serve_asset(request.path);
    if (!asset) {
      response.status = 404;
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                  token_cookie, options.token));
    response.set_content(std::move(asset->bytes), std::string(asset->media_type));
  }

  void routes() {
    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
      if (token_ok(request)) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post("/invoke", [this](const auto& request, auto& response) { invoke(request, response); });
    server.Get("/events", [this](const auto& request, auto& response) { events(request, response); });
    server.Get(".*", [this](const auto& request, auto& response) { page(request, response); });
  }

  BridgeOptions options;
  // Both carry events to the hub, which is built after them and outlives neither.
  BridgeShell core_shell{[this](std::string_view event, std::string_view payload) {
    hub.publish(event, payload);
  }};
  FakeShellHost host{core_shell.loop(), [this](std::string_view event, std::string_view payload) {
                       hub.publish(event, payload);
                     }};
  EventHub hub{host.listeners()};
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  platform::fake::FakeKeyboard keyboard;
  platform::fake::FakeAccessibility accessibility;
  platform::fake::FakePanels panels;
  platform::fake::FakeDesktopServices desktop{options.home / "Downloads"};
  MemoryLaunchAtLogin launch_at_login;
  store::Store store{store::Store::Options{keychain, clipboard, data_folder(options.home),
                                           options.home / "machine-id"}};
  providers::ProviderState providers;
  Runtime runtime{4, 2};
  dictation::App app;
  shell::PackageUpdater updater;
  shell::Dispatcher dispatcher;
  shell::ShellCommands shell_commands{
      shell::ShellServices{host, desktop, launch_at_login, updater, runtime}};
  std::unique_ptr<shell::CommandRouter> router;
  httplib::Server server;
  std::uint16_t port = 0;
  std::thread thread;
};

TestBridge::TestBridge(BridgeOptions options)
    : parts_(std::make_unique<Parts>(std::move(options))) {}

TestBridge::~TestBridge() = default;

Status TestBridge::start() {
  Parts& p = *parts_;
  p.routes();
  // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
  p.server.set_tcp_nodelay(true);
  if (p.options.port == 0) {
    const int bound = p.server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return fail("Could not listen on 127.0.0.1");
    p.port = static_cast<std::uint16_t>(bound);
  } else {
    if (!p.server.bind_to_port("127.0.0.1", p.options.port))
      return fail("Could not listen on 127.0.0.1:{}", p.options.port);
    p.port = p.options.port;
  }
  p.router = std::make_unique<shell::CommandRouter>(p.dispatcher, p.shell_commands,
                                                    std::vector<std::string>{p.origin()});
  p.thread = std::thread([&p] { p.server.listen_after_bind(); });
  return {};
}

std::uint16_t TestBridge::port() const { return parts_->port; }

std::string TestBridge::origin() const { return parts_->origin(); }

void TestBridge::stop() {
  parts_->hub.close_all();
  parts_->server.stop();
  if (parts_->thread.joinable()) parts_->thread.join();
}

}  // namespace kestrova::test_bridge
