#pragma once
// A small writer of 16-bit PCM WAV files into memory: the 44-byte RIFF header, then the samples.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace kestrova::dictation {

enum class WavSampleKind : std::uint8_t { integer, floating };

struct WavSpec {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  std::uint16_t bits_per_sample = 16;
  WavSampleKind kind = WavSampleKind::integer;
};

inline constexpr std::size_t wav_header_size = 44;

// True when a data chunk of this many bytes still fits the header's 32-bit length fields.
[[nodiscard]] constexpr bool wav_data_fits(std::uint64_t data_bytes) {
  return data_bytes <= std::uint64_t{0xFFFFFFFF} - 36;
}

// Storage for a file of up to `samples` 16-bit samples with every page written (zeros), or none
// when it cannot be had: made ahead on another thread, it spares the writer the page faults.
[[nodiscard]] std::vector<std::uint8_t> wav_memory(std::size_t samples) noexcept;

// Errors are the writer's own text, which callers put after their own words.
class WavWriter {
 public:
  // Starts a file with the header in place; the length fields are filled in by finalize().
  // expected_samples only sizes the buffer up front. The file is written into memory's storage
  // (its contents dropped), such as that of wav_memory().
  [[nodiscard]] static Result<WavWriter> create(const WavSpec& spec,
                                                std::size_t expected_samples = 0,
                                                std::vector<std::uint8_t> memory = {});

  [[nodiscard]] Status write_sample(std::int16_t sample);
  [[nodiscard]] Status write_samples(std::span<const std::int16_t> samples);

  // Fills in the two length fields and hands over the file's bytes.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finalize() &&;

  [[nodiscard]] std::size_t samples_written() const {
    return (bytes_.size() - wav_header_size) / 2;
  }

 private:
  WavWriter(const WavSpec& spec, std::vector<std::uint8_t> bytes)
      : spec_(spec), bytes_(std::move(bytes)) {}

  WavSpec spec_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrova::dictation
