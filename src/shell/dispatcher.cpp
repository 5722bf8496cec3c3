#include "shell/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "backup/backup.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/template_insertion.hpp"
#include "providers/api_health.hpp"
#include "providers/models.hpp"
#include "providers/provider_state.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"
#include "store/templates.hpp"
#include "store/types.hpp"
#include "store/vocabulary.hpp"

namespace kestrova::shell {

namespace {

// One invocation on its way through a row.
struct Call {
  CommandContext& context;
  std::string_view name;
  const json::Value& args;
  Reply& reply;

  dictation::App& app() const { return context.app; }
  const store::Store& store() const { return context.app.store(); }
  backup::Services backup_services() const {
    return {context.app.store(), context.app.clipboard(), context.app.providers()};
  }
};

using Handler = void (*)(Call&);

// Where a row runs: on the caller's thread, as a task on a runtime worker (owners that only start
// work and report through a callback), or on the blocking pool (owners that wait for the network).
enum class Runs { Sync, Task, BlockingTask };

struct Row {
  std::string_view name;
  Runs runs;
  Handler handler;
};

template <class T>
Result<T> read_arg(const Call& call, std::string_view key) {
  return read_argument<T>(call.name, call.args, key);
}

// Reads the keys in order; the first one that cannot be read is the error.
template <class... Ts, std::size_t... I>
Result<std::tuple<Ts...>> read_args(const Call& call,
                                    const std::array<std::string_view, sizeof...(Ts)>& keys,
                                    std::index_sequence<I...>) {
  std::tuple<Ts...> values;
  std::optional<std::string> error;
  auto read_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    if (error) return;
    auto value = read_arg<std::tuple_element_t<N, std::tuple<Ts...>>>(call, keys[N]);
    if (value)
      std::get<N>(values) = std::move(*value);
    else
      error = std::move(value).error();
  };
  (read_one(std::integral_constant<std::size_t, I>{}), ...);
  if (error) return fail(std::move(*error));
  return values;
}

template <class... Ts>
Result<std::tuple<Ts...>> read_args(const Call& call,
                                    const std::array<std::string_view, sizeof...(Ts)>& keys) {
  return read_args<Ts...>(call, keys, std::index_sequence_for<Ts...>{});
}

// Reads the arguments, then answers with what the command function returns.
template <class... Ts, class F>
void call_with(Call& call, const std::array<std::string_view, sizeof...(Ts)>& keys, F&& command) {
  auto values = read_args<Ts...>(call, keys);
  if (!values) return call.reply(fail(std::move(values).error()));
  call.reply(encode_reply(std::apply(std::forward<F>(command), *values)));
}

template <class F>
void call_without_args(Call& call, F&& command) {
  call.reply(encode_reply(std::forward<F>(command)()));
}

// A text argument read once, for the commands that take one text.
template <class F>
void call_with_text(Call& call, std::string_view key, F&& command) {
  call_with<std::string>(call, {key}, std::forward<F>(command));
}

// Answers a command whose owner reports through a callback.
template <class T>
std::function<void(T)> answer_later(Reply reply) {
  return [reply = std::move(reply)](T result) { reply(encode_reply(result)); };
}

constexpr auto table = std::to_array<Row>({
    {"start_recording", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return dictation::start_recording(c.app()); }); }},
    {"stop_recording", Runs::Task,
     [](Call& c) {
       dictation::process_recording(c.app(), answer_later<Result<std::string>>(c.reply));
     }},
    {"insert_template", Runs::Task,
     [](Call& c) {
       auto name = read_arg<std::string>(c, "name");
       if (!name) return c.reply(fail(std::move(name).error()));
       dictation::insert_template(c.app(), *name, answer_later<Status>(c.reply));
     }},
    {"set_hotkey", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "spec", [&](const std::string& spec) {
         return dictation::set_hotkey(c.app(), spec);
       });
     }},
    {"get_active_hotkey", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return c.app().hotkey().label(); }); }},
    {"save_api_key", Runs::Sync,
     [](Call& c) {
       call_with<std::string, std::string>(
           c, {"provider", "key"}, [&](const std::string& provider, const std::string& key) {
             return store::save_api_key(c.store(), provider, key);
           });
     }},
    {"clear_api_key", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "provider", [&](const std::string& provider) {
         return store::clear_api_key(c.store(), provider);
       });
     }},
    {"api_key_status", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return store::api_key_status(c.store()); }); }},
    {"get_provider", Runs::Sync,
     [](Call& c) {
       call_without_args(c, [&] { return std::string(store::active_provider(c.store()).id()); });
     }},
    {"set_provider", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "provider", [&](const std::string& provider) {
         return providers::set_provider(c.store(), provider);
       });
     }},
    {"get_groq_stt_mode", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return providers::get_groq_stt_mode(c.store()); }); }},
    {"set_groq_stt_mode", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "mode", [&](const std::string& mode) {
         return providers::set_groq_stt_mode(c.store(), mode);
       });
     }},
    {"get_api_health", Runs::Sync,
     [](Call& c) {
       call_without_args(c, [&] {
         return providers::get_api_health(c.app().providers().api_health(), c.store());
       });
     }},
    {"get_cleanup_mode", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return store::active_cleanup_mode(c.store()); }); }},
    {"set_cleanup_mode", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "mode", [&](const std::string& mode) {
         return store::set_cleanup_mode(c.store(), mode);
       });
     }},
    {"get_result_display", Runs::Sync,
     [](Call& c) {
       call_without_args(c, [&] { return store::latest_result_display_on(c.store()); });
     }},
    {"set_result_display", Runs::Sync,
     [](Call& c) {
       call_with<bool>(c, {"show"},
                       [&](bool show) { return store::set_result_display(c.store(), show); });
     }},
    {"get_templates", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return store::load_templates(c.store()); }); }},
    {"save_template", Runs::Sync,
     [](Call& c) {
       call_with<std::string, std::string>(
           c, {"name", "body"}, [&](const std::string& name, const std::string& body) {
             return store::save_template(c.store(), name, body);
           });
     }},
    {"delete_template", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "name", [&](const std::string& name) {
         return store::delete_template(c.store(), name);
       });
     }},
    {"copy_template", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "name", [&](const std::string& name) {
         return store::copy_template(c.store(), name);
       });
     }},
    {"get_active_template", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return store::get_active_template(c.store()); }); }},
    {"set_active_template", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "name", [&](const std::string& name) {
         return store::set_active_template(c.store(), name);
       });
     }},
    {"get_snippets", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return store::load_snippets(c.store()); }); }},
    {"save_snippet", Runs::Sync,
     [](Call& c) {
       call_with<std::string, std::string>(
           c, {"trigger", "expansion"},
           [&](const std::string& trigger, const std::string& expansion) {
             return store::save_snippet(c.store(), trigger, expansion);
           });
     }},
    {"delete_snippet", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "trigger", [&](const std::string& trigger) {
         return store::delete_snippet(c.store(), trigger);
       });
     }},
    {"get_vocabulary", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return store::load_vocabulary(c.store()); }); }},
    {"add_vocab_word", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "word", [&](const std::string& word) {
         return store::add_vocab_word(c.store(), word);
       });
     }},
    {"add_vocab_words", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "text", [&](const std::string& text) {
         return store::add_vocab_words(c.store(), text);
       });
     }},
    {"vocabulary_reach", Runs::Sync,
     [](Call& c) {
       call_without_args(c, [&] { return store::vocabulary_reach_report(c.store()); });
     }},
    {"remove_vocab_word", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "word", [&](const std::string& word) {
         return store::remove_vocab_word(c.store(), word);
       });
     }},
    {"add_correction", Runs::Sync,
     [](Call& c) {
       call_with<std::string, std::string>(
           c, {"from", "to"}, [&](const std::string& from, const std::string& to) {
             return store::add_correction(c.store(), from, to);
           });
     }},
    {"remove_correction", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "from", [&](const std::string& from) {
         return store::remove_correction(c.store(), from);
       });
     }},
    {"export_settings", Runs::Sync,
     [](Call& c) {
       call_without_args(c, [&] { return backup::export_settings(c.backup_services(), c.context.desktop); });
     }},
    {"copy_settings", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return backup::copy_settings(c.backup_services()); }); }},
    {"paste_settings", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return backup::paste_settings(c.backup_services()); }); }},
    {"import_settings", Runs::Sync,
     [](Call& c) {
       call_with_text(c, "content", [&](const std::string& content) {
         return backup::import_settings(c.backup_services(), content);
       });
     }},
    {"show_settings_file", Runs::Sync,
     [](Call& c) {
       call_without_args(c,
                         [&] { return backup::show_settings_file(c.context.desktop); });
     }},
    {"fetch_library_catalog", Runs::BlockingTask,
     [](Call& c) {
       call_without_args(c, [&] {
         return backup::fetch_library_catalog(c.backup_services(), c.context.endpoints.library_base);
       });
     }},
    {"install_library_pack", Runs::BlockingTask,
     [](Call& c) {
       call_with_text(c, "title", [&](const std::string& title) {
         return backup::install_library_pack(c.backup_services(), title, c.context.endpoints.library_base);
       });
     }},
    {"install_library_selection", Runs::BlockingTask,
     [](Call& c) {
       call_with<std::vector<std::string>>(
           c, {"files"}, [&](const std::vector<std::string>& files) {
             return backup::install_library_selection(c.backup_services(), files,
                                                      c.context.endpoints.library_base);
           });
     }},
    {"copy_diagnostic_report", Runs::Sync,
     [](Call& c) { call_without_args(c, [&] { return backup::copy_diagnostic_report(c.backup_services()); }); }},
    {"send_diagnostic_report", Runs::BlockingTask,
     [](Call& c) {
       call_without_args(c, [&] {
         return backup::send_diagnostic_report(c.backup_services(), c.context.endpoints.support);
       });
     }},
});
static_assert(table.size() == 43);

const auto names = [] {
  std::array<std::string_view, table.size()> out;
  std::ranges::transform(table, out.begin(), &Row::name);
  return out;
}();

const Row* find_row(std::string_view name) {
  const auto it = std::ranges::find(table, name, &Row::name);
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

Dispatcher::Dispatcher(CommandContext context) : context_(std::move(context)) {}

bool Dispatcher::dispatch(std::string_view name, const json::Value& args, Reply reply) {
  const Row* row = find_row(name);
  if (row == nullptr) return false;
  if (row->runs == Runs::Sync) {
    Call call{context_, row->name, args, reply};
    row->handler(call);
    return true;
  }
  auto task = [this, row, args, reply = std::move(reply)]() mutable {
    Call call{context_, row->name, args, reply};
    row->handler(call);
  };
  if (row->runs == Runs::Task)
    context_.app.runtime().spawn(std::move(task));
  else
    context_.app.runtime().spawn_blocking(std::move(task));
  return true;
}

std::span<const std::string_view> Dispatcher::command_names() {
  return names;
}

}  // namespace kestrova::shell
