#include "dictation/fn_edge.hpp"

#include <pthread.h>

#include <future>
#include <string>
#include <system_error>
#include <thread>

namespace kestrova::dictation {

FnEdgeSender& FnEdgeSender::operator=(FnEdgeSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

bool FnEdgeSender::send(FnEdge edge) {
  if (!queue_) return false;
  {
    std::lock_guard guard(queue_->mutex);
    if (!queue_->receiver_alive) return false;
    queue_->edges.push_back(edge);
  }
  queue_->ready.notify_one();
  return true;
}

void FnEdgeSender::close() {
  auto queue = std::move(queue_);
  if (!queue) return;
  {
    std::lock_guard guard(queue->mutex);
    queue->sender_alive = false;
  }
  queue->ready.notify_all();
}

FnEdgeReceiver& FnEdgeReceiver::operator=(FnEdgeReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

std::optional<FnEdge> FnEdgeReceiver::receive() {
  if (!queue_) return std::nullopt;
  std::unique_lock guard(queue_->mutex);
  queue_->ready.wait(guard, [&] { return !queue_->edges.empty() || !queue_->sender_alive; });
  if (queue_->edges.empty()) return std::nullopt;
  auto edge = queue_->edges.front();
  queue_->edges.pop_front();
  return edge;
}

void FnEdgeReceiver::close() {
  auto queue = std::move(queue_);
  if (!queue) return;
  std::lock_guard guard(queue->mutex);
  queue->receiver_alive = false;
  queue->edges.clear();
}

std::pair<FnEdgeSender, FnEdgeReceiver> make_fn_edge_channel() {
  auto queue = std::make_shared<detail::FnEdgeQueue>();
  return {FnEdgeSender(queue), FnEdgeReceiver(queue)};
}

void FnTapCallback::on_event(std::uint32_t type, std::uint64_t flags) {
  if (type == platform::key_event_tap_disabled_by_timeout ||
      type == platform::key_event_tap_disabled_by_user_input) {
    // The system switched the watch off; an edge missed meanwhile is not reconstructed.
    if (auto* tap = tap_->load()) tap->enable(true);
    return;
  }
  const bool fn_set = (flags & platform::modifier_flag_secondary_fn) != 0;
  if (fn_set && !fn_held_) {
    fn_held_ = true;
    (void)sender_.send(FnEdge::Pressed);
  } else if (!fn_set && fn_held_) {
    fn_held_ = false;
    (void)sender_.send(FnEdge::Released);
  }
}

void set_current_thread_name(std::string_view name) {
  // Linux keeps 15 bytes of a thread name and refuses longer ones outright.
  std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

namespace {

// The layer knows why its watch could not be made and what the user can do about it (which
// permission to grant, which access to give); that is the sentence's second half.
std::unexpected<std::string> tap_refusal(const std::string& reason) {
  if (reason.empty()) return fail("Could not create the Fn event tap.");
  return fail("Could not create the Fn event tap. {}", reason);
}

void run_tap_thread(std::shared_ptr<platform::KeyEventSource> source, FnEdgeSender sender,
                    std::promise<Status> ready) {
  set_current_thread_name("kestrova-fn-tap");
  auto cell = std::make_shared<TapCell>(nullptr);
  auto callback = std::make_shared<FnTapCallback>(std::move(sender), cell);
  {
    auto tap = source->create_modifier_tap(
        [callback](std::uint32_t type, std::uint64_t flags) { callback->on_event(type, flags); });
    if (!tap) {
      ready.set_value(tap_refusal(tap.error()));
    } else {
      cell->store(tap->get());
      if (auto attached = (*tap)->attach_to_current_loop(); !attached) {
        ready.set_value(fail("Could not create the Fn event tap run-loop source."));
      } else {
        (*tap)->enable(true);
        ready.set_value(Status{});
        (*tap)->run();
      }
      cell->store(nullptr);
    }
  }
  // However the thread ends, the coordinator sees the channel closed.
  callback->close();
}

}  // namespace

Status spawn_fn_hotkey_thread(std::shared_ptr<platform::KeyEventSource> source,
                              FnEdgeSender sender) {
  std::promise<Status> ready;
  auto report = ready.get_future();
  try {
    std::thread(run_tap_thread, std::move(source), std::move(sender), std::move(ready)).detach();
  } catch (const std::system_error& error) {
    return fail("Could not start the Fn hotkey thread: {}", error.code().message());
  }
  try {
    return report.get();
  } catch (const std::future_error& error) {
    return fail("Fn hotkey setup failed: {}", error.what());
  }
}

}  // namespace kestrova::dictation
