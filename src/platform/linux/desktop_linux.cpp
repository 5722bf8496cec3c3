#include "platform/linux/desktop_linux.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <string>
#include <system_error>

#include "common/files.hpp"
#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform {
namespace fs = std::filesystem;
namespace {

Result<GText> file_uri(const fs::path& path) {
  GErrorSlot error;
  GText uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return fail("{} cannot be written as an address: {}", path.string(), error.message());
  return uri;
}

Status launch_default_handler(const char* uri) {
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, error.out())) {
    return fail("Could not open {}: {}", uri, error.message());
  }
  return {};
}

}  // namespace

Result<fs::path> LinuxDesktop::downloads_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path folder;
  if (downloads != nullptr && downloads[0] != '\0') {
    folder = downloads;
  } else {
    const char* home = g_get_home_dir();
    if (home == nullptr || home[0] == '\0') {
      return fail("The Downloads folder cannot be found: there is no home folder.");
    }
    folder = fs::path(home) / "Downloads";
  }
  // Callers take the folder as given, as it is on other systems; a desktop session usually makes
  // it at login, and where none did it is made here, for the user alone (what lands in it, such as
  // an exported settings file, is nobody else's business). A folder that exists keeps its mode. A
  // failure shows when the folder is used.
  (void)files::create_folders(folder, fs::perms::owner_all);
  return folder;
}

Status LinuxDesktop::open_url(std::string_view url) {
  return launch_default_handler(std::string(url).c_str());
}

Status LinuxDesktop::reveal_in_folder(const fs::path& item) {
  std::error_code error;
  const fs::path absolute = fs::absolute(item, error);
  if (error || !fs::exists(fs::symlink_status(absolute, error))) {
    return fail("Could not show {}: it does not exist.", item.string());
  }
  KESTROVA_TRY(uri, file_uri(absolute));
  if (show_in_file_manager(uri.get())) return {};
  KESTROVA_TRY(folder_uri, file_uri(absolute.parent_path()));
  return launch_default_handler(folder_uri.get());
}

bool LinuxDesktop::show_in_file_manager(const char* uri) {
  GErrorSlot error;
  auto bus =
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(options_.file_manager_timeout.count()), nullptr,
      error.out());
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace kestrova::platform
