#include "shell/app_run.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "dictation/app.hpp"
#include "dictation/warm_up.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/desktop_linux.hpp"
#include "platform/linux/evdev_key_source.hpp"
#include "platform/linux/gtk_panel.hpp"
#include "platform/linux/hotkey_routes_setup.hpp"
#include "platform/linux/launch_at_login_xdg.hpp"
#include "platform/linux/paste_routes_setup.hpp"
#include "platform/linux/process_relaunch.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/secret_keychain.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/webview_shell.hpp"
#include "providers/provider_state.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/setup.hpp"
#include "shell/shell_commands.hpp"
#include "shell/tray.hpp"
#include "shell/updater.hpp"
#include "shell/webview_host.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"

namespace kestrova::shell {
namespace {

// True for "--hotkey-pressed", false for "--hotkey-released"; none for any other launch.
std::optional<bool> hotkey_edge_of(const platform::LaunchRequest& request) {
  for (const auto& arg : request.args) {
    if (arg == platform::hotkey_pressed_argument) return true;
    if (arg == platform::hotkey_released_argument) return false;
  }
  return std::nullopt;
}

constexpr std::size_t context_stack_bytes = std::size_t{8} << 20;
constexpr int fatal_status = 101;

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
ApplicationContext context_on_large_stack() {
  struct Job {
    std::optional<Result<ApplicationContext>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread{};
  const bool started = pthread_attr_setstacksize(&attributes, context_stack_bytes) == 0 &&
                       pthread_create(
                           &thread, &attributes,
                           [](void* data) -> void* {
                             auto& running = *static_cast<Job*>(data);
                             try {
                               running.result = build_application_context();
                             } catch (...) {
                               // Left empty: the main thread reports the failure.
                             }
                             return nullptr;
                           },
                           &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) stop_with_error("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) stop_with_error("building the compiled-in application context failed");
  if (!*job.result)
    stop_with_error(fmt::format("building the compiled-in application context failed: {}",
                                job.result->error()));
  return **job.result;
}

platform::WindowSpec window_spec(const WindowRecord& record) {
  platform::WindowSpec spec;
  spec.label = record.label;
  spec.title = record.title;
  spec.page_uri = platform::asset_uri(record.page);
  spec.width = static_cast<int>(record.size.width);
  spec.height = static_cast<int>(record.size.height);
  if (record.min_size)
    spec.min_size = {static_cast<int>(record.min_size->width),
                     static_cast<int>(record.min_size->height)};
  spec.resizable = record.resizable;
  spec.visible = record.visible;
  spec.focused = record.focused;
  spec.decorated = record.decorations;
  spec.transparent = record.transparent;
  spec.keep_above = record.always_on_top;
  spec.skip_taskbar = record.skip_taskbar;
  return spec;
}

std::optional<platform::SchemeFile> embedded_file(std::string_view path) {
  auto served = serve_asset(path);
  if (!served) return std::nullopt;
  return platform::SchemeFile{std::string(served->media_type), std::move(served->bytes)};
}

std::filesystem::path tray_icon_folder() {
  return std::filesystem::path(g_get_user_runtime_dir()) / product::identifier / "icons";
}

// The running instance hears second launches on the listener's thread, possibly before the shell
// exists; "main" is shown at launch then anyway.
// A launch with one of the two shortcut arguments is an edge of the compositor's key binding, and
// shows nothing.
class SecondLaunches {
 public:
  void attach(platform::WebviewShell& shell) {
    std::lock_guard guard(mutex_);
    shell_ = &shell;
  }
  void take_edges(platform::HotkeyEdgeCallback on_edge) {
    std::lock_guard guard(mutex_);
    on_edge_ = std::move(on_edge);
  }
  void on_launch(const platform::LaunchRequest& request) {
    std::lock_guard guard(mutex_);
    if (const auto edge = hotkey_edge_of(request)) {
      if (on_edge_) on_edge_(*edge);
      return;
    }
    if (shell_) show_main_window(*shell_);
  }

 private:
  std::mutex mutex_;
  platform::WebviewShell* shell_ = nullptr;
  platform::HotkeyEdgeCallback on_edge_;
};

// Everything the running program is made of, built on the main thread once the display is open.
// It is never destroyed: the process ends inside the main loop.
class Application {
 public:
  Application(const ApplicationContext& context, RunOptions options,
              SecondLaunches& second_launches)
      : options_(std::move(options)),
        second_launches_(second_launches),
        shell_(shell_options()),
        store_({.keychain = keychain_,
                .clipboard = paste_.clipboard(),
                .data_folder = files::app_data_folder_from_environment()}),
        providers_(options_.providers),
        app_({.platform = {.shell = shell_,
                           .clipboard = paste_.clipboard(),
                           .keyboard = paste_.keyboard(),
                           .accessibility = accessibility_,
                           .panels = panels_},
              .store = store_,
              .providers = providers_,
              .runtime = runtime_,
              .recorder = dictation::Recorder(
                  std::make_shared<platform::PulseAudioHost>(std::string(product::name)))}),
        updater_(providers_),
        host_(shell_, listeners_, [this] { return relaunch(); }),
        dispatcher_({.app = app_, .desktop = desktop_, .endpoints = options_.endpoints}),
        shell_commands_({.host = host_,
                         .desktop = desktop_,
                         .launch_at_login = launch_at_login_,
                         .updater = updater_,
                         .runtime = runtime_}),
        router_(dispatcher_, shell_commands_, {std::string(platform::asset_origin)}) {
    for (const auto& record : context.windows) {
      if (auto created = shell_.create_window(window_spec(record)); !created)
        stop_with_error(running_error(created.error()));
    }
    store::debug_log(store_, platform::describe(routes_));
    paste_.start_keyboard();
  }

  platform::WebviewShell& shell() { return shell_; }
  // After the loop: the text we offer outlives the process where the desktop keeps it.
  void hand_over_clipboard() { paste_.clipboard().hand_over_at_exit(); }

  // The set-up step; its error stops the program.
  void set_up() {
    SetupParts parts{
        .app = app_,
        .key_source = std::make_shared<platform::EvdevKeySource>(),
        .hotkey_offers = platform::probe_hotkey_offers(),
        .take_command_line_edges =
            [this](platform::HotkeyEdgeCallback on_edge) {
              second_launches_.take_edges(std::move(on_edge));
            },
        .configure_listening_hud = [this] { return configure_hud(); },
        .tray_icon_folder = tray_icon_folder(),
        .on_tray_choice = [this](std::string_view id) { on_tray_choice(id); },
    };
    auto tray = run_setup(parts);
    if (!tray) stop_with_error(running_error(tray.error()));
    tray_ = std::move(*tray);
    dictation::warm_up_for_dictation(app_);
    if (options_.on_ready) options_.on_ready(shell_);
  }

 private:
  platform::WebviewShell::Options shell_options() {
    platform::WebviewShell::Options shell_options;
    shell_options.assets = embedded_file;
    shell_options.listens = [this](std::string_view window, std::string_view event) {
      return listeners_.listens(window, event);
    };
    auto& handlers = shell_options.handlers;
    handlers.message = [this](platform::WebviewWindow& window, std::string message) {
      on_page_call(window, std::move(message));
    };
    handlers.close_request = [](platform::WebviewWindow& window) {
      // Closing the settings window only hides it; the process and the tray stay.
      if (window.label() != main_label) return false;
      window.hide();
      return true;
    };
    handlers.page_started = [this](platform::WebviewWindow& window) {
      listeners_.clear(window.label());
    };
    handlers.page_loaded = [this](platform::WebviewWindow& window) {
      if (options_.on_page_loaded) options_.on_page_loaded(window.label(), window.page_uri());
    };
    handlers.refused = [this](platform::WebviewWindow& window, std::string_view uri) {
      if (platform::is_web_address(uri)) open_refused_address(window.label(), uri);
      if (options_.on_navigation_refused) options_.on_navigation_refused(window.label(), uri);
    };
    return shell_options;
  }

  // A web address the view would not load goes to the URL opener as the page's own call would,
  // with the same grant and allow list; nobody waits for the answer.
  void open_refused_address(std::string_view window, std::string_view uri) {
    const json::Value args(json::Object{{"url", json::Value(uri)}});
    shell_commands_.handle("plugin:opener|open_url", args, window, [](Result<std::string>) {});
  }

  void on_page_call(platform::WebviewWindow& window, std::string message) {
    // Task commands answer on a runtime worker; the answer goes back through the main loop.
    router_.handle(message, window.label(), window.page_uri(),
                   [this, label = window.label()](std::uint64_t id, bool ok, std::string value) {
                     (void)shell_.post_to_main([this, label, id, ok, value = std::move(value)] {
                       if (auto* caller = shell_.find_window(label))
                         shell_.answer(*caller, id, ok, value);
                     });
                   });
  }

  void on_tray_choice(std::string_view id) {
    switch (tray_action(id)) {
      case TrayAction::ShowMainWindow:
        show_main_window(shell_);
        break;
      case TrayAction::Quit:
        exit_process(0);
      case TrayAction::Nothing:
        break;
    }
  }

  // The command is taken before anything runs: once an update swapped the installed tree, only
  // the path taken at start-up leads to the new program.
  Status relaunch() {
    if (!launch_command_) return fail(launch_command_.error());
    return platform::relaunch(*launch_command_);
  }

  // The portal's restore token is read from the store's keychain before the store exists (the
  // store takes the clipboard chosen here); both are the one keychain.
  platform::PasteLayers::Options paste_options() {
    auto log = [this](std::string_view message) { store::debug_log(store_, message); };
    return {
        .main_thread = main_thread_,
        .portal_tokens = platform::keychain_portal_tokens(keychain_, log),
        .log = log,
        .accessible_terminal = [this] { return accessibility_.focused_is_terminal(); },
    };
  }

  Status configure_hud() {
    auto* hud = shell_.find_window(hud_label);
    if (!hud) return fail(platform::no_window_message(hud_label));
    return platform::configure_listening_hud(panels_, hud->window());
  }

  RunOptions options_;
  SecondLaunches& second_launches_;
  Result<platform::LaunchCommand> launch_command_ = platform::current_launch_command();
  platform::SecretKeychain keychain_;
  platform::GtkMainThread main_thread_;
  // Chosen once: the store and the engine hold the chosen clipboard and keyboard.
  platform::SessionOffers offers_ = platform::probe_session_offers();
  platform::PasteRoutes routes_ = platform::choose_paste_routes(offers_);
  platform::PasteLayers paste_{routes_, offers_.wayland_session, paste_options()};
  platform::AtspiAccessibility accessibility_;
  platform::GtkPanelRegistry panels_;
  platform::LinuxDesktop desktop_;
  platform::XdgLaunchAtLogin launch_at_login_;
  Listeners listeners_;
  platform::WebviewShell shell_;
  store::Store store_;
  providers::ProviderState providers_;
  Runtime runtime_;
  dictation::App app_;
  PackageUpdater updater_;
  WebviewHost host_;
  Dispatcher dispatcher_;
  ShellCommands shell_commands_;
  CommandRouter router_;
  std::unique_ptr<platform::TrayIcon> tray_;
};

}  // namespace

Result<ApplicationContext> build_application_context() {
  product::SemanticVersion version;
  if (!product::parse_version(application.version_text, version))
    return fail("the version \"{}\" is not a semantic version", application.version_text);
  for (const auto& record : window_records) {
    if (!find_asset(fmt::format("/{}", record.page)))
      return fail("the page \"{}\" of the window \"{}\" is not embedded", record.page,
                  record.label);
  }
  return ApplicationContext{
      .application = &application,
      .windows = window_records,
      .assets = assets(),
      .updater = updater_settings,
  };
}

std::string running_error(std::string_view description) {
  return fmt::format("error while running {}: {}", product::name, description);
}

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void stop_with_error(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  exit_process(fatal_status);
}

int run(int argc, char** argv, RunOptions options) {
  static SecondLaunches second_launches;
  const auto request = platform::launch_request(argc, argv);
  if (hotkey_edge_of(request)) {
    // The compositor's binding: an edge for the running instance, never a start of our own.
    auto handed = platform::SingleInstance::hand_to_running(request);
    if (!handed) stop_with_error(running_error(handed.error()));
    return 0;
  }
  auto instance = platform::SingleInstance::start(
      request, [](const platform::LaunchRequest& launch) { second_launches.on_launch(launch); });
  if (!instance) stop_with_error(running_error(instance.error()));
  if (!*instance) return 0;  // the running instance shows its window

  if (auto display = platform::open_display(argc, argv); !display)
    stop_with_error(running_error(display.error()));
  const ApplicationContext context = context_on_large_stack();

  // Never destroyed: threads and timers refer to it until the process ends.
  static Application* program = new Application(context, std::move(options), second_launches);
  second_launches.attach(program->shell());
  // The set-up step runs once the loop runs.
  (void)program->shell().post_to_main([] { program->set_up(); });
  program->shell().run();
  program->hand_over_clipboard();
  exit_process(0);
}

}  // namespace kestrova::shell
