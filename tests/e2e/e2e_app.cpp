// The application as the end-to-end tests drive it: the same run() as the installed program, with
// the providers pointed at a local server and a line protocol for the test on the standard
// streams. Never installed.
//
// Environment: KESTROVA_E2E_API (scheme, host and port of the fake provider server, for both
// providers) and KESTROVA_E2E_CA (its certificate authority file), both optional.
// Standard output: "ready" after the set-up step, "loaded <label> <uri>" after every page load,
// "refused <label> <escaped uri>" for every address a view would not load, and one
// "result <escaped JSON>" or "error <escaped message>" per command.
// Standard input: "eval <label> <escaped script>", the script being the body of an async
// function whose value is sent back as JSON.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fixtures/line_protocol.hpp"
#include "platform/linux/webview_shell.hpp"
#include "shell/app_run.hpp"

namespace {

using kestrova::platform::WebviewShell;

using kestrova::fixture::escaped;
using kestrova::fixture::say;

void on_evaluated(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    say("error " + escaped(error ? error->message : "no value"));
    if (error) g_error_free(error);
    return;
  }
  gchar* json = jsc_value_to_json(value, 0);
  say("result " + escaped(json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void run_command(WebviewShell& shell, const std::string& line) {
  const auto first = line.find(' ');
  const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (line.substr(0, first) != "eval" || second == std::string::npos) {
    say("error " + escaped(("unknown command: " + line).c_str()));
    return;
  }
  const std::string label = line.substr(first + 1, second - first - 1);
  const std::string script = kestrova::fixture::unescaped(line.c_str() + second + 1);
  auto* window = shell.find_window(label);
  if (window) {
    webkit_web_view_call_async_javascript_function(window->view(), script.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_evaluated,
                                                   nullptr);
  } else {
    say("error " + escaped(("no window " + label).c_str()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  kestrova::shell::RunOptions options;
  if (const char* api = std::getenv("KESTROVA_E2E_API")) {
    options.providers.api_hosts.openai = api;
    options.providers.api_hosts.groq = api;
  }
  if (const char* ca = std::getenv("KESTROVA_E2E_CA")) options.providers.http.ca_file = ca;
  options.on_page_loaded = [](std::string_view label, std::string_view uri) {
    say("loaded " + std::string(label) + " " + std::string(uri));
  };
  options.on_navigation_refused = [](std::string_view label, std::string_view uri) {
    say("refused " + std::string(label) + " " + escaped(std::string(uri).c_str()));
  };
  options.on_ready = [](WebviewShell& shell) {
    kestrova::fixture::watch_commands(
        [&shell](const std::string& line) { run_command(shell, line); }, {});
    say("ready");
  };
  return kestrova::shell::run(argc, argv, std::move(options));
}
