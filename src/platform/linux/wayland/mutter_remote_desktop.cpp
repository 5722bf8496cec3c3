#include "platform/linux/wayland/mutter_remote_desktop.hpp"

#include <gio/gio.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/files.hpp"
#include "platform/linux/context_thread.hpp"
#include "platform/linux/wayland/seat_keymap_watch.hpp"
#include "platform/linux/wayland/selection_text.hpp"
#include "platform/linux/wayland/session_bus.hpp"
#include "platform/linux/wayland/xkb_keymap.hpp"

namespace kestrova::platform {
namespace {

constexpr const char* service_name = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* service_path = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* session_interface = "org.gnome.Mutter.RemoteDesktop.Session";

// Mutter answers at once; the limit only keeps a hung compositor from holding the paste forever.
constexpr int call_timeout_ms = 5000;

constexpr const char* not_running = "the GNOME remote-desktop service is not running";

using Clock = std::chrono::steady_clock;

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t step = write(fd, text.data(), text.size());
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(step));
  }
  return true;
}

// The text types of the owner that mutter announces: a list, which mutter wraps in a tuple.
std::vector<std::string> announced_types(GVariant* options) {
  std::vector<std::string> types;
  session_bus::Variant value(g_variant_lookup_value(options, "mime-types", nullptr));
  if (!value) return types;
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(as)"))) {
    value.reset(g_variant_get_child_value(value.get(), 0));
  }
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) return types;
  GVariantIter iter;
  g_variant_iter_init(&iter, value.get());
  const gchar* type = nullptr;
  while (g_variant_iter_next(&iter, "&s", &type)) types.emplace_back(type);
  return types;
}

struct SelectionOwner {
  bool ours = false;
  std::vector<std::string> types;  // none when the clipboard has no owner
};

// Mutter's last word on the selection's owner.
struct OwnerWord {
  std::mutex mutex;
  SelectionOwner owner;
  Clock::time_point owned_at;  // of its last word that the selection is ours
};

// Takes in mutter's words on the owner on the connection's own thread, as each message arrives:
// the answer to any call of ours comes after them, so by the time a call returns, every word that
// mutter said before answering it has been taken in, with no turn of another thread.
struct OwnerFilter {
  std::shared_ptr<OwnerWord> word;
  std::string sender;
  std::string path;

  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    const auto* self = static_cast<const OwnerFilter*>(data);
    if (incoming && self->tells_owner(message)) self->take_in(g_dbus_message_get_body(message));
    return message;
  }

  [[nodiscard]] bool tells_owner(GDBusMessage* message) const {
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
           g_strcmp0(g_dbus_message_get_sender(message), sender.c_str()) == 0 &&
           g_strcmp0(g_dbus_message_get_path(message), path.c_str()) == 0 &&
           g_strcmp0(g_dbus_message_get_interface(message), session_interface) == 0 &&
           g_strcmp0(g_dbus_message_get_member(message), "SelectionOwnerChanged") == 0;
  }

  void take_in(GVariant* body) const {
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return;
    session_bus::Variant options(g_variant_get_child_value(body, 0));
    gboolean ours = FALSE;
    (void)g_variant_lookup(options.get(), "session-is-owner", "b", &ours);
    const std::lock_guard lock(word->mutex);
    word->owner = SelectionOwner{ours != FALSE, announced_types(options.get())};
    if (ours != FALSE) word->owned_at = Clock::now();
  }
};

}  // namespace

// One started session on a connection of its own. Every call goes to the mutter that made the
// session (its unique name), so a restarted mutter is seen as the end of the session rather than
// reached with a session path it never gave out.
class MutterRemoteDesktop::Session {
 public:
  static Result<std::unique_ptr<Session>> open() {
    KESTROVA_TRY(connection, session_bus::connect());
    auto owner = session_bus::owner_of(connection.get(), service_name);
    if (!owner) return fail(not_running);
    std::unique_ptr<Session> session(new Session(std::move(connection), std::move(*owner)));
    KESTROVA_TRY_STATUS(session->create());
    KESTROVA_TRY_STATUS(session->start());
    KESTROVA_TRY_STATUS(session->prime());
    return session;
  }

  // Leaving the bus ends the session: mutter closes the sessions of a client that has gone.
  ~Session() {
    stop_signals();
    (void)g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Keys go without waiting, for a pipeline on this session's connection: mutter takes them in
  // the order sent.
  [[nodiscard]] std::unique_ptr<session_bus::Pipeline> key_pipeline() {
    return std::make_unique<session_bus::Pipeline>(connection_.get());
  }
  void post_keysym(session_bus::Pipeline& keys, std::uint32_t keysym, bool down) {
    post_key_event(keys, "NotifyKeyboardKeysym", keysym, down);
  }
  void post_key(session_bus::Pipeline& keys, std::uint32_t evdev_code, bool down) {
    post_key_event(keys, "NotifyKeyboardKeycode", evdev_code, down);
  }

  // Asks the session itself, so that an end of which no signal has been read yet is seen too.
  [[nodiscard]] bool running() {
    if (g_dbus_connection_is_closed(connection_.get())) return false;
    return session_bus::call(
               connection_.get(),
               {owner_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties", "Get"},
               g_variant_new("(ss)", session_interface, "SessionId"), G_VARIANT_TYPE("(v)"),
               call_timeout_ms)
        .has_value();
  }

  // Once per session: from then on mutter announces the clipboard's owner and asks for our text.
  Status enable_clipboard() {
    if (signals_) return {};
    signals_ = std::make_unique<ContextThread>(selection_text::block_broken_pipe_signals);
    filter_ = g_dbus_connection_add_filter(
        connection_.get(), &OwnerFilter::on_message, new OwnerFilter{word_, owner_, path_},
        [](gpointer data) { delete static_cast<OwnerFilter*>(data); });
    // Subscribed to every signal of the session, which is what has the bus send us its words on
    // the owner too.
    signals_->run([this] {
      subscription_ = g_dbus_connection_signal_subscribe(
          connection_.get(), owner_.c_str(), session_interface, nullptr, path_.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Session::on_signal, this, nullptr);
    });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    auto enabled = call_session("EnableClipboard", g_variant_new("(a{sv})", &options));
    if (!enabled) {
      stop_signals();
      return fail("the GNOME remote-desktop session gave no clipboard: {}", enabled.error());
    }
    return {};
  }

  // Makes the text the selection: mutter offers it to every client before the call returns. Gives
  // the moment the text became the selection, as we learnt it.
  Result<Clock::time_point> offer_text(std::string_view text) {
    {
      const std::lock_guard lock(selection_mutex_);
      offered_ = text;
    }
    GVariantBuilder types;
    g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
    for (auto type : selection_text::text_types) {
      g_variant_builder_add(&types, "s", std::string(type).c_str());
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
    // Every word about earlier writes came before their calls' answers: a word that the selection
    // is ours from now on is about this one.
    const auto asked = Clock::now();
    auto set = call_session("SetSelection", g_variant_new("(a{sv})", &options));
    if (!set) {
      return fail("the GNOME remote-desktop session did not take the text: {}", set.error());
    }
    return owned_since(asked);
  }

  // Our text while the selection is ours (as mutter last announced it).
  [[nodiscard]] std::optional<std::string> offered_if_owner() {
    if (!owner().ours) return std::nullopt;
    return offered();
  }

  // What a read of the selection needs: our own text, or the read end of a pipe its owner writes
  // its text into. The owner is the one mutter had announced by the time it answered a call of
  // ours (its signals all come before that answer). While the selection is ours as far as we
  // know, that call is a ping, which mutter's bus thread answers at once, sparing the paste the
  // read's slower turn through mutter's main loop; the read's own answer otherwise.
  using ReadPlan = std::variant<std::string, files::FileDescriptor>;
  Result<ReadPlan> plan_read() {
    if (owner().ours && pinged() && owner().ours) return ReadPlan{offered()};
    const auto asked = selection_text::preferred_text_type(owner().types);
    auto pipe = session_bus::call_for_file(
        connection_.get(), {owner_.c_str(), path_.c_str(), session_interface, "SelectionRead"},
        g_variant_new("(s)", asked.value_or(std::string(selection_text::text_types[0])).c_str()),
        call_timeout_ms);
    const SelectionOwner now = owner();
    // Mutter does not read a session its own selection back.
    if (now.ours) return ReadPlan{offered()};
    if (now.types.empty()) return fail("the clipboard is empty");
    if (!selection_text::preferred_text_type(now.types)) return fail("the clipboard holds no text");
    if (!pipe) return fail("the clipboard cannot be read: {}", pipe.error());
    return ReadPlan{std::move(*pipe)};
  }

 private:
  Session(GObjectRef<GDBusConnection> connection, std::string owner)
      : connection_(std::move(connection)), owner_(std::move(owner)) {}

  SelectionOwner owner() {
    const std::lock_guard lock(word_->mutex);
    return word_->owner;
  }

  std::string offered() {
    const std::lock_guard lock(selection_mutex_);
    return offered_;
  }

  [[nodiscard]] bool pinged() {
    return session_bus::call(connection_.get(),
                             {owner_.c_str(), path_.c_str(), "org.freedesktop.DBus.Peer", "Ping"},
                             nullptr, nullptr, call_timeout_ms)
        .has_value();
  }

  // When mutter told us that the selection became ours, if it did so after `asked`: it tells its
  // clients of the new owner at that moment, before it answers the call. Now (the answer's
  // arrival) if it said nothing of the kind.
  Clock::time_point owned_since(Clock::time_point asked) {
    const std::lock_guard lock(word_->mutex);
    return word_->owner.ours && word_->owned_at >= asked ? word_->owned_at : Clock::now();
  }

  Status create() {
    auto reply = session_bus::call(connection_.get(),
                                   {owner_.c_str(), service_path, service_name, "CreateSession"},
                                   nullptr, G_VARIANT_TYPE("(o)"), call_timeout_ms);
    if (!reply) return fail("the GNOME remote-desktop service made no session: {}", reply.error());
    const gchar* path = nullptr;
    g_variant_get(reply->get(), "(&o)", &path);
    path_ = path;
    return {};
  }

  Status start() {
    auto started = call_session("Start", nullptr);
    if (!started) {
      return fail("the GNOME remote-desktop session did not start: {}", started.error());
    }
    return {};
  }

  // The session's keyboard joins the seat at its first key event. A keysym that no layout holds
  // makes it join and reaches no window: mutter finds no key for it and drops it.
  Status prime() {
    for (const bool down : {true, false}) {
      auto sent = notify(XKB_KEY_VoidSymbol, down);
      if (!sent) {
        return fail("the GNOME remote-desktop session gave no keyboard: {}", sent.error());
      }
    }
    return {};
  }

  void post_key_event(session_bus::Pipeline& keys, const char* method, std::uint32_t key,
                      bool down) {
    keys.send({owner_.c_str(), path_.c_str(), session_interface, method},
              g_variant_new("(ub)", static_cast<guint32>(key), static_cast<gboolean>(down)),
              call_timeout_ms);
  }

  Result<session_bus::Variant> notify(std::uint32_t keysym, bool down) {
    return call_session("NotifyKeyboardKeysym", g_variant_new("(ub)", static_cast<guint32>(keysym),
                                                              static_cast<gboolean>(down)));
  }

  Result<session_bus::Variant> call_session(const char* method, GVariant* parameters) {
    return session_bus::call(connection_.get(),
                             {owner_.c_str(), path_.c_str(), session_interface, method}, parameters,
                             nullptr, call_timeout_ms);
  }

  // Unsubscribed on the signal thread, so that no handler runs once this returns.
  void stop_signals() {
    if (!signals_) return;
    g_dbus_connection_remove_filter(connection_.get(), filter_);
    signals_->run(
        [this] { g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_); });
    signals_.reset();
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GVariant* parameters, gpointer data) {
    if (g_strcmp0(name, "SelectionTransfer") != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)"))) {
      return;
    }
    std::uint32_t serial = 0;
    g_variant_get(parameters, "(&su)", nullptr, &serial);
    static_cast<Session*>(data)->serve(serial);
  }

  // Writes our text for a reader mutter asked us about.
  void serve(std::uint32_t serial) {
    std::string text;
    {
      const std::lock_guard lock(selection_mutex_);
      text = offered_;
    }
    auto pipe = session_bus::call_for_file(
        connection_.get(), {owner_.c_str(), path_.c_str(), session_interface, "SelectionWrite"},
        g_variant_new("(u)", serial), call_timeout_ms);
    // A transfer mutter dropped meanwhile (our text replaced) has no pipe: nothing to write.
    if (!pipe) return;
    const bool written = write_all(pipe->get(), text);
    pipe->reset();
    // The reader has the text once the pipe is closed; mutter's answer to this tells nothing.
    session_bus::call_without_reply(
        connection_.get(), {owner_.c_str(), path_.c_str(), session_interface, "SelectionWriteDone"},
        g_variant_new("(ub)", serial, static_cast<gboolean>(written)));
  }

  GObjectRef<GDBusConnection> connection_;
  std::string owner_;
  std::string path_;
  // Where the session's signals are dispatched: they are handled while the caller is blocked.
  std::unique_ptr<ContextThread> signals_;
  guint subscription_ = 0;  // transfers are served on the signal thread
  guint filter_ = 0;        // takes in the words on the owner
  std::shared_ptr<OwnerWord> word_ = std::make_shared<OwnerWord>();
  std::mutex selection_mutex_;  // over the text we offer
  std::string offered_;
};

namespace {

// Evdev codes are xkb keycodes less 8.
constexpr std::uint32_t evdev_offset = 8;

// Whether every layout of the keymap has a key whose first level types "v".
bool every_layout_types_v(xkb_keymap* keymap) {
  for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap); ++layout) {
    bool found = false;
    for (auto key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap) && !found;
         ++key) {
      const xkb_keysym_t* symbols = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &symbols);
      found = count == 1 && symbols[0] == XKB_KEY_v;
    }
    if (!found) return false;
  }
  return true;
}

// How the chord goes: by keysym, or by these keys (evdev codes).
struct ChordKeys {
  bool by_key = false;
  std::uint32_t control = 0;
  std::uint32_t v = 0;
  std::uint32_t shift = 0;

  [[nodiscard]] std::uint32_t key(PasteKey pressed) const {
    if (pressed == PasteKey::modifier) return control;
    return pressed == PasteKey::shift ? shift : v;
  }
  [[nodiscard]] static std::uint32_t keysym(PasteKey pressed) {
    if (pressed == PasteKey::modifier) return XKB_KEY_Control_L;
    return pressed == PasteKey::shift ? XKB_KEY_Shift_L : XKB_KEY_v;
  }
};

// How the chord goes in these layouts. Mutter drops a keysym that no layout holds, which would
// paste nothing and claim success: without a key that types "v" the chord fails, as every
// route's does.
Result<ChordKeys> chord_keys_in(xkb_keymap* keymap) {
  if (every_layout_types_v(keymap)) return ChordKeys{};
  KESTROVA_TRY(chord, wayland::find_paste_chord(keymap));
  return ChordKeys{true, chord.control - evdev_offset, chord.v - evdev_offset,
                   chord.shift - evdev_offset};
}

// The chord's keys for the user's layouts as the compositor announces them now; by keysym when
// they cannot be learnt. A watch whose compositor went is dropped, for a new one next time.
Result<ChordKeys> chord_keys(std::unique_ptr<wayland::SeatKeymapWatch>& watch) {
  if (!watch) {
    auto opened = wayland::SeatKeymapWatch::open();
    if (!opened) return ChordKeys{};
    watch = std::move(*opened);
  }
  auto keymap = watch->current();
  if (!keymap) {
    watch.reset();
    return ChordKeys{};
  }
  if (*keymap == nullptr) return ChordKeys{};
  return chord_keys_in(*keymap);
}

// The chord's keys go without waiting for mutter: its replies are gathered once no key is held
// any more (or when the object is dropped), and the first refusal is told then. A session that
// has ended refuses every key; when it refused them all, none reached the seat, and they go again,
// once, on a new session. (One it took in part may have pasted already: that is only told.)
class RemoteDesktopChord final : public KeyboardSession {
 public:
  using Replace = std::function<Result<MutterRemoteDesktop::Session*>()>;

  RemoteDesktopChord(std::unique_lock<std::mutex> turn, MutterRemoteDesktop::Session& session,
                     ChordKeys keys, Replace replace)
      : turn_(std::move(turn)),
        session_(&session),
        keys_(keys),
        replace_(std::move(replace)),
        pipeline_(session_->key_pipeline()) {}
  ~RemoteDesktopChord() override {
    if (pipeline_) (void)pipeline_->wait();
  }
  RemoteDesktopChord(const RemoteDesktopChord&) = delete;
  RemoteDesktopChord& operator=(const RemoteDesktopChord&) = delete;

  Status press(PasteKey key) override {
    send(key, true);
    ++held_;
    return {};
  }
  Status release(PasteKey key) override {
    send(key, false);
    if (held_ > 0) --held_;
    return held_ == 0 ? settle() : Status{};
  }

 private:
  struct Sent {
    PasteKey key;
    bool down;
  };

  void send(PasteKey key, bool down) {
    if (!session_) return;
    sent_.push_back({key, down});
    post(key, down);
  }
  void post(PasteKey key, bool down) {
    if (keys_.by_key) {
      session_->post_key(*pipeline_, keys_.key(key), down);
    } else {
      session_->post_keysym(*pipeline_, ChordKeys::keysym(key), down);
    }
  }

  static Status took_keys(const session_bus::Pipeline::Outcome& outcome) {
    if (outcome.first_error) {
      return fail("the GNOME remote-desktop session did not take the key: {}",
                  *outcome.first_error);
    }
    return {};
  }

  Status settle() {
    // No session to replace the one that ended: keys after that go nowhere, and say so.
    if (!session_) return fail(gone_);
    const auto sent = std::exchange(sent_, {});
    const auto outcome = pipeline_->wait();
    if (!outcome.first_error || outcome.failed < outcome.sent || session_->running()) {
      return took_keys(outcome);
    }
    pipeline_.reset();
    session_ = nullptr;  // gone with the desktop's replacing
    auto replaced = replace_();
    if (!replaced) {
      gone_ = std::move(replaced).error();
      return fail(gone_);
    }
    session_ = *replaced;
    pipeline_ = session_->key_pipeline();
    for (const auto& key : sent) post(key.key, key.down);
    return took_keys(pipeline_->wait());
  }

  std::unique_lock<std::mutex> turn_;
  MutterRemoteDesktop::Session* session_;
  ChordKeys keys_;
  Replace replace_;
  std::unique_ptr<session_bus::Pipeline> pipeline_;
  std::vector<Sent> sent_;  // since the last settling
  int held_ = 0;
  std::string gone_;  // why there is no session, when the ended one could not be replaced
};

}  // namespace

MutterRemoteDesktop::MutterRemoteDesktop(Log log) : log_(std::move(log)) {}

MutterRemoteDesktop::~MutterRemoteDesktop() {
  if (opener_.joinable()) opener_.join();
}

std::shared_ptr<void> MutterRemoteDesktop::hold() {
  bool first = false;
  {
    std::lock_guard held(mutex_);
    first = holders_++ == 0;
  }
  if (first) {
    std::lock_guard starting(opener_mutex_);
    if (opener_.joinable()) opener_.join();
    opener_ = std::thread([this] {
      std::lock_guard held(mutex_);
      // A dictation over before this ran needs no session.
      if (holders_ == 0 || stopped_) return;
      if (auto started = start_locked(); !started) {
        if (log_) {
          log_(
              fmt::format("GNOME remote-desktop session could not be opened: {}", started.error()));
        }
        return;
      }
      ready_paste_locked();
    });
  }
  return std::shared_ptr<void>(this, [self = shared_from_this()](void*) { self->release(); });
}

void MutterRemoteDesktop::release() {
  std::unique_ptr<Session> closing;
  {
    std::lock_guard held(mutex_);
    if (--holders_ > 0) return;
    stopped_ = false;
    if (!session_) return;
    if (session_->offered_if_owner()) {
      if (log_) log_("GNOME remote-desktop session kept: the clipboard is its selection");
      return;
    }
    closing = std::move(session_);
  }
  closing.reset();
  if (log_) log_("GNOME remote-desktop session closed");
}

bool MutterRemoteDesktop::offered() {
  auto connection = session_bus::connect();
  if (!connection) return false;
  const bool offers = session_bus::owner_of(connection->get(), service_name).has_value();
  (void)g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  return offers;
}

Status MutterRemoteDesktop::start() {
  std::lock_guard hold(mutex_);
  KESTROVA_TRY_STATUS(start_locked());
  ready_paste_locked();
  return {};
}

void MutterRemoteDesktop::ready_paste_locked() {
  // A failure here is the paste's to tell, when it tries again.
  (void)session_->enable_clipboard();
  (void)chord_keys(keymap_watch_);
}

Status MutterRemoteDesktop::start_locked() {
  if (session_ && session_->running()) return {};
  return reopen_locked();
}

Status MutterRemoteDesktop::reopen_locked() {
  // Only the end of the holds closes a held session: one found ended was stopped by the desktop.
  if (holders_ > 0 && (stopped_ || session_ != nullptr)) {
    if (!stopped_ && log_) log_("GNOME remote-desktop session ended by the desktop");
    stopped_ = true;
    session_.reset();
    return fail(remote_desktop_stopped_sentence);
  }
  const bool ended = session_ != nullptr || ended_;
  session_.reset();
  auto opened = Session::open();
  if (!opened) {
    ended_ = ended;
    if (ended) {
      return fail("the GNOME remote-desktop session has ended and no new one could be opened: {}",
                  opened.error());
    }
    return fail(std::move(opened).error());
  }
  session_ = std::move(*opened);
  ended_ = false;
  if (log_) log_("GNOME remote-desktop session opened");
  return {};
}

Result<MutterRemoteDesktop::Turn> MutterRemoteDesktop::take_turn() {
  std::unique_lock hold(mutex_);
  if (!session_) KESTROVA_TRY_STATUS(reopen_locked());
  return Turn{std::move(hold), session_.get()};
}

MutterRemoteDesktopKeyboard::MutterRemoteDesktopKeyboard(
    std::shared_ptr<MutterRemoteDesktop> desktop)
    : desktop_(std::move(desktop)) {}

Result<std::unique_ptr<KeyboardSession>> MutterRemoteDesktopKeyboard::create_session() {
  KESTROVA_TRY(turn, desktop_->take_turn());
  KESTROVA_TRY(keys, chord_keys(desktop_->keymap_watch_));
  // Called during the chord's turn, which holds the desktop.
  auto replace = [desktop = desktop_.get()]() -> Result<MutterRemoteDesktop::Session*> {
    KESTROVA_TRY_STATUS(desktop->reopen_locked());
    return desktop->session_.get();
  };
  return std::make_unique<RemoteDesktopChord>(std::move(turn.hold), *turn.session, keys,
                                              std::move(replace));
}

MutterRemoteDesktopClipboard::MutterRemoteDesktopClipboard(
    std::shared_ptr<MutterRemoteDesktop> desktop)
    : desktop_(std::move(desktop)) {}

Status MutterRemoteDesktop::with_clipboard(const std::function<Status(Session&)>& call) {
  std::lock_guard hold(mutex_);
  if (!session_) KESTROVA_TRY_STATUS(start_locked());
  auto attempt = [&]() -> Status {
    KESTROVA_TRY_STATUS(session_->enable_clipboard());
    return call(*session_);
  };
  auto done = attempt();
  if (done || session_->running()) return done;
  KESTROVA_TRY_STATUS(reopen_locked());
  return attempt();
}

Status MutterRemoteDesktopClipboard::open() {
  return desktop_->with_clipboard([](MutterRemoteDesktop::Session&) { return Status{}; });
}

Result<std::string> MutterRemoteDesktopClipboard::read_text() {
  const auto limits = selection_text::ReadLimits::from_now();
  std::optional<MutterRemoteDesktop::Session::ReadPlan> plan;
  KESTROVA_TRY_STATUS(
      desktop_->with_clipboard([&](MutterRemoteDesktop::Session& session) -> Status {
        KESTROVA_TRY(planned, session.plan_read());
        plan = std::move(planned);
        return Status{};
      }));
  if (auto* ours = std::get_if<std::string>(&*plan)) return std::move(*ours);
  // The owner's text is read after the turn: while the read keeps the main loop running (below),
  // work there may use the clipboard too.
  return selection_text::read_until_end(std::get<files::FileDescriptor>(*plan), limits,
                                        selection_text::main_loop_while_waiting());
}

Status MutterRemoteDesktopClipboard::write_text(std::string_view text) {
  return desktop_->with_clipboard([this, text](MutterRemoteDesktop::Session& session) -> Status {
    KESTROVA_TRY(owned, session.offer_text(text));
    written_ = owned;
    return {};
  });
}

void MutterRemoteDesktopClipboard::settle(std::chrono::milliseconds time) {
  std::this_thread::sleep_until(written_.load() + time);
}

}  // namespace kestrova::platform
