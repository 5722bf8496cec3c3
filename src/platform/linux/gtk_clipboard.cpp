#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>
// Xlib's macro would hide the project's Status type.
#include <gdk/gdkx.h>
#undef Status

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/wayland/selection_text.hpp"
#include "platform/linux/x11_clipboard_reader.hpp"

namespace kestrova::platform {

struct Offer;

struct GtkClipboard::Offers {
  std::mutex mutex;
  std::uint64_t last_serial = 0;
  // The offer whose text nobody has fetched yet; 0 when there is none.
  std::uint64_t unread = 0;
  std::vector<std::function<void()>> waiting;
  // Main thread only, from here on.
  // True while this process reads the clipboard itself.
  bool reading_ourselves = false;
  // The offer GTK holds, and the X window that owns the clipboard for it; none once it is dropped.
  Offer* live = nullptr;
  std::uint32_t live_owner = 0;
  // Made at the first read of another program's text.
  std::unique_ptr<X11ClipboardReader> reader;

  // The offer was read, or can no longer be: wakes whoever waits for it.
  void settled(std::uint64_t serial) {
    std::vector<std::function<void()>> woken;
    {
      std::lock_guard guard(mutex);
      if (unread != serial) return;
      unread = 0;
      woken.swap(waiting);
    }
    for (auto& read : woken) read();
  }
};

// One written text, owned by GTK while it offers it.
struct Offer {
  std::shared_ptr<GtkClipboard::Offers> offers;
  std::uint64_t serial;
  std::string text;
};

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

Result<X11ClipboardReader*> reader(GtkClipboard::Offers& offers) {
  if (!offers.reader) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return fail("no X display is open");
    offers.reader = std::make_unique<X11ClipboardReader>(gdk_display_get_name(display));
  }
  return offers.reader.get();
}

// Whether GTK still owns the clipboard for our offer, as the X server sees it now.
bool still_ours(GtkClipboard::Offers& offers) {
  if (offers.live == nullptr || offers.live_owner == 0) return false;
  auto found = reader(offers);
  if (!found) return false;
  auto owner = (*found)->owner();
  return owner && *owner == offers.live_owner;
}

Result<std::string> read_on_main(GtkClipboard::Offers& offers) {
  // Our own text needs no trip through the X server and back.
  if (still_ours(offers)) return offers.live->text;
  if (offers.reading_ourselves) return fail("the clipboard is being read already");
  KESTROVA_TRY(found, reader(offers));
  // While the read waits, the loop goes on: its timers, its windows, and GTK answering a read of
  // a clipboard that another part of this process owns. Called outside a turn of the loop (on
  // its thread all the same), the read takes the loop's context for that while.
  const bool taken = g_main_context_acquire(nullptr) != FALSE;
  offers.reading_ourselves = true;
  auto text = found->read_text(std::chrono::steady_clock::now() + clipboard_read_limit,
                               clipboard_size_limit, selection_text::main_loop_while_waiting());
  offers.reading_ourselves = false;
  if (taken) g_main_context_release(nullptr);
  return text;
}

// GTK asks for the text in one of the text targets it announced for us.
void serve_offer(::GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  auto& offer = *static_cast<Offer*>(data);
  gtk_selection_data_set_text(selection, offer.text.c_str(), -1);
  if (!offer.offers->reading_ourselves) offer.offers->settled(offer.serial);
}

// Written over or taken by another program: the text can no longer be read.
void drop_offer(::GtkClipboard*, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  if (offer->offers->live == offer) offer->offers->live = nullptr;
  offer->offers->settled(offer->serial);
  delete offer;
}

Status write_on_main(const std::shared_ptr<GtkClipboard::Offers>& offers, std::string_view text) {
  KESTROVA_TRY(clipboard, clipboard_selection());
  if (text.size() > static_cast<std::size_t>(G_MAXINT)) return fail("the text is too long");
  std::uint64_t serial = 0;
  {
    std::lock_guard guard(offers->mutex);
    serial = ++offers->last_serial;
  }
  // The text targets and the text up to its first NUL, as gtk_clipboard_set_text offers them, but
  // with our own callbacks, which see the text being fetched.
  auto* offer = new Offer{offers, serial, std::string(text)};
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  // The previous offer's drop_offer runs in here.
  const bool owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                 serve_offer, drop_offer, offer);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!owned) {
    // GTK keeps neither the offer nor its callbacks, and the chord would paste what was there.
    delete offer;
    return fail("the X server did not give this program the clipboard");
  }
  {
    std::lock_guard guard(offers->mutex);
    offers->unread = serial;
  }
  offers->live = offer;
  auto found = reader(*offers);
  auto owner = found ? (*found)->owner() : Result<std::uint32_t>(fail(found.error()));
  offers->live_owner = owner ? *owner : 0;
  // Asks GTK to hand the text to a clipboard manager at exit, so it outlives this process.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace

GtkClipboard::GtkClipboard(GtkMainThread& main_thread)
    : main_thread_(main_thread), offers_(std::make_shared<Offers>()) {}

GtkClipboard::~GtkClipboard() {
  std::lock_guard guard(offers_->mutex);
  offers_->waiting.clear();
}

Status GtkClipboard::open() {
  return flatten(main_thread_.call([]() -> Status {
    KESTROVA_TRY(clipboard, clipboard_selection());
    (void)clipboard;
    return {};
  }));
}

Result<std::string> GtkClipboard::read_text() {
  return flatten(main_thread_.call([this] { return read_on_main(*offers_); }));
}

Status GtkClipboard::write_text(std::string_view text) {
  return flatten(main_thread_.call([this, text] { return write_on_main(offers_, text); }));
}

void GtkClipboard::hand_over_at_exit() {
  if (!main_thread_.is_current() || offers_->live == nullptr) return;
  auto clipboard = clipboard_selection();
  // GTK asks the clipboard manager, where one runs, to copy our text, and waits for it a while.
  if (clipboard) gtk_clipboard_store(*clipboard);
}

void GtkClipboard::when_text_read(std::function<void()> read) {
  {
    std::lock_guard guard(offers_->mutex);
    if (offers_->unread != 0) {
      offers_->waiting.push_back(std::move(read));
      return;
    }
  }
  read();
}

}  // namespace kestrova::platform
