#include "bridge_server.hpp"
#include "platform/fake/fake_hotkey_route.hpp"

#include <cmath>
#include <list>
#include <mutex>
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

// Compares without stopping at the first difference, so the time taken tells nothing.
bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// Hands each event to the streams of the windows whose pages listen to it.
class EventHub {
 public:
  explicit EventHub(const shell::Listeners& listeners) : listeners_(listeners) {}

  void open(std::string window, std::shared_ptr<http::EventStream> stream) {
    std::lock_guard guard(mutex_);
    // Under the lock, so that it goes out before any event.
    stream->send(": connected\n\n");
    streams_.push_back({std::move(window), std::move(stream)});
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
    std::erase_if(streams_, [](const Listener& listener) { return listener.stream->ended(); });
    for (auto& listener : streams_)
      if (listeners_.listens(listener.window, event)) listener.stream->send(frame);
  }

 private:
  struct Listener {
    std::string window;
    std::shared_ptr<http::EventStream> stream;
  };

  const shell::Listeners& listeners_;
  std::mutex mutex_;
  std::list<Listener> streams_;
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
            dictation::PlatformServices{core_shell, clipboard, keyboard, accessibility, panels},
            store, providers, runtime, dictation::Recorder(microphone)}),
        updater(providers, updater_options(options)),
        dispatcher(shell::CommandContext{app, desktop, options.endpoints}) {
    if (!options.hotkey_taken.empty()) hotkey_desk->take(options.hotkey_taken);
    if (auto chord = platform::parse_chord(options.hotkey_chord)) {
      app.hotkey().use_chord_route(
          std::make_unique<platform::fake::FakeHotkeyRoute>(hotkey_desk, *chord, [](bool) {}));
    }
  }

  ~Parts() {
    server.stop();
    runtime.shutdown();
    core_shell.loop().stop();
  }

  bool token_ok(const http::RequestHead& head) const {
    if (same_secret(head.param("token"), options.token)) return true;
    if (same_secret(head.header(token_header), options.token)) return true;
    return same_secret(cookie_value(head.header("Cookie"), token_cookie), options.token);
  }

  // The address of the calling page: its Referer, else the window's own page at the origin the
  // request came from (or at the bridge, for callers that are not browsers).
  std::string calling_page(const http::RequestHead& head, std::string_view window) const {
    if (head.has_header("Referer")) return head.header("Referer");
    const shell::WindowRecord* record = shell::find_window(window);
    const std::string base = head.has_header("Origin") ? head.header("Origin") : origin();
    return fmt::format("{}/{}", base, record == nullptr ? std::string_view() : record->page);
  }

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }

  void invoke(http::Request request, const http::Reply& reply) {
    const std::string window = request.head.param("window");
    const std::string page = calling_page(request.head, window);
    auto answer = [reply](std::uint64_t id, bool ok, const std::string& value) {
      http::Response response;
      response.media_type = "application/json";
      response.body = answer_json(id, ok, value);
      reply(std::move(response));
    };
    // Calls are carried out on the main loop, as the desktop shell does.
    const bool posted = core_shell.loop()
                            .post_to_main([this, body = std::move(request.body), window, page,
                                           answer] { router->handle(body, window, page, answer); })
                            .has_value();
    if (!posted) reply(http::status_only(503));
  }

  http::Response page(const http::RequestHead& head) const {
    auto asset = shell::serve_asset(head.path);
    if (!asset) return http::status_only(404);
    http::Response response;
    response.headers = {{"Cache-Control", "no-store"},
                        {"Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                   token_cookie, options.token)}};
    response.media_type = std::string(asset->media_type);
    response.body = std::move(asset->bytes);
    return response;
  }

  // How many samples the microphone has handed to the recorder so far, for tests that wait for
  // an amount of speech.
  http::Response microphone_count() const {
    http::Response response;
    response.media_type = "application/json";
    response.body = fmt::format(R"({{"samples_delivered":{}}})", microphone->samples_delivered());
    return response;
  }

  void route(http::Request request, const http::Reply& reply) {
    const std::string& method = request.head.method;
    if (method == "POST" && request.head.path == "/invoke")
      return invoke(std::move(request), reply);
    if (method == "GET" && request.head.path == "/microphone") return reply(microphone_count());
    if (method == "GET") return reply(page(request.head));
    reply(http::status_only(method == "POST" ? 404 : 405));
  }

  http::Handlers handlers() {
    http::Handlers out;
    // Judged from the head alone: a caller without the token never gets a byte of its body read.
    out.admit = [this](const http::RequestHead& head) -> std::optional<int> {
      if (token_ok(head)) return std::nullopt;
      return 403;
    };
    out.wants_stream = [](const http::RequestHead& head) {
      return head.method == "GET" && head.path == "/events";
    };
    out.open_stream = [this](const http::RequestHead& head,
                             std::shared_ptr<http::EventStream> stream) {
      hub.open(head.param("window"), std::move(stream));
    };
    out.serve = [this](http::Request request, http::Reply reply) {
      route(std::move(request), reply);
    };
    return out;
  }

  // First, so that it goes last: the main loop's and the runtime's jobs may still hold
  // connections, whose sockets need the server's I/O context.
  http::Server server;
  BridgeOptions options;
  // Both carry events to the hub, which is built after them and outlives neither.
  BridgeShell core_shell{
      [this](std::string_view event, std::string_view payload) { hub.publish(event, payload); }};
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
  Runtime runtime;  // the application's own lanes and pool sizes
  std::shared_ptr<platform::fake::FakeHotkeyDesk> hotkey_desk =
      std::make_shared<platform::fake::FakeHotkeyDesk>();
  std::shared_ptr<platform::fake::FakeAudioHost> microphone = make_microphone();
  dictation::App app;
  shell::PackageUpdater updater;
  shell::Dispatcher dispatcher;
  shell::ShellCommands shell_commands{
      shell::ShellServices{host, desktop, launch_at_login, updater, runtime}};
  std::unique_ptr<shell::CommandRouter> router;
  std::uint16_t port = 0;
};

TestBridge::TestBridge(BridgeOptions options)
    : parts_(std::make_unique<Parts>(std::move(options))) {}

TestBridge::~TestBridge() = default;

Status TestBridge::start() {
  Parts& p = *parts_;
  auto bound = p.server.listen(p.options.port);
  if (!bound) {
    if (p.options.port == 0) return fail("Could not listen on 127.0.0.1");
    return fail("Could not listen on 127.0.0.1:{}", p.options.port);
  }
  p.port = *bound;
  p.router = std::make_unique<shell::CommandRouter>(p.dispatcher, p.shell_commands,
                                                    std::vector<std::string>{p.origin()});
  p.server.serve(p.handlers(), p.options.limits);
  return {};
}

std::uint16_t TestBridge::port() const {
  return parts_->port;
}

std::string TestBridge::origin() const {
  return parts_->origin();
}

void TestBridge::stop() {
  parts_->server.stop();
}

}  // namespace kestrova::test_bridge
