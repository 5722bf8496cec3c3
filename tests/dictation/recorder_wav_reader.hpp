#pragma once
// Reads a WAV held in memory with libsndfile, a reader independent of the project's writer.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kestrova::dictation::testing {

struct DecodedWav {
  int channels = 0;
  int sample_rate = 0;
  int format = 0;  // SF_FORMAT_* major | subtype
  std::vector<std::int16_t> samples;
};

class MemoryFile {
 public:
  explicit MemoryFile(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  static SF_VIRTUAL_IO io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes_.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
      auto* file = static_cast<MemoryFile*>(self);
      const auto size = static_cast<sf_count_t>(file->bytes_.size());
      sf_count_t next = offset;
      if (whence == SEEK_CUR) next += file->position_;
      if (whence == SEEK_END) next += size;
      if (next < 0 || next > size) return -1;
      file->position_ = next;
      return next;
    };
    io.read = [](void* out, sf_count_t count, void* self) -> sf_count_t {
      auto* file = static_cast<MemoryFile*>(self);
      const auto size = static_cast<sf_count_t>(file->bytes_.size());
      const sf_count_t n = std::min(count, size - file->position_);
      std::memcpy(out, file->bytes_.data() + file->position_, static_cast<std::size_t>(n));
      file->position_ += n;
      return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* self) -> sf_count_t { return static_cast<MemoryFile*>(self)->position_; };
    return io;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  sf_count_t position_ = 0;
};

// The file's format and samples as libsndfile reads them, or its error text.
inline std::optional<DecodedWav> read_wav(const std::vector<std::uint8_t>& bytes,
                                          std::string* error = nullptr) {
  MemoryFile file(bytes);
  SF_VIRTUAL_IO io = MemoryFile::io();
  SF_INFO info{};
  SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (handle == nullptr) {
    if (error != nullptr) *error = sf_strerror(nullptr);
    return std::nullopt;
  }
  DecodedWav wav;
  wav.channels = info.channels;
  wav.sample_rate = info.samplerate;
  wav.format = info.format;
  wav.samples.resize(static_cast<std::size_t>(info.frames) *
                     static_cast<std::size_t>(info.channels));
  const sf_count_t read =
      sf_read_short(handle, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
  sf_close(handle);
  wav.samples.resize(static_cast<std::size_t>(read));
  return wav;
}

// A recording read back, or why it cannot be: the recorder's own error or the reader's.
inline Result<DecodedWav> read_recording(const Result<std::vector<std::uint8_t>>& wav) {
  if (!wav) return fail("the recorder failed: {}", wav.error());
  std::string error;
  std::optional<DecodedWav> decoded = read_wav(*wav, &error);
  if (!decoded) return fail("libsndfile cannot read the WAV: {}", error);
  return std::move(*decoded);
}

// Every recording is written as 16 kHz mono 16-bit PCM.
inline void expect_recording_format(const DecodedWav& wav) {
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.sample_rate, 16000);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

inline std::uint32_t read_u32_le(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
         (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

inline std::uint16_t read_u16_le(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace kestrova::dictation::testing
