#include "platform/linux/x11_clipboard_reader.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "platform/clipboard.hpp"
#include "platform/linux/wayland/selection_text.hpp"

namespace kestrova::platform {
namespace {

struct FreeWith {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeWith>;

constexpr const char* late_owner_error =
    "the program that owns the clipboard did not answer in time";
constexpr const char* empty_error = "the clipboard is empty";
constexpr const char* no_text_error = "the clipboard holds no text";

// The most of a target list or a secret hint worth reading.
constexpr std::size_t targets_size_limit = 64 * 1024;
constexpr std::size_t hint_size_limit = 64;

// The atoms a read needs, in the order they are interned.
enum AtomName : std::size_t {
  clipboard_atom,
  targets_atom,
  incr_atom,
  utf8_atom,
  mime_text_atom,
  secret_atom,
  property_atom,
  atom_count,
};
constexpr std::array<std::string_view, atom_count> atom_names{
    "CLIPBOARD", "TARGETS", "INCR", "UTF8_STRING", "text/plain;charset=utf-8", secret_hint_type,
    // Where owners put what we asked for, on our own window.
    "KESTROVA_CLIPBOARD"};

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char byte : latin1) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      out.push_back(byte);
    } else {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace

struct X11ClipboardReader::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t window = 0;
  std::array<xcb_atom_t, atom_count> atoms{};

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (xcb != nullptr) xcb_disconnect(xcb);
  }

  Status open(const std::string& display_name) {
    xcb = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
    if (xcb_connection_has_error(xcb) != 0) return fail("the X display cannot be reached");
    std::array<xcb_intern_atom_cookie_t, atom_count> cookies{};
    for (std::size_t i = 0; i < atom_count; ++i) {
      cookies[i] = xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(atom_names[i].size()),
                                   atom_names[i].data());
    }
    for (std::size_t i = 0; i < atom_count; ++i) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(xcb, cookies[i], nullptr));
      if (!reply) return fail("the X display did not answer");
      atoms[i] = reply->atom;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
    if (screen == nullptr) return fail("the X display has no screen");
    window = xcb_generate_id(xcb);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    return xcb_flush(xcb) > 0 ? Status{} : fail("the X display cannot be reached");
  }
};

namespace {

using Connection = X11ClipboardReader::Connection;
using Clock = std::chrono::steady_clock;
using Event = Reply<xcb_generic_event_t>;

// One read in progress: its bounds and what runs while it waits.
struct Read {
  Connection& connection;
  Clock::time_point deadline;
  std::size_t max_bytes;
  const std::function<void()>& meanwhile;

  Result<Event> next_event() const {
    while (true) {
      if (auto* event = xcb_poll_for_event(connection.xcb)) return Event(event);
      if (xcb_connection_has_error(connection.xcb) != 0) return fail("the X display was lost");
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return fail(late_owner_error);
      // With work to do meanwhile, the wait is looked at in short turns.
      const auto turn = meanwhile ? std::min<long>(left.count(), 5) : left.count();
      pollfd ready{xcb_get_file_descriptor(connection.xcb), POLLIN, 0};
      (void)poll(&ready, 1, static_cast<int>(turn));
      if (meanwhile) meanwhile();
    }
  }

  // Takes the property off our window: its bytes, or an error when there are more than `room`.
  Result<std::pair<xcb_atom_t, std::string>> take_property(std::size_t room) const {
    const auto words = static_cast<std::uint32_t>(std::min<std::size_t>(room / 4 + 1, UINT32_MAX));
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection.xcb,
        xcb_get_property(connection.xcb, 1, connection.window, connection.atoms[property_atom],
                         XCB_GET_PROPERTY_TYPE_ANY, 0, words),
        nullptr));
    if (!reply) return fail("the X display did not answer");
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (reply->bytes_after > 0 || length > room) {
      return fail("the clipboard holds more text than {} MiB", max_bytes >> 20);
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::pair{reply->type, std::string(bytes, length)};
  }

  // The owner's content in the target; none when it refuses that target.
  Result<std::optional<std::string>> convert(xcb_atom_t target, std::size_t limit) const {
    auto& atoms = connection.atoms;
    xcb_convert_selection(connection.xcb, connection.window, atoms[clipboard_atom], target,
                          atoms[property_atom], XCB_CURRENT_TIME);
    (void)xcb_flush(connection.xcb);
    while (true) {
      KESTROVA_TRY(event, next_event());
      if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
      if (notify->requestor != connection.window || notify->target != target) continue;
      if (notify->property == XCB_NONE) return std::optional<std::string>();
      break;
    }
    KESTROVA_TRY(first, take_property(limit));
    if (first.first != atoms[incr_atom]) return std::optional<std::string>(std::move(first.second));
    KESTROVA_TRY(whole, receive_in_pieces(limit));
    return std::optional<std::string>(std::move(whole));
  }

  // The owner sends a large content piece by piece, each after we took the one before; an empty
  // piece ends it.
  Result<std::string> receive_in_pieces(std::size_t limit) const {
    std::string content;
    while (true) {
      KESTROVA_TRY(event, next_event());
      if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
      const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      if (change->window != connection.window || change->atom != connection.atoms[property_atom] ||
          change->state != XCB_PROPERTY_NEW_VALUE) {
        continue;
      }
      KESTROVA_TRY(piece, take_property(limit - content.size()));
      if (piece.second.empty()) return content;
      content += piece.second;
    }
  }

  Result<std::vector<xcb_atom_t>> targets() const {
    KESTROVA_TRY(list, convert(connection.atoms[targets_atom], targets_size_limit));
    std::vector<xcb_atom_t> atoms;
    if (!list) return atoms;
    atoms.resize(list->size() / sizeof(xcb_atom_t));
    std::copy_n(list->data(), atoms.size() * sizeof(xcb_atom_t),
                reinterpret_cast<char*>(atoms.data()));
    return atoms;
  }

  Result<std::string> text() const {
    auto& atoms = connection.atoms;
    KESTROVA_TRY(offered, targets());
    auto offers = [&](xcb_atom_t target) {
      return std::ranges::find(offered, target) != offered.end();
    };
    if (offers(atoms[secret_atom])) {
      KESTROVA_TRY(hint, convert(atoms[secret_atom], hint_size_limit));
      if (hint && selection_text::marks_secret(*hint)) {
        return fail(std::string(clipboard_secret_error));
      }
    }
    // An owner that lists no targets may still give text: UTF-8 is asked for then.
    const std::array<xcb_atom_t, 3> wanted{atoms[utf8_atom], atoms[mime_text_atom],
                                           XCB_ATOM_STRING};
    const auto* target = offered.empty() ? wanted.begin() : std::ranges::find_if(wanted, offers);
    if (target == wanted.end()) return fail(no_text_error);
    KESTROVA_TRY(content, convert(*target, max_bytes));
    if (!content) return fail(std::string(offered.empty() ? empty_error : no_text_error));
    std::string utf8 = *target == XCB_ATOM_STRING ? latin1_to_utf8(*content) : std::move(*content);
    if (!text::is_valid_utf8(utf8)) return fail(no_text_error);
    return utf8;
  }
};

}  // namespace

X11ClipboardReader::X11ClipboardReader(std::string display_name)
    : display_name_(std::move(display_name)) {}

X11ClipboardReader::~X11ClipboardReader() = default;

Result<X11ClipboardReader::Connection*> X11ClipboardReader::connection() {
  if (connection_ && xcb_connection_has_error(connection_->xcb) != 0) connection_.reset();
  if (!connection_) {
    auto made = std::make_unique<Connection>();
    KESTROVA_TRY_STATUS(made->open(display_name_));
    connection_ = std::move(made);
  }
  return connection_.get();
}

Result<std::uint32_t> X11ClipboardReader::owner() {
  KESTROVA_TRY(open, connection());
  Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
      open->xcb, xcb_get_selection_owner(open->xcb, open->atoms[clipboard_atom]), nullptr));
  if (!reply) return fail("the X display did not answer");
  return reply->owner;
}

Result<std::string> X11ClipboardReader::read_text(Clock::time_point deadline, std::size_t max_bytes,
                                                  const std::function<void()>& meanwhile) {
  KESTROVA_TRY(window, owner());
  if (window == XCB_NONE) return fail(empty_error);
  KESTROVA_TRY(open, connection());
  auto text = Read{*open, deadline, max_bytes, meanwhile}.text();
  // An owner cut off mid-answer may still write to our window: the next read starts afresh.
  if (!text && text.error() != no_text_error && text.error() != empty_error &&
      text.error() != clipboard_secret_error) {
    connection_.reset();
  }
  return text;
}

}  // namespace kestrova::platform
