#include "platform/linux/tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <vector>

#include "common/files.hpp"

namespace kestrova::platform {

inline constexpr std::string_view glyph_icon_name = "kestrova-tray";

struct TrayIcon::Impl {
  std::function<void(std::string_view)> on_choice;
  std::vector<std::string> ids;  // one per menu item, their addresses given to the signals
  GtkWidget* menu = nullptr;
  GObjectRef<AppIndicator> indicator;

  ~Impl() {
    indicator.reset();
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);  // the reference taken when it was made
    }
  }

  static void on_activate(GtkMenuItem* item, gpointer) {
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(item), "kestrova-tray"));
    auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), "kestrova-id"));
    if (impl && id && impl->on_choice) impl->on_choice(*id);
  }
};

Result<GObjectRef<GdkPixbuf>> decode_png(std::span<const unsigned char> png) {
  auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader is installed");
  GErrorSlot error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out());
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (!written || !closed) return fail(std::string(error ? error.message() : "not a PNG image"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("the image is empty");
  return GObjectRef<GdkPixbuf>::share(pixbuf);
}

namespace {

Status write_glyph(GdkPixbuf* glyph, const std::filesystem::path& folder) {
  KESTROVA_TRY_STATUS(files::create_folders(folder, std::filesystem::perms::owner_all));
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorSlot error;
  if (!gdk_pixbuf_save_to_buffer(glyph, &buffer, &size, "png", error.out(), nullptr))
    return fail(std::string(error.message()));
  auto status = files::write_file_atomic(folder / fmt::format("{}.png", glyph_icon_name),
                                         std::string_view(buffer, size));
  g_free(buffer);
  return status;
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->on_choice = std::move(options.on_choice);
  impl->ids.reserve(options.items.size());

  impl->menu = gtk_menu_new();
  if (!impl->menu) return fail("could not make the tray menu");
  g_object_ref_sink(impl->menu);
  for (const auto& item : options.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    if (!entry) return fail("could not make the tray menu item \"{}\"", item.id);
    impl->ids.emplace_back(item.id);
    g_object_set_data(G_OBJECT(entry), "kestrova-tray", impl.get());
    g_object_set_data(G_OBJECT(entry), "kestrova-id", &impl->ids.back());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_signal_connect(entry, "activate", G_CALLBACK(Impl::on_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), entry);
    gtk_widget_show(entry);
  }

  if (!options.glyph) return fail("the tray icon has no glyph");
  if (auto written = write_glyph(options.glyph, options.icon_folder); !written)
    return fail("could not store the tray glyph: {}", written.error());

  // An absolute file name: without a tray host the indicator falls back to an icon of its own,
  // which finds a file by name but mishandles a theme folder.
  const auto icon_file = options.icon_folder / fmt::format("{}.png", glyph_icon_name);
  auto* indicator = app_indicator_new(options.indicator_id.c_str(), icon_file.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail("could not make the tray icon");
  impl->indicator = GObjectRef<AppIndicator>::adopt(indicator);
  app_indicator_set_menu(indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace kestrova::platform
