#pragma once
// The Fn key's edges: the channel from the key watch to the hold-to-talk coordinator, the watch's
// callback that turns modifier-flag changes into edges, and the thread that runs the watch.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "platform/key_events.hpp"

namespace kestrova::dictation {

enum class FnEdge : std::uint8_t {
  Pressed = 0,   // the Fn flag became set
  Released = 1,  // the Fn flag became clear
};

namespace detail {
struct FnEdgeQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<FnEdge> edges;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

// The one sending end of an unbounded channel; sends never block. Dropping it closes the channel.
class FnEdgeSender {
 public:
  FnEdgeSender() = default;
  FnEdgeSender(FnEdgeSender&&) noexcept = default;
  FnEdgeSender& operator=(FnEdgeSender&& other) noexcept;
  FnEdgeSender(const FnEdgeSender&) = delete;
  FnEdgeSender& operator=(const FnEdgeSender&) = delete;
  ~FnEdgeSender() { close(); }

  // False when the receiving end is gone (the edge is dropped).
  bool send(FnEdge edge);
  void close();

 private:
  friend std::pair<FnEdgeSender, class FnEdgeReceiver> make_fn_edge_channel();
  explicit FnEdgeSender(std::shared_ptr<detail::FnEdgeQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::FnEdgeQueue> queue_;
};

// The one receiving end.
class FnEdgeReceiver {
 public:
  FnEdgeReceiver() = default;
  FnEdgeReceiver(FnEdgeReceiver&&) noexcept = default;
  FnEdgeReceiver& operator=(FnEdgeReceiver&& other) noexcept;
  FnEdgeReceiver(const FnEdgeReceiver&) = delete;
  FnEdgeReceiver& operator=(const FnEdgeReceiver&) = delete;
  ~FnEdgeReceiver() { close(); }

  // Blocks for the next edge; none once the sender is gone and every sent edge was received.
  std::optional<FnEdge> receive();
  void close();

 private:
  friend std::pair<FnEdgeSender, FnEdgeReceiver> make_fn_edge_channel();
  explicit FnEdgeReceiver(std::shared_ptr<detail::FnEdgeQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::FnEdgeQueue> queue_;
};

[[nodiscard]] std::pair<FnEdgeSender, FnEdgeReceiver> make_fn_edge_channel();

// Holds the watch once it exists, so that the callback can switch its own watch back on.
using TapCell = std::atomic<platform::KeyEventTap*>;

// The watch's callback state: sends only the transitions of the Fn flag, so Pressed and Released
// strictly alternate, beginning with Pressed. Runs on the watch's thread only.
class FnTapCallback {
 public:
  FnTapCallback(FnEdgeSender sender, std::shared_ptr<TapCell> tap)
      : sender_(std::move(sender)), tap_(std::move(tap)) {}

  void on_event(std::uint32_t type, std::uint64_t flags);
  // Drops the sending end, which closes the channel.
  void close() { sender_.close(); }

 private:
  FnEdgeSender sender_;
  std::shared_ptr<TapCell> tap_;
  bool fn_held_ = false;
};

// Starts the thread "kestrova-fn-tap" that runs the watch and waits until it runs or has failed.
// The thread keeps `source` and the sender for as long as it lives.
[[nodiscard]] Status spawn_fn_hotkey_thread(std::shared_ptr<platform::KeyEventSource> source,
                                            FnEdgeSender sender);

// Names the calling thread, cut to the 15 bytes that Linux keeps of a thread name.
void set_current_thread_name(std::string_view name);

}  // namespace kestrova::dictation
