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
#include "platform/linux/wayland/wayland_connection.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace kestrova::platform {
namespace wayland {
namespace {

using ManagerProxy = Proxy<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy>;
using DeviceProxy = Proxy<zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy>;
using SourceProxy = Proxy<zwlr_data_control_source_v1, zwlr_data_control_source_v1_destroy>;
using OfferProxy = Proxy<zwlr_data_control_offer_v1, zwlr_data_control_offer_v1_destroy>;
using CallbackProxy = Proxy<wl_callback, wl_callback_destroy>;

// The text types we offer, in the order we prefer them when reading another client's selection.
constexpr std::array<std::string_view, 5> text_types{"text/plain;charset=utf-8", "UTF8_STRING",
                                                     "text/plain", "TEXT", "STRING"};

// How long the selection's owner may stay silent while we read its text.
constexpr std::chrono::milliseconds owner_silence_limit{5000};
// How long a call waits for the compositor to catch up with it; a compositor that hangs must not
// hang the caller (the main thread, during a paste).
constexpr std::chrono::seconds compositor_answer_limit{10};

bool same_type(std::string_view offered, std::string_view wanted) {
  return std::ranges::equal(offered, wanted, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::optional<std::string> preferred_text_type(const std::vector<std::string>& offered) {
  for (auto wanted : text_types) {
    for (const auto& type : offered) {
      if (same_type(type, wanted)) return type;
    }
  }
  return std::nullopt;
}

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

// What a read needs after the connection's thread looked at the selection: our own text, or the
// read end of a pipe the owner writes its text into.
using ReadPlan = std::variant<std::string, files::FileDescriptor>;

Result<std::string> read_until_end(const files::FileDescriptor& pipe) {
  std::string text;
  std::array<char, 65536> buffer{};
  while (true) {
    pollfd ready{pipe.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(owner_silence_limit.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail("the clipboard cannot be read: {}", files::error_text(errno));
    if (polled == 0) return fail("the program that owns the clipboard did not answer");
    const ssize_t got = read(pipe.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("the clipboard cannot be read: {}", files::error_text(errno));
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (!text::is_valid_utf8(text)) return fail("the clipboard holds no text");
  return text;
}

void block_broken_pipe_signals() {
  // A reader that goes away before our text is written must not end the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

// Owns the connection and every protocol object; all of them are touched on its thread only.
// Callers hand it jobs and wait for their replies.
class SelectionWorker {
 public:
  [[nodiscard]] static Result<std::unique_ptr<SelectionWorker>> start();
  ~SelectionWorker();
  SelectionWorker(const SelectionWorker&) = delete;
  SelectionWorker& operator=(const SelectionWorker&) = delete;

  [[nodiscard]] bool lost() const { return lost_.load(); }
  [[nodiscard]] Result<std::string> read_text();
  [[nodiscard]] Status write_text(std::string_view text);

 private:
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
    SelectionWorker* owner;
    CallbackProxy callback;
    std::function<void()> then;
  };

  explicit SelectionWorker(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}
  Status bind(SeatProxy seat);

  template <class T>
  Result<T> ask(std::function<void(Reply<T>)> job);
  bool post(std::function<void()> job);
  void wake();

  void run();
  void run_jobs();
  bool dispatch_once();
  void close_down();

  void after_compositor_caught_up(std::function<void()> then);
  Result<ReadPlan> plan_read();
  void offer_selection(std::shared_ptr<const std::string> text);
  void start_transfer(int fd, std::shared_ptr<const std::string> text);
  static bool write_some(Transfer& transfer);

  static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* offer);
  static void on_selection(void* data, zwlr_data_control_device_v1*,
                           zwlr_data_control_offer_v1* offer);
  static void on_finished(void* data, zwlr_data_control_device_v1*);
  static void on_primary_selection(void*, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1*) {}
  static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type);
  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd);
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source);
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

Result<std::unique_ptr<SelectionWorker>> SelectionWorker::start() {
  KESTROVA_TRY(connection, Connection::open());
  if (!connection->offers(zwlr_data_control_manager_v1_interface)) {
    return fail("the Wayland compositor offers no data-control clipboard");
  }
  KESTROVA_TRY(seat, connection->bind_seat());
  std::unique_ptr<SelectionWorker> worker(new SelectionWorker(std::move(connection)));
  KESTROVA_TRY_STATUS(worker->bind(std::move(seat)));
  worker->thread_ = std::thread([raw = worker.get()] { raw->run(); });
  return worker;
}

Status SelectionWorker::bind(SeatProxy seat) {
  wake_ = files::FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return fail("the clipboard cannot be watched: {}", files::error_text(errno));
  seat_ = std::move(seat);
  // Version 1: the regular selection only.
  manager_.reset(
      connection_->bind<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface, 1));
  device_.reset(zwlr_data_control_manager_v1_get_data_device(manager_.get(), seat_.get()));
  static const zwlr_data_control_device_v1_listener listener{on_data_offer, on_selection,
                                                             on_finished, on_primary_selection};
  zwlr_data_control_device_v1_add_listener(device_.get(), &listener, this);
  // The current selection comes with the device.
  return connection_->roundtrip();
}

SelectionWorker::~SelectionWorker() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
}

template <class T>
Result<T> SelectionWorker::ask(std::function<void(Reply<T>)> job) {
  auto [reply, answer] = Reply<T>::make();
  // The reply travels with the job, so a job that is dropped answers for itself.
  (void)post([job = std::move(job), reply = std::move(reply)] { job(reply); });
  if (answer.wait_for(compositor_answer_limit) != std::future_status::ready) {
    return fail("the Wayland compositor did not answer");
  }
  return answer.get();
}

bool SelectionWorker::post(std::function<void()> job) {
  {
    std::lock_guard guard(jobs_mutex_);
    if (!accepting_) return false;
    jobs_.push_back(std::move(job));
  }
  wake();
  return true;
}

void SelectionWorker::wake() {
  const std::uint64_t one = 1;
  if (wake_) (void)!write(wake_.get(), &one, sizeof one);
}

Result<std::string> SelectionWorker::read_text() {
  KESTROVA_TRY(plan, ask<ReadPlan>([this](Reply<ReadPlan> reply) {
                 // Events the compositor sent before now (another client's copy) are handled first.
                 after_compositor_caught_up([this, reply] { reply(plan_read()); });
               }));
  if (auto* own = std::get_if<std::string>(&plan)) return std::move(*own);
  return read_until_end(std::get<files::FileDescriptor>(plan));
}

Status SelectionWorker::write_text(std::string_view text) {
  auto shared = std::make_shared<const std::string>(text);
  return ask<void>([this, shared](Reply<void> reply) {
    offer_selection(shared);
    // Returns once the compositor made it the selection, before any paste asks for it.
    after_compositor_caught_up([reply] { reply(Status{}); });
  });
}

void SelectionWorker::run() {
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

void SelectionWorker::run_jobs() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard guard(jobs_mutex_);
    ready.swap(jobs_);
  }
  for (auto& job : ready) job();
}

// One turn of the connection: sends what the jobs asked for, waits for the compositor, a job or a
// reader of our text, and handles what came.
bool SelectionWorker::dispatch_once() {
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

void SelectionWorker::close_down() {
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

void SelectionWorker::after_compositor_caught_up(std::function<void()> then) {
  static const wl_callback_listener listener{on_sync_done};
  auto sync = std::make_unique<Sync>();
  sync->owner = this;
  sync->callback.reset(wl_display_sync(connection_->display()));
  sync->then = std::move(then);
  wl_callback_add_listener(sync->callback.get(), &listener, sync.get());
  syncs_.push_back(std::move(sync));
}

void SelectionWorker::on_sync_done(void* data, wl_callback*, std::uint32_t) {
  auto* done = static_cast<Sync*>(data);
  auto& syncs = done->owner->syncs_;
  auto then = std::move(done->then);
  std::erase_if(syncs, [done](const std::unique_ptr<Sync>& entry) { return entry.get() == done; });
  then();
}

Result<ReadPlan> SelectionWorker::plan_read() {
  // While our source is the selection, the text is ours: no need to ask the compositor.
  if (own_ != nullptr) return ReadPlan{*own_->text};
  if (selection_ == nullptr) return fail("the clipboard is empty");
  auto type = preferred_text_type(selection_->types);
  if (!type) {
    return fail(selection_->types.empty() ? "the clipboard is empty"
                                          : "the clipboard holds no text");
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return fail("the clipboard cannot be read: {}", files::error_text(errno));
  }
  files::FileDescriptor read_end(ends[0]);
  files::FileDescriptor write_end(ends[1]);
  // The request keeps a copy of the descriptor until it is sent; ours can go now.
  zwlr_data_control_offer_v1_receive(selection_->proxy.get(), type->c_str(), write_end.get());
  return ReadPlan{std::move(read_end)};
}

void SelectionWorker::offer_selection(std::shared_ptr<const std::string> text) {
  static const zwlr_data_control_source_v1_listener listener{on_send, on_cancelled};
  auto source = std::make_unique<Source>();
  source->proxy.reset(zwlr_data_control_manager_v1_create_data_source(manager_.get()));
  source->text = std::move(text);
  zwlr_data_control_source_v1_add_listener(source->proxy.get(), &listener, this);
  for (auto type : text_types) {
    zwlr_data_control_source_v1_offer(source->proxy.get(), std::string(type).c_str());
  }
  zwlr_data_control_device_v1_set_selection(device_.get(), source->proxy.get());
  own_ = source.get();
  sources_.push_back(std::move(source));
}

void SelectionWorker::start_transfer(int fd, std::shared_ptr<const std::string> text) {
  Transfer transfer{files::FileDescriptor(fd), std::move(text)};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return;
  if (!write_some(transfer)) transfers_.push_back(std::move(transfer));
}

// True when the transfer is over: all written, or the reader gone.
bool SelectionWorker::write_some(Transfer& transfer) {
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

void SelectionWorker::on_data_offer(void* data, zwlr_data_control_device_v1*,
                                    zwlr_data_control_offer_v1* offer) {
  static const zwlr_data_control_offer_v1_listener listener{on_offer_type};
  auto* self = static_cast<SelectionWorker*>(data);
  auto entry = std::make_unique<Offer>();
  entry->proxy.reset(offer);
  zwlr_data_control_offer_v1_add_listener(offer, &listener, entry.get());
  self->offers_.push_back(std::move(entry));
}

void SelectionWorker::on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type) {
  static_cast<Offer*>(data)->types.emplace_back(type);
}

void SelectionWorker::on_selection(void* data, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1* offer) {
  auto* self = static_cast<SelectionWorker*>(data);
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

void SelectionWorker::on_finished(void* data, zwlr_data_control_device_v1*) {
  // The seat is gone: the next call connects anew.
  auto* self = static_cast<SelectionWorker*>(data);
  self->lost_ = true;
  self->stopping_ = true;
}

void SelectionWorker::on_send(void* data, zwlr_data_control_source_v1* source, const char*,
                              int fd) {
  auto* self = static_cast<SelectionWorker*>(data);
  for (const auto& entry : self->sources_) {
    if (entry->proxy.get() == source) {
      self->start_transfer(fd, entry->text);
      return;
    }
  }
  close(fd);
}

void SelectionWorker::on_cancelled(void* data, zwlr_data_control_source_v1* source) {
  auto* self = static_cast<SelectionWorker*>(data);
  if (self->own_ != nullptr && self->own_->proxy.get() == source) self->own_ = nullptr;
  std::erase_if(self->sources_, [source](const std::unique_ptr<Source>& entry) {
    return entry->proxy.get() == source;
  });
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
