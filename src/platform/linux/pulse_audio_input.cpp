#include "platform/linux/pulse_audio_input.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace kestrova::platform {
namespace {

// The layer's default buffer size: the server hands over what it captured every 20 ms. (Left to
// the server, a record stream gets fragments of about 2 s, which would hold the first audio back
// for that long and lose the last fragment at every stop.)
constexpr pa_usec_t fragment_usec = 20 * PA_USEC_PER_MSEC;

// How long connecting to the server, asking for its default source and setting up and starting
// the record stream may take together. A server that stopped answering (stopped, swapping, hung)
// would otherwise hold the caller for the library's own half-minute timeout.
constexpr pa_usec_t answer_deadline_usec = 2 * PA_USEC_PER_SEC;
constexpr const char* no_answer_text = "the sound server did not answer within 2 s";

// ---- handles --------------------------------------------------------------------------------

struct MainloopFree {
  void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextUnref {
  void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct StreamUnref {
  void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct OperationUnref {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using MainloopHandle = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;
using ContextHandle = std::unique_ptr<pa_context, ContextUnref>;
using StreamHandle = std::unique_ptr<pa_stream, StreamUnref>;
using OperationHandle = std::unique_ptr<pa_operation, OperationUnref>;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void signal_loop(void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// The event loop thread and one server connection, shared by a device and the streams built from
// it. Every call on its objects is made with the loop locked.
class Connection {
 public:
  static std::shared_ptr<Connection> open(const std::string& application_name) {
    auto connection = std::shared_ptr<Connection>(new Connection());
    connection->loop_.reset(pa_threaded_mainloop_new());
    if (!connection->loop_) return nullptr;
    pa_threaded_mainloop* loop = connection->loop();
    connection->context_.reset(
        pa_context_new(pa_threaded_mainloop_get_api(loop), application_name.c_str()));
    if (!connection->context_) return nullptr;
    pa_context* context = connection->context();
    pa_context_set_state_callback(
        context, [](pa_context*, void* userdata) { signal_loop(userdata); }, loop);
    if (pa_threaded_mainloop_start(loop) < 0) return nullptr;
    connection->running_ = true;

    LoopLock lock(loop);
    connection->deadline_ = pa_rtclock_now() + answer_deadline_usec;
    // Wakes the waiting caller when the deadline passes, whatever the server does.
    connection->timer_ = pa_context_rttime_new(
        context, connection->deadline_,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
          signal_loop(userdata);
        },
        loop);
    if (connection->timer_ == nullptr) return nullptr;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    connection->connected_ = true;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state) || !connection->wait_in_time()) return nullptr;
    }
    return connection;
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ~Connection() {
    if (context_ && running_) {
      LoopLock lock(loop());
      if (timer_ != nullptr) pa_threaded_mainloop_get_api(loop())->time_free(timer_);
      pa_context_set_state_callback(context(), nullptr, nullptr);
      if (connected_) pa_context_disconnect(context());
    }
    if (running_) pa_threaded_mainloop_stop(loop());
    context_.reset();
    loop_.reset();
  }

  [[nodiscard]] pa_threaded_mainloop* loop() const { return loop_.get(); }
  [[nodiscard]] pa_context* context() const { return context_.get(); }
  // The text of the connection's last error. Loop locked.
  [[nodiscard]] std::string error_text() const { return pa_strerror(pa_context_errno(context())); }

  // Waits, loop locked, for the loop's next signal; false at once when the deadline has passed.
  [[nodiscard]] bool wait_in_time() {
    if (pa_rtclock_now() >= deadline_) {
      timed_out_ = true;
      return false;
    }
    pa_threaded_mainloop_wait(loop());
    return true;
  }

  // Waits, loop locked, until the operation has completed or was cancelled with the connection;
  // false when the deadline passed first (the operation is then cancelled, and its callback
  // never runs).
  [[nodiscard]] bool wait_for(pa_operation* raw) {
    const OperationHandle operation(raw);
    while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
      if (!wait_in_time()) {
        pa_operation_cancel(operation.get());
        return false;
      }
    }
    return true;
  }

  // True once a wait ran past the deadline.
  [[nodiscard]] bool timed_out() const { return timed_out_; }

 private:
  Connection() = default;
  MainloopHandle loop_;
  ContextHandle context_;
  bool running_ = false;
  bool connected_ = false;
  pa_usec_t deadline_ = 0;
  pa_time_event* timer_ = nullptr;
  std::atomic<bool> timed_out_{false};
};

struct SourceQuery {
  pa_threaded_mainloop* loop = nullptr;
  std::optional<std::string> default_source;
  std::optional<pa_sample_spec> spec;
  pa_channel_map channel_map{};
};

// ---- stream ---------------------------------------------------------------------------------

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<Connection> connection, InputCallback on_data,
                   ErrorCallback on_error)
      : connection_(std::move(connection)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  PulseInputStream(const PulseInputStream&) = delete;
  PulseInputStream& operator=(const PulseInputStream&) = delete;

  ~PulseInputStream() override {
    if (!stream_) return;
    LoopLock lock(connection_->loop());
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_.get(), nullptr, nullptr);
    if (connected_) pa_stream_disconnect(stream_.get());
    stream_.reset();
  }

  // Creates and connects the record stream, corked so that nothing flows before play().
  Status connect(const pa_sample_spec& spec, const pa_channel_map& map, const std::string& source) {
    LoopLock lock(connection_->loop());
    stream_.reset(pa_stream_new(connection_->context(), "Dictation", &spec, &map));
    if (!stream_) return fail(connection_->error_text());
    pa_stream* stream = stream_.get();
    pa_stream_set_state_callback(stream, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream, &PulseInputStream::on_read, this);
    pa_stream_set_overflow_callback(stream, &PulseInputStream::on_overflow, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0)
      return fail(connection_->error_text());
    connected_ = true;
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(connection_->error_text());
      if (!connection_->wait_in_time()) return fail(no_answer_text);
    }
    ready_ = true;
    return {};
  }

  [[nodiscard]] bool ended() const override { return ended_.load(std::memory_order_acquire); }

  Status play() override {
    LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
      return fail(connection_->error_text());
    struct Outcome {
      pa_threaded_mainloop* loop;
      int success = 0;
    } outcome{connection_->loop()};
    pa_operation* operation = pa_stream_cork(
        stream_.get(), 0,
        [](pa_stream*, int success, void* userdata) {
          auto* result = static_cast<Outcome*>(userdata);
          result->success = success;
          signal_loop(result->loop);
        },
        &outcome);
    if (operation == nullptr) return fail(connection_->error_text());
    if (!connection_->wait_for(operation)) return fail(no_answer_text);
    if (outcome.success == 0) return fail(connection_->error_text());
    return {};
  }

 private:
  // A stream that was running and fails or is terminated by the server (the server ended, the
  // source went away) delivers nothing more: it is marked ended and reported once.
  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (self->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) &&
        !self->ended_.exchange(true, std::memory_order_acq_rel))
      self->report("the stream ended during the recording: " + self->connection_->error_text());
    signal_loop(self->connection_->loop());
  }

  static void on_overflow(pa_stream*, void* userdata) {
    static_cast<PulseInputStream*>(userdata)->report(
        "captured audio was lost because the capture buffer overflowed");
  }

  // Hands over every fragment that has arrived; holes (no data) are skipped.
  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        self->report(self->connection_->error_text());
        return;
      }
      if (bytes == 0) return;
      if (data != nullptr) self->deliver(data, bytes);
      pa_stream_drop(stream);
    }
  }

  void deliver(const void* data, std::size_t bytes) {
    std::visit([&](const auto& callback) { deliver_as(callback, data, bytes); }, on_data_);
  }

  template <class Sample>
  void deliver_as(const SampleCallback<Sample>& callback, const void* data, std::size_t bytes) {
    const std::size_t count = bytes / sizeof(Sample);
    try {
      if (reinterpret_cast<std::uintptr_t>(data) % alignof(Sample) == 0) {
        callback(std::span<const Sample>(static_cast<const Sample*>(data), count));
        return;
      }
      // Fragments are normally aligned; copy the rare one that is not.
      std::vector<Sample>& copy = scratch<Sample>();
      copy.resize(count);
      std::memcpy(copy.data(), data, count * sizeof(Sample));
      callback(std::span<const Sample>(copy));
    } catch (...) {
      // Nothing may leave the client library's thread.
    }
  }

  template <class Sample>
  std::vector<Sample>& scratch() {
    if constexpr (std::is_same_v<Sample, float>) {
      return scratch_f32_;
    } else if constexpr (std::is_same_v<Sample, std::int16_t>) {
      return scratch_i16_;
    } else {
      return scratch_u16_;
    }
  }

  void report(const std::string& error) const {
    try {
      on_error_(error);
    } catch (...) {
      // As above.
    }
  }

  std::shared_ptr<Connection> connection_;
  InputCallback on_data_;
  ErrorCallback on_error_;
  StreamHandle stream_;
  bool connected_ = false;
  bool ready_ = false;
  std::atomic<bool> ended_{false};
  std::vector<float> scratch_f32_;
  std::vector<std::int16_t> scratch_i16_;
  std::vector<std::uint16_t> scratch_u16_;
};

// ---- device ---------------------------------------------------------------------------------

bool is_linear_pcm(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return true;
    default:
      return false;
  }
}

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<Connection> connection, std::string source,
                   const pa_sample_spec& spec, const pa_channel_map& map)
      : connection_(std::move(connection)), source_(std::move(source)), spec_(spec), map_(map) {}

  // The server converts from any linear PCM format for free, so every such source is captured as
  // 32-bit float at its own rate and channel count, whatever it runs at natively.
  Result<InputConfig> default_input_config() override {
    if (!is_linear_pcm(spec_.format)) {
      const char* name = pa_sample_format_to_string(spec_.format);
      return fail("the source {} uses the sample format {}, which is not linear PCM", source_,
                  name != nullptr ? name : "invalid");
    }
    InputConfig config;
    config.channels = spec_.channels;
    config.sample_rate = spec_.rate;
    config.sample_format = SampleFormat::f32;
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          InputCallback on_data,
                                                          ErrorCallback on_error) override {
    pa_sample_spec spec{};
    switch (on_data.index()) {
      case 0:
        spec.format = PA_SAMPLE_FLOAT32NE;
        break;
      case 1:
        spec.format = PA_SAMPLE_S16NE;
        break;
      default:
        return fail("the sound server offers no unsigned 16-bit samples");
    }
    spec.rate = config.sample_rate;
    if (config.channels > PA_CHANNELS_MAX)
      return fail("{} channels are more than the sound server supports", config.channels);
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (pa_sample_spec_valid(&spec) == 0)
      return fail("{} channels at {} Hz is not a valid sample format", config.channels,
                  config.sample_rate);

    pa_channel_map map = map_;
    if (map.channels != spec.channels)
      pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    auto stream =
        std::make_unique<PulseInputStream>(connection_, std::move(on_data), std::move(on_error));
    if (auto connected = stream->connect(spec, map, source_); !connected)
      return fail(std::move(connected).error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

  [[nodiscard]] bool stopped_answering() const override { return connection_->timed_out(); }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
  pa_sample_spec spec_;
  pa_channel_map map_;
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::string application_name)
    : application_name_(std::move(application_name)) {}

std::unique_ptr<InputDevice> PulseAudioHost::default_input_device() {
  auto connection = Connection::open(application_name_);
  if (!connection) return nullptr;

  SourceQuery query;
  query.loop = connection->loop();
  {
    LoopLock lock(connection->loop());
    pa_operation* operation = pa_context_get_server_info(
        connection->context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
          auto* result = static_cast<SourceQuery*>(userdata);
          if (info != nullptr && info->default_source_name != nullptr)
            result->default_source = std::string(info->default_source_name);
          signal_loop(result->loop);
        },
        &query);
    if (operation == nullptr || !connection->wait_for(operation)) return nullptr;
    if (!query.default_source || query.default_source->empty()) return nullptr;

    operation = pa_context_get_source_info_by_name(
        connection->context(), query.default_source->c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
          auto* result = static_cast<SourceQuery*>(userdata);
          if (eol == 0 && info != nullptr) {
            result->spec = info->sample_spec;
            result->channel_map = info->channel_map;
          } else {
            signal_loop(result->loop);
          }
        },
        &query);
    if (operation == nullptr || !connection->wait_for(operation)) return nullptr;
    if (!query.spec) return nullptr;
  }
  return std::make_unique<PulseInputDevice>(std::move(connection), *query.default_source,
                                            *query.spec, query.channel_map);
}

}  // namespace kestrova::platform
