#pragma once
// Audio input: the default capture device, its native configuration and a capture stream that
// hands every delivered buffer to a callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace kestrova::platform {

// The sample types a device may deliver natively. Only some of them can be captured (see
// InputCallback); the others are named so that a refusal can say which one the device uses.
enum class SampleFormat : std::uint8_t {
  i8,
  i16,
  i24,
  i32,
  i64,
  u8,
  u16,
  u24,
  u32,
  u64,
  f32,
  f64,
  dsd_u8,
  dsd_u16,
  dsd_u32,
};

// The format's short name: "i16", "u8", "f32", "dsdu16", ...
constexpr std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
      return "i8";
    case SampleFormat::i16:
      return "i16";
    case SampleFormat::i24:
      return "i24";
    case SampleFormat::i32:
      return "i32";
    case SampleFormat::i64:
      return "i64";
    case SampleFormat::u8:
      return "u8";
    case SampleFormat::u16:
      return "u16";
    case SampleFormat::u24:
      return "u24";
    case SampleFormat::u32:
      return "u32";
    case SampleFormat::u64:
      return "u64";
    case SampleFormat::f32:
      return "f32";
    case SampleFormat::f64:
      return "f64";
    case SampleFormat::dsd_u8:
      return "dsdu8";
    case SampleFormat::dsd_u16:
      return "dsdu16";
    case SampleFormat::dsd_u32:
      return "dsdu32";
  }
  return "unknown";
}

// What a device delivers when nobody asks for anything else.
struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::f32;
};

// How a capture stream is opened. The buffer size is always the layer's own default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// Receives each delivered buffer: samples interleaved by channel, in the order they were captured.
template <class Sample>
using SampleCallback = std::function<void(std::span<const Sample> samples)>;

// The alternative chosen is the sample type the stream is opened with.
using InputCallback = std::variant<SampleCallback<float>, SampleCallback<std::int16_t>,
                                   SampleCallback<std::uint16_t>>;

// Receives the text of an error the running stream ran into.
using ErrorCallback = std::function<void(std::string_view error)>;

// A built capture stream. It delivers nothing until play() succeeds; destroying it stops capture,
// and once the destructor has returned neither callback runs again. Both callbacks may run on a
// thread of the layer's own and must not throw.
class InputStream {
 public:
  virtual ~InputStream() = default;
  [[nodiscard]] virtual Status play() = 0;
  // True once the stream stopped for good on its own (the audio system went away or dropped
  // it); nothing is delivered after that.
  [[nodiscard]] virtual bool ended() const { return false; }
};

// Every error is the layer's own text, which callers put after their own words.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  [[nodiscard]] virtual Result<InputConfig> default_input_config() = 0;
  // Builds a stream that is not yet started. A layer may bound its waits on the audio system.
  [[nodiscard]] virtual Result<std::unique_ptr<InputStream>> build_input_stream(
      const StreamConfig& config, InputCallback on_data, ErrorCallback on_error) = 0;
  // True once the layer gave up waiting for the audio system (building or starting a stream of
  // this device took past the layer's deadline): the device is as good as missing.
  [[nodiscard]] virtual bool stopped_answering() const { return false; }
};

// An audio system. Implementations must be callable from any thread.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Names the layer in lines written about it ("PulseAudio").
  [[nodiscard]] virtual std::string_view name() const = 0;
  // The system's default capture device, or null when there is none or it cannot be reached
  // (in time, when the layer bounds its waits).
  [[nodiscard]] virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace kestrova::platform
