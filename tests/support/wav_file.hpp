#pragma once
// A recording as the providers receive it: a 16 kHz mono 16-bit WAV file in memory, written by
// the recorder's own writer (link kestrova_recorder).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dictation/wav.hpp"

namespace kestrova::test_support {

inline std::vector<std::uint8_t> mono_wav(std::span<const std::int16_t> samples) {
  auto writer = dictation::WavWriter::create({}, samples.size());
  if (!writer) throw std::runtime_error(writer.error());
  if (const Status written = writer->write_samples(samples); !written)
    throw std::runtime_error(written.error());
  auto bytes = std::move(*writer).finalize();
  if (!bytes) throw std::runtime_error(bytes.error());
  return std::move(*bytes);
}

}  // namespace kestrova::test_support
