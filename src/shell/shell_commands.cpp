#include "shell/shell_commands.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "shell/commands.hpp"
#include "shell/config.hpp"
#include "shell/grants.hpp"

namespace kestrova::shell {

namespace {

// What "plugin:updater|check" answers when an update is offered.
struct UpdateReply {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
};

}  // namespace
}  // namespace kestrova::shell

namespace kestrova::json {

template <>
struct Record<shell::PhysicalSize> {
  static constexpr std::string_view name = "PhysicalSize";
  static constexpr auto fields = std::make_tuple(field("width", &shell::PhysicalSize::width),
                                                 field("height", &shell::PhysicalSize::height));
};

template <>
struct Record<shell::PhysicalPosition> {
  static constexpr std::string_view name = "PhysicalPosition";
  static constexpr auto fields = std::make_tuple(field("x", &shell::PhysicalPosition::x),
                                                 field("y", &shell::PhysicalPosition::y));
};

template <>
struct Record<shell::Monitor> {
  static constexpr std::string_view name = "Monitor";
  static constexpr auto fields =
      std::make_tuple(field("name", &shell::Monitor::name), field("size", &shell::Monitor::size),
                      field("position", &shell::Monitor::position),
                      field("scaleFactor", &shell::Monitor::scale_factor));
};

template <>
struct Record<shell::UpdateReply> {
  static constexpr std::string_view name = "UpdateReply";
  static constexpr auto fields = std::make_tuple(
      field("rid", &shell::UpdateReply::rid),
      field("currentVersion", &shell::UpdateReply::current_version),
      field("version", &shell::UpdateReply::version), field("date", &shell::UpdateReply::date),
      field("body", &shell::UpdateReply::body));
};

}  // namespace kestrova::json

namespace kestrova::shell {

// One shell command on its way to its owner.
struct ShellCommands::Context {
  ShellCommands& self;
  std::string_view name;
  const json::Value& args;
  std::string_view window;
  Reply& reply;

  ShellServices& services() const { return self.services_; }
  ShellHost& host() const { return self.services_.host; }

  template <class T>
  Result<T> arg(std::string_view key) const {
    return read_argument<T>(name, args, key);
  }
  // The window named by the optional "label", else the caller.
  Result<std::string> label() const {
    auto label = read_optional_argument<std::string>(name, args, "label");
    if (!label) return fail(std::move(label).error());
    return label->value_or(std::string(window));
  }

  void check_for_update() { self.check_for_update(reply); }
  void install_update(std::uint64_t rid) { self.install_update(rid, reply); }
  Status close_resource(std::uint64_t rid) { return self.close_resource(rid); }
};

namespace {

using Context = ShellCommands::Context;
using Handler = void (*)(Context&);

struct Route {
  std::string_view name;
  Handler handler;
};

// Answers with the compact JSON of what `command` returns, or with the first failure of `input`.
template <class In, class F>
void answer_from(Context& c, Result<In> input, F&& command) {
  if (!input) return c.reply(fail(std::move(input).error()));
  c.reply(encode_reply(std::forward<F>(command)(*input)));
}

void answer_text(Context& c, std::string_view text) {
  c.reply(json::quote(text));
}

// Answers one member of the window's state.
template <class T>
void query_window(Context& c, T (*pick)(const WindowState&)) {
  answer_from(c, c.label(), [&](const std::string& label) -> Result<T> {
    auto state = c.host().window_state(label);
    if (!state) return fail(std::move(state).error());
    return pick(*state);
  });
}

template <auto Member>
void query_member(Context& c) {
  query_window(
      c, +[](const WindowState& s) { return s.*Member; });
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    const double left = m.position.x;
    const double top = m.position.y;
    if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height) return m;
  }
  return std::nullopt;
}

std::string unknown_resource_message(std::uint64_t rid) {
  return fmt::format("No resource has the id {}", rid);
}

bool valid_event_name(std::string_view event) {
  return !event.empty() && std::ranges::all_of(event, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<std::string> event_argument(const Context& c) {
  auto event = c.arg<std::string>("event");
  if (event && !valid_event_name(*event)) {
    return fail(invalid_argument_message(
        c.name, "event", "event names hold only letters, digits, \"-\", \"/\", \":\" and \"_\""));
  }
  return event;
}

Status open_allowed_url(Context& c, const std::string& url) {
  if (!url_allowed(url)) return fail("Not allowed to open url {}", url);
  return c.services().desktop.open_url(url);
}

Status reveal_item(Context& c, const std::string& path) {
  const std::filesystem::path item(path);
  if (!item.is_absolute()) return fail("Cannot reveal {}: the path is not absolute", path);
  return c.services().desktop.reveal_in_folder(item);
}

const auto routes = std::to_array<Route>({
    {"plugin:app|version", [](Context& c) { answer_text(c, application.version_text); }},
    {"plugin:app|name", [](Context& c) { answer_text(c, application.name); }},
    {"plugin:app|identifier", [](Context& c) { answer_text(c, application.identifier); }},
    // The shell is built with the program, so it carries the program's version.
    {"plugin:app|shell_version", [](Context& c) { answer_text(c, application.version_text); }},

    {"plugin:event|listen",
     [](Context& c) {
       answer_from(c, event_argument(c),
                   [&](const std::string& event) { return c.host().listen(c.window, event); });
     }},
    {"plugin:event|unlisten",
     [](Context& c) {
       auto event = event_argument(c);
       if (!event) return c.reply(fail(std::move(event).error()));
       answer_from(c, c.arg<std::uint64_t>("eventId"), [&](std::uint64_t id) {
         return c.host().unlisten(c.window, *event, id);
       });
     }},
    {"plugin:event|emit",
     [](Context& c) {
       answer_from(c, event_argument(c), [&](const std::string& event) {
         const json::Value* payload = c.args.find("payload");
         return c.host().emit(event, payload == nullptr ? "null" : json::to_compact(*payload));
       });
     }},

    {"plugin:window|show",
     [](Context& c) {
       answer_from(c, c.label(), [&](const std::string& label) { return c.host().show_window(label); });
     }},
    {"plugin:window|hide",
     [](Context& c) {
       answer_from(c, c.label(), [&](const std::string& label) { return c.host().hide_window(label); });
     }},
    {"plugin:window|get_all_windows",
     [](Context& c) { c.reply(json::to_compact(c.host().window_labels())); }},
    {"plugin:window|title", &query_member<&WindowState::title>},
    {"plugin:window|inner_size", &query_member<&WindowState::inner_size>},
    {"plugin:window|outer_size", &query_member<&WindowState::outer_size>},
    {"plugin:window|inner_position", &query_member<&WindowState::inner_position>},
    {"plugin:window|outer_position", &query_member<&WindowState::outer_position>},
    {"plugin:window|scale_factor", &query_member<&WindowState::scale_factor>},
    {"plugin:window|is_visible", &query_member<&WindowState::visible>},
    {"plugin:window|is_focused", &query_member<&WindowState::focused>},
    {"plugin:window|is_minimized", &query_member<&WindowState::minimized>},
    {"plugin:window|is_maximized", &query_member<&WindowState::maximized>},
    {"plugin:window|is_fullscreen", &query_member<&WindowState::fullscreen>},
    {"plugin:window|is_decorated", &query_member<&WindowState::decorated>},
    {"plugin:window|is_resizable", &query_member<&WindowState::resizable>},
    {"plugin:window|is_maximizable", &query_member<&WindowState::maximizable>},
    {"plugin:window|is_minimizable", &query_member<&WindowState::minimizable>},
    {"plugin:window|is_closable", &query_member<&WindowState::closable>},
    {"plugin:window|is_enabled", &query_member<&WindowState::enabled>},
    {"plugin:window|is_always_on_top", &query_member<&WindowState::always_on_top>},
    {"plugin:window|theme", &query_member<&WindowState::theme>},
    {"plugin:window|available_monitors",
     [](Context& c) { c.reply(encode_reply(c.host().monitors())); }},
    {"plugin:window|primary_monitor",
     [](Context& c) {
       c.reply(encode_reply([&]() -> Result<std::optional<Monitor>> {
         auto monitors = c.host().monitors();
         if (!monitors) return fail(std::move(monitors).error());
         if (monitors->empty()) return std::nullopt;
         return monitors->front();
       }()));
     }},
    {"plugin:window|current_monitor",
     [](Context& c) {
       answer_from(c, c.label(), [&](const std::string& label) -> Result<std::optional<Monitor>> {
         auto state = c.host().window_state(label);
         if (!state) return fail(std::move(state).error());
         auto monitors = c.host().monitors();
         if (!monitors) return fail(std::move(monitors).error());
         if (!state->monitor || *state->monitor >= monitors->size()) return std::nullopt;
         return (*monitors)[*state->monitor];
       });
     }},
    {"plugin:window|monitor_from_point",
     [](Context& c) {
       auto x = c.arg<double>("x");
       if (!x) return c.reply(fail(std::move(x).error()));
       answer_from(c, c.arg<double>("y"), [&](double y) -> Result<std::optional<Monitor>> {
         auto monitors = c.host().monitors();
         if (!monitors) return fail(std::move(monitors).error());
         return monitor_at(*monitors, *x, y);
       });
     }},
    {"plugin:window|cursor_position",
     [](Context& c) { c.reply(encode_reply(c.host().cursor_position())); }},

    {"plugin:autostart|is_enabled",
     [](Context& c) { c.reply(encode_reply(c.services().launch_at_login.is_enabled())); }},
    {"plugin:autostart|enable",
     [](Context& c) { c.reply(encode_reply(c.services().launch_at_login.enable())); }},
    {"plugin:autostart|disable",
     [](Context& c) { c.reply(encode_reply(c.services().launch_at_login.disable())); }},

    {"plugin:opener|open_url",
     [](Context& c) {
       answer_from(c, c.arg<std::string>("url"),
                   [&](const std::string& url) { return open_allowed_url(c, url); });
     }},
    {"plugin:opener|reveal_item_in_dir",
     [](Context& c) {
       answer_from(c, c.arg<std::string>("path"),
                   [&](const std::string& path) { return reveal_item(c, path); });
     }},

    {"plugin:process|restart", [](Context& c) { c.reply(encode_reply(c.host().relaunch())); }},

    {"plugin:updater|check", [](Context& c) { c.check_for_update(); }},
    {"plugin:updater|download_and_install",
     [](Context& c) {
       auto rid = c.arg<std::uint64_t>("rid");
       if (!rid) return c.reply(fail(std::move(rid).error()));
       c.install_update(*rid);
     }},
    {"plugin:resources|close",
     [](Context& c) {
       answer_from(c, c.arg<std::uint64_t>("rid"),
                   [&](std::uint64_t rid) { return c.close_resource(rid); });
     }},
});

const Route* find_route(std::string_view name) {
  const auto it = std::ranges::find(routes, name, &Route::name);
  return it == routes.end() ? nullptr : &*it;
}

}  // namespace

ShellCommands::ShellCommands(ShellServices services) : services_(services) {}

void ShellCommands::handle(std::string_view name, const json::Value& args, std::string_view window,
                           Reply reply) {
  if (!is_granted(name, window)) return reply(fail(not_allowed_message(name)));
  const Route* route = find_route(name);
  if (route == nullptr) return reply(fail(not_available_message(name)));
  Context context{*this, route->name, args, window, reply};
  route->handler(context);
}

void ShellCommands::check_for_update(Reply& reply) {
  services_.runtime.spawn_blocking([this, reply = std::move(reply)] {
    auto found = services_.updater.check();
    if (!found) return reply(fail(std::move(found).error()));
    if (!*found) return reply(std::string("null"));
    UpdateReply answer{.current_version = std::string(application.version_text),
                       .version = (*found)->version,
                       .date = (*found)->date,
                       .body = (*found)->body};
    {
      std::lock_guard guard(updates_mutex_);
      answer.rid = next_rid_++;
      updates_.emplace(answer.rid, **found);
    }
    reply(json::to_compact(answer));
  });
}

void ShellCommands::install_update(std::uint64_t rid, Reply& reply) {
  std::optional<UpdateInfo> update;
  {
    std::lock_guard guard(updates_mutex_);
    if (auto it = updates_.find(rid); it != updates_.end()) update = it->second;
  }
  if (!update) return reply(fail(unknown_resource_message(rid)));
  services_.runtime.spawn_blocking([this, update = std::move(*update), reply = std::move(reply)] {
    reply(encode_reply(services_.updater.download_and_install(update)));
  });
}

Status ShellCommands::close_resource(std::uint64_t rid) {
  std::lock_guard guard(updates_mutex_);
  if (updates_.erase(rid) == 0) return fail(unknown_resource_message(rid));
  return {};
}

std::uint64_t Listeners::add(std::string_view window, std::string_view event) {
  std::lock_guard guard(mutex_);
  const auto id = next_id_++;
  table_[{std::string(window), std::string(event)}].push_back(id);
  return id;
}

void Listeners::remove(std::string_view window, std::string_view event, std::uint64_t listener) {
  std::lock_guard guard(mutex_);
  const auto it = table_.find(std::pair{std::string(window), std::string(event)});
  if (it == table_.end()) return;
  std::erase(it->second, listener);
  if (it->second.empty()) table_.erase(it);
}

void Listeners::clear(std::string_view window) {
  std::lock_guard guard(mutex_);
  std::erase_if(table_, [window](const auto& entry) { return entry.first.first == window; });
}

bool Listeners::listens(std::string_view window, std::string_view event) const {
  std::lock_guard guard(mutex_);
  return table_.contains(std::pair{std::string(window), std::string(event)});
}

std::vector<std::string> Listeners::windows_for(std::string_view event) const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, ids] : table_)
    if (key.second == event) out.push_back(key.first);
  return out;
}

std::string not_available_message(std::string_view command) {
  return fmt::format("Command {} is not available in this build", command);
}

}  // namespace kestrova::shell
