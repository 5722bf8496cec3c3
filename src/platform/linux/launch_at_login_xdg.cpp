#include "platform/linux/launch_at_login_xdg.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/files.hpp"
#include "common/product.hpp"
#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// A boolean key, or `fallback` when the key is absent or not a boolean.
bool boolean_key(GKeyFile* file, const char* key, bool fallback) {
  GErrorSlot error;
  const gboolean value = g_key_file_get_boolean(file, group, key, error.out());
  return error ? fallback : value != FALSE;
}

fs::path running_program() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error);
}

}  // namespace

std::string exec_line(const fs::path& program) {
  // Reserved characters make an argument need quotes; inside them ", `, $ and \ are escaped.
  // A literal % is written %% since Exec gives % its own meaning.
  const std::string& text = program.native();
  const bool needs_quotes = text.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string line = needs_quotes ? "\"" : "";
  for (const char c : text) {
    if (c == '%') {
      line += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
    line += c;
  }
  if (needs_quotes) line += '"';
  return line;
}

XdgLaunchAtLogin::XdgLaunchAtLogin() : XdgLaunchAtLogin(Options{}) {}

XdgLaunchAtLogin::XdgLaunchAtLogin(Options options) : options_(std::move(options)) {
  if (options_.program.empty()) options_.program = running_program();
}

Result<fs::path> XdgLaunchAtLogin::entry_path() const {
  fs::path config = options_.config_home;
  if (config.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
      config = xdg;
    } else if (home != nullptr && home[0] != '\0') {
      config = fs::path(home) / ".config";
    } else {
      return fail("The launch-at-login entry has no place: HOME is not set.");
    }
  }
  return config / "autostart" / fmt::format("{}.desktop", product::identifier);
}

Result<bool> XdgLaunchAtLogin::is_enabled() {
  const std::lock_guard lock(mutex_);
  KESTROVA_TRY(path, entry_path());
  KeyFile file(g_key_file_new());
  GErrorSlot error;
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, error.out())) {
    std::error_code missing;
    if (!fs::exists(path, missing)) return false;
    return fail("The launch-at-login entry {} cannot be read: {}", path.string(), error.message());
  }
  if (!g_key_file_has_group(file.get(), group)) return false;
  return !boolean_key(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) &&
         boolean_key(file.get(), "X-GNOME-Autostart-enabled", true);
}

Status XdgLaunchAtLogin::enable() {
  const std::lock_guard lock(mutex_);
  KESTROVA_TRY(path, entry_path());
  if (options_.program.empty()) {
    return fail("Launch at login cannot be turned on: the running program cannot be found.");
  }
  KeyFile file(g_key_file_new());
  const std::string name(product::name);
  const std::string comment(product::description);
  const std::string exec = exec_line(options_.program);
  const std::string icon(product::short_name);
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.0");
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_COMMENT, comment.c_str());
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_ICON, icon.c_str());
  g_key_file_set_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file.get(), group, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  GText data(g_key_file_to_data(file.get(), &length, nullptr));
  KESTROVA_TRY_STATUS(with_context(files::create_folders(path.parent_path()),
                                   "Launch at login cannot be turned on: {}"));
  return with_context(
      files::write_file_atomic(path, std::string_view(data.get(), length), fs::perms(0644)),
      "Launch at login cannot be turned on: {}");
}

Status XdgLaunchAtLogin::disable() {
  const std::lock_guard lock(mutex_);
  KESTROVA_TRY(path, entry_path());
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail("Launch at login cannot be turned off: {}", error.message());
  return {};
}

}  // namespace kestrova::platform
