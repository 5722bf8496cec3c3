#include "platform/linux/wayland/data_control_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "ext-data-control-v1-client-protocol.h"
#include "platform/linux/wayland/selection_text.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace kestrova::platform {
namespace wayland {
namespace {

using selection_text::block_broken_pipe_signals;
using selection_text::preferred_text_type;
using selection_text::read_until_end;
using selection_text::ReadLimits;
using selection_text::text_types;

using CallbackProxy = Proxy<wl_callback, wl_callback_destroy>;

// The two data-control protocols have the same requests and events under their own names: the
// standard one (ext_) and the wlroots one it came from (zwlr_). The worker below is written once,
// over the names one of them gives here.
#define KESTROVA_DATA_CONTROL_PROTOCOL(Name, prefix)                                         \
  struct Name {                                                                              \
    using Manager = prefix##_manager_v1;                                                     \
    using Device = prefix##_device_v1;                                                       \
    using Source = prefix##_source_v1;                                                       \
    using Offer = prefix##_offer_v1;                                                         \
    using DeviceListener = prefix##_device_v1_listener;                                      \
    using SourceListener = prefix##_source_v1_listener;                                      \
    using OfferListener = prefix##_offer_v1_listener;                                        \
    static const wl_interface& manager_interface() { return prefix##_manager_v1_interface; } \
    static void destroy(Manager* manager) { prefix##_manager_v1_destroy(manager); }          \
    static void destroy(Device* device) { prefix##_device_v1_destroy(device); }              \
    static void destroy(Source* source) { prefix##_source_v1_destroy(source); }              \
    static void destroy(Offer* offer) { prefix##_offer_v1_destroy(offer); }                  \
    static Device* get_data_device(Manager* manager, wl_seat* seat) {                        \
      return prefix##_manager_v1_get_data_device(manager, seat);                             \
    }                                                                                        \
    static Source* create_data_source(Manager* manager) {                                    \
      return prefix##_manager_v1_create_data_source(manager);                                \
    }                                                                                        \
    static void add_listener(Device* device, const DeviceListener* listener, void* data) {   \
      prefix##_device_v1_add_listener(device, listener, data);                               \
    }                                                                                        \
    static void add_listener(Source* source, const SourceListener* listener, void* data) {   \
      prefix##_source_v1_add_listener(source, listener, data);                               \
    }                                                                                        \
    static void add_listener(Offer* offer, const OfferListener* listener, void* data) {      \
      prefix##_offer_v1_add_listener(offer, listener, data);                                 \
    }                                                                                        \
    static void offer(Source* source, const char* type) {                                    \
      prefix##_source_v1_offer(source, type);                                                \
    }                                                                                        \
    static void set_selection(Device* device, Source* source) {                              \
      prefix##_device_v1_set_selection(device, source);                                      \
    }                                                                                        \
    static void receive(Offer* offer, const char* type, int fd) {                            \
      prefix##_offer_v1_receive(offer, type, fd);                                            \
    }                                                                                        \
  }

KESTROVA_DATA_CONTROL_PROTOCOL(ExtDataControl, ext_data_control);
KESTROVA_DATA_CONTROL_PROTOCOL(WlrDataControl, zwlr_data_control);
#undef KESTROVA_DATA_CONTROL_PROTOCOL

template <class P, class T>
struct DestroyWith {
  void operator()(T* proxy) const { P::destroy(proxy); }
};
template <class P, class T>
using ProtocolProxy = std::unique_ptr<T, DestroyWith<P, T>>;

// How long a call waits for the compositor to catch up with it; a compositor that hangs must not
// hang the caller (the main thread, during a paste).
constexpr std::chrono::seconds compositor_answer_limit{10};

// The one answer the connection's thread gives a waiting caller. An answer never given (the job
// dropped because the connection ended) reads as the lost connection.
template <class T>
class Reply {
 public:
  static std::pair<Reply, std::future<Result<T>>> make() {
    auto state = std::make_shared<State>();
    auto future = state->promise.get_future();
    return {Reply(std::move(state)), std::move(future)};
  }
  void operator()(Result<T> answer) const {
    if (!state_->answered.exchange(true)) state_->promise.set_value(std::move(answer));
  }

 private:
  struct State {
    std::promise<Result<T>> promise;
    std::atomic<bool> answered{false};
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!answered.exchange(true)) promise.set_value(Result<T>(fail(connection_lost)));
    }
  };
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The read ends of the pipes the owner writes into: its text, and its secret hint when it offers
// one.
struct OwnerPipes {
  files::FileDescriptor text;
  files::FileDescriptor hint;
};

// What a read needs after the connection's thread looked at the selection: our own text, or the
// owner's pipes.
using ReadPlan = std::variant<std::string, OwnerPipes>;

// The longest hint content worth reading: "secret" and a line end.
constexpr std::size_t hint_size_limit = 64;

}  // namespace

// The connection's worker, over whichever data-control protocol the compositor offers.
class SelectionWorker {
 public:
  [[nodiscard]] static Result<std::unique_ptr<SelectionWorker>> start();
  virtual ~SelectionWorker() = default;

  [[nodiscard]] virtual bool lost() const = 0;
  [[nodiscard]] virtual Result<std::string> read_text() = 0;
  [[nodiscard]] virtual Status write_text(std::string_view text) = 0;
};

namespace {

// Owns the connection and every protocol object; all of them are touched on its thread only.
// Callers hand it jobs and wait for their replies.
template <class P>
class ProtocolWorker final : public SelectionWorker {
 public:
  [[nodiscard]] static Result<std::unique_ptr<SelectionWorker>> start(
      std::unique_ptr<Connection> connection);
  ~ProtocolWorker() override;
  ProtocolWorker(const ProtocolWorker&) = delete;
  ProtocolWorker& operator=(const ProtocolWorker&) = delete;

  [[nodiscard]] bool lost() const override { return lost_.load(); }
  [[nodiscard]] Result<std::string> read_text() override;
  [[nodiscard]] Status write_text(std::string_view text) override;

 private:
  using ManagerProxy = ProtocolProxy<P, typename P::Manager>;
  using DeviceProxy = ProtocolProxy<P, typename P::Device>;
  using SourceProxy = ProtocolProxy<P, typename P::Source>;
  using OfferProxy = ProtocolProxy<P, typename P::Offer>;

  struct Offer {
    OfferProxy proxy;
    std::vector<std::string> types;
  };
  struct Source {
    SourceProxy proxy;
    std::shared_ptr<const std::string> text;
  };
  struct Transfer {
    files::FileDescriptor fd;
    std::shared_ptr<const std::string> text;
    std::size_t written = 0;
  };
  struct Sync {
    ProtocolWorker* owner;
    CallbackProxy callback;
    std::function<void()> then;
  };

  explicit ProtocolWorker(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}
  Status bind(SeatProxy seat);

  template <class T>
  Result<T> ask(std::function<void(Reply<T>)> job,
                std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                 compositor_answer_limit);
  bool post(std::function<void()> job);
  void wake();

  void run();
  void run_jobs();
  bool dispatch_once();
  void close_down();

  void after_compositor_caught_up(std::function<void()> then);
  Result<ReadPlan> plan_read();
  Result<files::FileDescriptor> receive(const std::string& type);
  void offer_selection(std::shared_ptr<const std::string> text);
  void start_transfer(int fd, std::shared_ptr<const std::string> text);
  static bool write_some(Transfer& transfer);

  static void on_data_offer(void* data, typename P::Device*, typename P::Offer* offer);
  static void on_selection(void* data, typename P::Device*, typename P::Offer* offer);
  static void on_finished(void* data, typename P::Device*);
  static void on_primary_selection(void*, typename P::Device*, typename P::Offer*) {}
  static void on_offer_type(void* data, typename P::Offer*, const char* type);
  static void on_send(void* data, typename P::Source* source, const char* type, int fd);
  static void on_cancelled(void* data, typename P::Source* source);
  static void on_sync_done(void* data, wl_callback* callback, std::uint32_t);

  // Declared first, so that it goes last.
  std::unique_ptr<Connection> connection_;
  SeatProxy seat_;
  ManagerProxy manager_;
  DeviceProxy device_;
  std::vector<std::unique_ptr<Offer>> offers_;
  Offer* selection_ = nullptr;
  std::vector<std::unique_ptr<Source>> sources_;
  Source* own_ = nullptr;
  std::vector<Transfer> transfers_;
  std::vector<std::unique_ptr<Sync>> syncs_;

  files::FileDescriptor wake_;
  std::mutex jobs_mutex_;
  std::vector<std::function<void()>> jobs_;
  bool accepting_ = true;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lost_{false};
  std::thread thread_;
};

template <class P>
Result<std::unique_ptr<SelectionWorker>> ProtocolWorker<P>::start(
    std::unique_ptr<Connection> connection) {
  KESTROVA_TRY(seat, connection->bind_seat());
  std::unique_ptr<ProtocolWorker> worker(new ProtocolWorker(std::move(connection)));
  KESTROVA_TRY_STATUS(worker->bind(std::move(seat)));
  worker->thread_ = std::thread([raw = worker.get()] { raw->run(); });
  return std::unique_ptr<SelectionWorker>(std::move(worker));
}

template <class P>
Status ProtocolWorker<P>::bind(SeatProxy seat) {
  wake_ = files::FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return fail("the clipboard cannot be watched: {}", files::error_text(errno));
  seat_ = std::move(seat);
  // Version 1: the regular selection only.
  manager_.reset(connection_->bind<typename P::Manager>(P::manager_interface(), 1));
  device_.reset(P::get_data_device(manager_.get(), seat_.get()));
  static const typename P::DeviceListener listener{on_data_offer, on_selection, on_finished,
                                                   on_primary_selection};
  P::add_listener(device_.get(), &listener, this);
  // The current selection comes with the device.
  return connection_->roundtrip();
}

template <class P>
ProtocolWorker<P>::~ProtocolWorker() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
}

template <class P>
template <class T>
Result<T> ProtocolWorker<P>::ask(std::function<void(Reply<T>)> job,
                                 std::chrono::steady_clock::time_point deadline) {
  auto [reply, answer] = Reply<T>::make();
  // The reply travels with the job, so a job that is dropped answers for itself.
  (void)post([job = std::move(job), reply = std::move(reply)] { job(reply); });
  if (answer.wait_until(deadline) != std::future_status::ready) {
    return fail("the Wayland compositor did not answer");
  }
  return answer.get();
}

template <class P>
bool ProtocolWorker<P>::post(std::function<void()> job) {
  {
    std::lock_guard guard(jobs_mutex_);
    if (!accepting_) return false;
    jobs_.push_back(std::move(job));
  }
  wake();
  return true;
}

template <class P>
void ProtocolWorker<P>::wake() {
  const std::uint64_t one = 1;
  if (wake_) (void)!write(wake_.get(), &one, sizeof one);
}

template <class P>
Result<std::string> ProtocolWorker<P>::read_text() {
  const auto limits = ReadLimits::from_now();
  KESTROVA_TRY(plan, ask<ReadPlan>(
                         [this](Reply<ReadPlan> reply) {
                           // Events the compositor sent before now (another client's copy) are
                           // handled first.
                           after_compositor_caught_up([this, reply] { reply(plan_read()); });
                         },
                         limits.deadline));
  if (auto* own = std::get_if<std::string>(&plan)) return std::move(*own);
  auto& pipes = std::get<OwnerPipes>(plan);
  const auto meanwhile = selection_text::main_loop_while_waiting();
  if (pipes.hint) {
    auto hint = read_until_end(pipes.hint, ReadLimits{limits.deadline, hint_size_limit}, meanwhile);
    if (hint && selection_text::marks_secret(*hint)) return fail(clipboard_secret_error);
  }
  return read_until_end(pipes.text, limits, meanwhile);
}

template <class P>
Status ProtocolWorker<P>::write_text(std::string_view text) {
  auto shared = std::make_shared<const std::string>(text);
  return ask<void>([this, shared](Reply<void> reply) {
    offer_selection(shared);
    // Returns once the compositor made it the selection, before any paste asks for it.
    after_compositor_caught_up([reply] { reply(Status{}); });
  });
}

template <class P>
void ProtocolWorker<P>::run() {
  block_broken_pipe_signals();
  (void)pthread_setname_np(pthread_self(), "kestrova-wlclip");
  while (true) {
    run_jobs();
    if (stopping_) break;
    if (!dispatch_once()) {
      lost_ = true;
      break;
    }
  }
  close_down();
}

template <class P>
void ProtocolWorker<P>::run_jobs() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard guard(jobs_mutex_);
    ready.swap(jobs_);
  }
  for (auto& job : ready) job();
}

// One turn of the connection: sends what the jobs asked for, waits for the compositor, a job or a
// reader of our text, and handles what came.
template <class P>
bool ProtocolWorker<P>::dispatch_once() {
  wl_display* display = connection_->display();
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  short display_events = POLLIN;
  if (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    display_events |= POLLOUT;
  }
  std::vector<pollfd> watched{{wl_display_get_fd(display), display_events, 0},
                              {wake_.get(), POLLIN, 0}};
  for (const auto& transfer : transfers_) watched.push_back({transfer.fd.get(), POLLOUT, 0});
  if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
    wl_display_cancel_read(display);
    return false;
  }
  if ((watched[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  if ((watched[1].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!read(wake_.get(), &count, sizeof count);
  }
  // The transfers watched this turn, before the events below start new ones.
  std::size_t index = 2;
  std::erase_if(transfers_, [&](Transfer& transfer) {
    const short events = watched[index++].revents;
    return events != 0 && write_some(transfer);
  });
  return wl_display_dispatch_pending(display) >= 0;
}

template <class P>
void ProtocolWorker<P>::close_down() {
  {
    std::lock_guard guard(jobs_mutex_);
    accepting_ = false;
    jobs_.clear();
  }
  syncs_.clear();
  transfers_.clear();
  selection_ = nullptr;
  offers_.clear();
  own_ = nullptr;
  sources_.clear();
  device_.reset();
  manager_.reset();
  seat_.reset();
  (void)wl_display_flush(connection_->display());
}

template <class P>
void ProtocolWorker<P>::after_compositor_caught_up(std::function<void()> then) {
  static const wl_callback_listener listener{on_sync_done};
  auto sync = std::make_unique<Sync>();
  sync->owner = this;
  sync->callback.reset(wl_display_sync(connection_->display()));
  sync->then = std::move(then);
  wl_callback_add_listener(sync->callback.get(), &listener, sync.get());
  syncs_.push_back(std::move(sync));
}

template <class P>
void ProtocolWorker<P>::on_sync_done(void* data, wl_callback*, std::uint32_t) {
  auto* done = static_cast<Sync*>(data);
  auto& syncs = done->owner->syncs_;
  auto then = std::move(done->then);
  std::erase_if(syncs, [done](const std::unique_ptr<Sync>& entry) { return entry.get() == done; });
  then();
}

template <class P>
Result<ReadPlan> ProtocolWorker<P>::plan_read() {
  // While our source is the selection, the text is ours: no need to ask the compositor.
  if (own_ != nullptr) return ReadPlan{*own_->text};
  if (selection_ == nullptr) return fail("the clipboard is empty");
  auto type = preferred_text_type(selection_->types);
  if (!type) {
    return fail(selection_->types.empty() ? "the clipboard is empty"
                                          : "the clipboard holds no text");
  }
  OwnerPipes pipes;
  // The hint is asked first: owners tend to answer in the order they were asked.
  const bool hinted = selection_text::offers_secret_hint(selection_->types);
  if (hinted) {
    KESTROVA_TRY(hint, receive(std::string(secret_hint_type)));
    pipes.hint = std::move(hint);
  }
  KESTROVA_TRY(text, receive(*type));
  pipes.text = std::move(text);
  return ReadPlan{std::move(pipes)};
}

// The read end of a pipe the selection's owner writes its content of the type into.
template <class P>
Result<files::FileDescriptor> ProtocolWorker<P>::receive(const std::string& type) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return fail("the clipboard cannot be read: {}", files::error_text(errno));
  }
  files::FileDescriptor read_end(ends[0]);
  files::FileDescriptor write_end(ends[1]);
  // The request keeps a copy of the descriptor until it is sent; ours can go now.
  P::receive(selection_->proxy.get(), type.c_str(), write_end.get());
  return read_end;
}

template <class P>
void ProtocolWorker<P>::offer_selection(std::shared_ptr<const std::string> text) {
  static const typename P::SourceListener listener{on_send, on_cancelled};
  auto source = std::make_unique<Source>();
  source->proxy.reset(P::create_data_source(manager_.get()));
  source->text = std::move(text);
  P::add_listener(source->proxy.get(), &listener, this);
  for (auto type : text_types) P::offer(source->proxy.get(), std::string(type).c_str());
  P::set_selection(device_.get(), source->proxy.get());
  own_ = source.get();
  sources_.push_back(std::move(source));
}

template <class P>
void ProtocolWorker<P>::start_transfer(int fd, std::shared_ptr<const std::string> text) {
  Transfer transfer{files::FileDescriptor(fd), std::move(text)};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return;
  if (!write_some(transfer)) transfers_.push_back(std::move(transfer));
}

// True when the transfer is over: all written, or the reader gone.
template <class P>
bool ProtocolWorker<P>::write_some(Transfer& transfer) {
  const std::string& text = *transfer.text;
  while (transfer.written < text.size()) {
    const ssize_t step =
        write(transfer.fd.get(), text.data() + transfer.written, text.size() - transfer.written);
    if (step > 0) {
      transfer.written += static_cast<std::size_t>(step);
    } else if (step < 0 && errno == EINTR) {
      continue;
    } else {
      return !(step < 0 && errno == EAGAIN);
    }
  }
  return true;
}

template <class P>
void ProtocolWorker<P>::on_data_offer(void* data, typename P::Device*, typename P::Offer* offer) {
  static const typename P::OfferListener listener{on_offer_type};
  auto* self = static_cast<ProtocolWorker*>(data);
  auto entry = std::make_unique<Offer>();
  entry->proxy.reset(offer);
  P::add_listener(offer, &listener, entry.get());
  self->offers_.push_back(std::move(entry));
}

template <class P>
void ProtocolWorker<P>::on_offer_type(void* data, typename P::Offer*, const char* type) {
  static_cast<Offer*>(data)->types.emplace_back(type);
}

template <class P>
void ProtocolWorker<P>::on_selection(void* data, typename P::Device*, typename P::Offer* offer) {
  auto* self = static_cast<ProtocolWorker*>(data);
  self->selection_ = nullptr;
  // Every earlier offer is done with: only the selection's stays.
  std::erase_if(self->offers_, [&](const std::unique_ptr<Offer>& entry) {
    if (offer != nullptr && entry->proxy.get() == offer) {
      self->selection_ = entry.get();
      return false;
    }
    return true;
  });
}

template <class P>
void ProtocolWorker<P>::on_finished(void* data, typename P::Device*) {
  // The seat is gone: the next call connects anew.
  auto* self = static_cast<ProtocolWorker*>(data);
  self->lost_ = true;
  self->stopping_ = true;
}

template <class P>
void ProtocolWorker<P>::on_send(void* data, typename P::Source* source, const char*, int fd) {
  auto* self = static_cast<ProtocolWorker*>(data);
  for (const auto& entry : self->sources_) {
    if (entry->proxy.get() == source) {
      self->start_transfer(fd, entry->text);
      return;
    }
  }
  close(fd);
}

template <class P>
void ProtocolWorker<P>::on_cancelled(void* data, typename P::Source* source) {
  auto* self = static_cast<ProtocolWorker*>(data);
  if (self->own_ != nullptr && self->own_->proxy.get() == source) self->own_ = nullptr;
  std::erase_if(self->sources_, [source](const std::unique_ptr<Source>& entry) {
    return entry->proxy.get() == source;
  });
}

}  // namespace

// The standard protocol where the compositor offers it: the wlroots one may be dropped one day.
Result<std::unique_ptr<SelectionWorker>> SelectionWorker::start() {
  KESTROVA_TRY(connection, Connection::open());
  if (connection->offers(ext_data_control_manager_v1_interface)) {
    return ProtocolWorker<ExtDataControl>::start(std::move(connection));
  }
  if (connection->offers(zwlr_data_control_manager_v1_interface)) {
    return ProtocolWorker<WlrDataControl>::start(std::move(connection));
  }
  return fail("the Wayland compositor offers no data-control clipboard");
}

}  // namespace wayland

WaylandDataControlClipboard::WaylandDataControlClipboard() = default;
WaylandDataControlClipboard::~WaylandDataControlClipboard() = default;

Result<wayland::SelectionWorker*> WaylandDataControlClipboard::worker() {
  if (worker_ && worker_->lost()) worker_.reset();
  if (!worker_) {
    KESTROVA_TRY(started, wayland::SelectionWorker::start());
    worker_ = std::move(started);
  }
  return worker_.get();
}

Status WaylandDataControlClipboard::open() {
  std::lock_guard guard(mutex_);
  KESTROVA_TRY(running, worker());
  (void)running;
  return {};
}

Result<std::string> WaylandDataControlClipboard::read_text() {
  std::lock_guard guard(mutex_);
  KESTROVA_TRY(running, worker());
  return running->read_text();
}

Status WaylandDataControlClipboard::write_text(std::string_view text) {
  std::lock_guard guard(mutex_);
  KESTROVA_TRY(running, worker());
  return running->write_text(text);
}

}  // namespace kestrova::platform
