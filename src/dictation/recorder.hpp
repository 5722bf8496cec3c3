#pragma once
// The microphone recorder: captures the default input device while a dictation is recorded and
// turns the capture into the 16 kHz mono 16-bit WAV that the speech service receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "platform/audio_input.hpp"

namespace kestrova::dictation {

// Captured samples as 32-bit floats, interleaved by channel, in blocks of one fixed size that never
// move: appending fills the last block and, once it is full, adds one block (a bounded step that
// copies no sample, so the audio thread may take it).
class SampleList {
 public:
  static constexpr std::size_t block_size = std::size_t{1} << 19;  // 2 MiB of samples
  using Block = std::unique_ptr<float[]>;

  SampleList() = default;
  explicit SampleList(std::size_t count, float value = 0.0F) { assign(count, value); }
  template <std::input_iterator Iterator>
  SampleList(Iterator first, Iterator last) {
    assign(first, last);
  }
  SampleList(const SampleList& other);
  SampleList& operator=(const SampleList& other);
  SampleList(SampleList&&) noexcept = default;
  SampleList& operator=(SampleList&&) noexcept = default;
  ~SampleList() = default;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  void clear() noexcept;
  void swap(SampleList& other) noexcept;

  // Room for up to `wanted` more samples (at least one) at the end, all in the last block; the
  // caller writes every one of them.
  [[nodiscard]] std::span<float> extend(std::size_t wanted);
  void push_back(float value) { extend(1)[0] = value; }
  // True when the next extend() needs a new block.
  [[nodiscard]] bool full() const { return size_ == blocks_.size() * block_size; }
  // Gives a full list its next block (block_size samples), made elsewhere.
  void add_block(Block block) { blocks_.push_back(std::move(block)); }
  // Room for `count` blocks before add_block() or extend() allocate to keep track of them; false
  // when memory is short.
  [[nodiscard]] bool reserve_blocks(std::size_t count) noexcept;
  void assign(std::size_t count, float value);
  template <std::input_iterator Iterator>
  void assign(Iterator first, Iterator last) {
    clear();
    while (first != last) {
      for (float& slot : extend(block_size)) {
        if (first == last) {
          trim_last_block_to(&slot);
          return;
        }
        slot = static_cast<float>(*first);
        ++first;
      }
    }
  }

  float& operator[](std::size_t i) { return blocks_[i / block_size][i % block_size]; }
  float operator[](std::size_t i) const { return blocks_[i / block_size][i % block_size]; }

  // The blocks in order; every one but the last is full.
  [[nodiscard]] std::size_t block_count() const { return blocks_.size(); }
  [[nodiscard]] std::span<const float> block(std::size_t index) const;

  friend bool operator==(const SampleList& a, const SampleList& b);

 private:
  // Gives back the slots of the last block from `end` on, which assign() did not fill.
  void trim_last_block_to(const float* end);

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

// The captured samples behind a lock shared with the audio thread. A holder that fails (throws)
// while holding the lock poisons it, and every later holder is told so, because the list may then
// hold half of a buffer.
class SampleBuffer {
 public:
  static constexpr std::string_view poisoned_text = "poisoned lock: another task failed inside";

  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    // True when an earlier holder failed while holding the lock.
    [[nodiscard]] bool poisoned() const { return owner_->poisoned_; }
    [[nodiscard]] SampleList& samples() { return owner_->samples_; }

   private:
    friend class SampleBuffer;
    explicit Guard(SampleBuffer& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    SampleBuffer* owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  [[nodiscard]] Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  SampleList samples_;
  bool poisoned_ = false;
};

// Block memory kept off the threads that must not wait for it, by a thread of its own. While a
// recording runs it keeps one block ready for the audio callback, allocated and every page
// written, so that taking it costs neither an allocation nor a page fault. And it frees the blocks
// of converted recordings, which would otherwise hold up the delivery of their WAV.
class BlockHelper {
 public:
  // How soon a taken block is replaced. The audio thread does not wake the helper (a thread it
  // wakes may take its processor, and a wake-up is a system call); the helper looks this often.
  // Even eight channels at 192 kHz fill a block in a third of a second.
  static constexpr std::chrono::milliseconds replace_interval{20};

  BlockHelper();
  BlockHelper(const BlockHelper&) = delete;
  BlockHelper& operator=(const BlockHelper&) = delete;
  ~BlockHelper();

  // From a recording's start: a block is ready when this returns (made on the calling thread if
  // none is), and the next is made after each take().
  void prepare();
  // At the recording's end: the ready block is freed, and none is made until the next prepare().
  void stop_preparing();

  // The audio thread's side: the ready block, or none while the next one is still being made.
  // Takes no lock, allocates nothing and makes no system call.
  [[nodiscard]] SampleList::Block take() noexcept;
  [[nodiscard]] bool has_ready_block() const {
    return ready_.load(std::memory_order_acquire) != nullptr;
  }

  // Frees the list's blocks on the helper's thread.
  void discard(SampleList list) noexcept;

  // Memory for a WAV of up to `samples` samples, every page written on the helper's thread while
  // the caller works out the signal; wav_memory() waits for it. Empty if it could not be had.
  void prepare_wav_memory(std::size_t samples);
  [[nodiscard]] std::vector<std::uint8_t> wav_memory();

 private:
  void run();
  // Makes `block` the ready one unless it is none or another already is.
  void offer(SampleList::Block block);
  // Changes what the helper does next, under its lock, and wakes it.
  template <class Change>
  void ask(Change change);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  std::vector<SampleList> discarded_;
  std::size_t wav_wanted_ = 0;
  bool wav_pending_ = false;
  std::vector<std::uint8_t> wav_ready_;
  std::condition_variable wav_made_;
  bool preparing_ = false;
  bool stopping_ = false;
  std::atomic<float*> ready_{nullptr};
  std::thread thread_;
};

// How the first-audio wait reads the time and sleeps; tests replace it with a scripted clock.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  static WaitClock system();
};

// Not thread-safe: its owner keeps it behind a mutex, held for the whole of start() and of
// stop_to_wav(). Only the audio callback reaches the sample buffer without that mutex.
class Recorder {
 public:
  static constexpr std::chrono::milliseconds first_audio_wait{700};
  static constexpr std::chrono::milliseconds first_audio_poll{5};

  // The idle recorder: no stream, nothing captured, 16000 Hz and 1 channel.
  explicit Recorder(std::shared_ptr<platform::AudioHost> host,
                    WaitClock clock = WaitClock::system());
  Recorder(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<SampleBuffer> samples,
           WaitClock clock = WaitClock::system(),
           std::shared_ptr<BlockHelper> blocks = std::make_shared<BlockHelper>());

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  Recorder(Recorder&&) = default;
  Recorder& operator=(Recorder&&) = default;
  ~Recorder() = default;

  // Starts capture from the default microphone and waits up to 700 ms for its first buffer.
  // Succeeds at once, changing nothing, while a recording is in progress.
  [[nodiscard]] Status start();

  // Stops capture (always, before anything can fail) and turns the captured samples into the WAV.
  [[nodiscard]] Result<std::vector<std::uint8_t>> stop_to_wav();

  static constexpr std::string_view no_microphone =
      "No default microphone was found. Check Microphone permission and try again.";
  static constexpr std::string_view microphone_stopped_text =
      "The microphone stopped during the recording.";

  // True while recording once the stream ended on its own (the audio system went away): nothing
  // more is captured. stop_to_wav() then answers microphone_stopped_text when what was captured
  // before holds no usable speech.
  [[nodiscard]] bool microphone_stopped() const { return stream_ != nullptr && stream_->ended(); }

  // A recording is in progress exactly while a stream is present.
  [[nodiscard]] bool is_recording() const { return stream_ != nullptr; }
  [[nodiscard]] std::uint32_t sample_rate() const { return sample_rate_; }
  [[nodiscard]] std::uint16_t channels() const { return channels_; }

 private:
  std::shared_ptr<platform::AudioHost> host_;
  WaitClock clock_;
  std::shared_ptr<SampleBuffer> samples_;
  std::shared_ptr<std::atomic<bool>> audio_seen_;
  // Before the stream, which holds it too, so that the stream goes first.
  std::shared_ptr<BlockHelper> blocks_;
  std::unique_ptr<platform::InputStream> stream_;
  std::uint32_t sample_rate_ = 16000;
  std::uint16_t channels_ = 1;
};

// The conversion behind Recorder::stop_to_wav, for samples already taken from the buffer: mixdown,
// resampling to 16 kHz, silence gate, trailing trim, voiced amount, gain and encoding. Consumes
// the samples and reuses their memory.
[[nodiscard]] Result<std::vector<std::uint8_t>> samples_to_wav(SampleList samples,
                                                               std::uint32_t sample_rate,
                                                               std::uint16_t channels);

}  // namespace kestrova::dictation
