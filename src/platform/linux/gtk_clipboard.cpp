#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

namespace kestrova::platform {
namespace {

template <class T>
Result<T> flatten(Result<Result<T>> nested) {
  if (!nested) return fail(std::move(nested).error());
  return std::move(*nested);
}

Result<::GtkClipboard*> clipboard_selection() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no X display is open");
  ::GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("the display has no clipboard");
  return clipboard;
}

// Why no text came back: nothing on the clipboard at all, or content of another kind.
std::string missing_text_reason(::GtkClipboard* clipboard) {
  GdkAtom* targets = nullptr;
  gint count = 0;
  const bool offered = gtk_clipboard_wait_for_targets(clipboard, &targets, &count) && count > 0;
  g_free(targets);
  return offered ? "the clipboard holds no text" : "the clipboard is empty";
}

Result<std::string> read_on_main() {
  KESTROVA_TRY(clipboard, clipboard_selection());
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return fail(missing_text_reason(clipboard));
  std::string copy(text);
  g_free(text);
  return copy;
}

Status write_on_main(std::string_view text) {
  KESTROVA_TRY(clipboard, clipboard_selection());
  if (text.size() > static_cast<std::size_t>(G_MAXINT)) return fail("the text is too long");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Asks GTK to hand the text to a clipboard manager at exit, so it outlives this process.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace

Status GtkClipboard::open() {
  return flatten(main_thread_.call([]() -> Status {
    KESTROVA_TRY(clipboard, clipboard_selection());
    (void)clipboard;
    return {};
  }));
}

Result<std::string> GtkClipboard::read_text() {
  return flatten(main_thread_.call(read_on_main));
}

Status GtkClipboard::write_text(std::string_view text) {
  return flatten(main_thread_.call([text] { return write_on_main(text); }));
}

}  // namespace kestrova::platform
