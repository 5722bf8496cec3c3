#include "dictation/wav.hpp"

#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestrova::dictation {
namespace {

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

void put_tag(std::uint8_t* at, const char (&tag)[5]) {
  std::memcpy(at, tag, 4);
}

// A long recording's file is written into memory the system has not handed out yet; with huge
// pages its first writes fault a few times instead of thousands. Only a hint: refused or not
// applicable, ordinary pages serve.
void prefer_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + huge_page - 1) / huge_page * huge_page;
  const std::uintptr_t last = (begin + bytes) / huge_page * huge_page;
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

constexpr std::string_view too_long =
    "the audio data would not fit the 4 GiB size limit of a WAV file";
constexpr std::string_view out_of_memory = "out of memory";

}  // namespace

std::vector<std::uint8_t> wav_memory(std::size_t samples) noexcept {
  std::vector<std::uint8_t> memory;
  if (!wav_data_fits(std::uint64_t{samples} * 2)) return memory;
  try {
    memory.reserve(wav_header_size + samples * 2);
    prefer_huge_pages(memory.data(), memory.capacity());
    memory.resize(memory.capacity());
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::length_error&) {
    return {};
  }
  return memory;
}

Result<WavWriter> WavWriter::create(const WavSpec& spec, std::size_t expected_samples,
                                    std::vector<std::uint8_t> memory) {
  if (spec.channels == 0) return fail("a WAV file needs at least one channel");
  if (spec.sample_rate == 0) return fail("a WAV file needs a sample rate above 0");
  if (spec.bits_per_sample != 16 || spec.kind != WavSampleKind::integer)
    return fail("only 16-bit integer samples can be written, not {}-bit {}", spec.bits_per_sample,
                spec.kind == WavSampleKind::integer ? "integer" : "floating-point");
  const std::uint64_t block_align = std::uint64_t{spec.channels} * 2;
  const std::uint64_t byte_rate = std::uint64_t{spec.sample_rate} * block_align;
  if (block_align > 0xFFFF || byte_rate > 0xFFFFFFFF)
    return fail("{} channels at {} Hz do not fit a WAV header", spec.channels, spec.sample_rate);

  std::vector<std::uint8_t> bytes = std::move(memory);
  bytes.clear();
  try {
    if (expected_samples > 0 && wav_data_fits(std::uint64_t{expected_samples} * 2) &&
        bytes.capacity() < wav_header_size + expected_samples * 2) {
      bytes.reserve(wav_header_size + expected_samples * 2);
      prefer_huge_pages(bytes.data(), bytes.capacity());
    }
    bytes.resize(wav_header_size);
  } catch (const std::bad_alloc&) {
    return fail(std::string(out_of_memory));
  } catch (const std::length_error&) {
    return fail(std::string(out_of_memory));
  }
  std::uint8_t* h = bytes.data();
  put_tag(h + 0, "RIFF");
  put_u32(h + 4, 36);  // filled in by finalize()
  put_tag(h + 8, "WAVE");
  put_tag(h + 12, "fmt ");
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, spec.channels);
  put_u32(h + 24, spec.sample_rate);
  put_u32(h + 28, static_cast<std::uint32_t>(byte_rate));
  put_u16(h + 32, static_cast<std::uint16_t>(block_align));
  put_u16(h + 34, 16);
  put_tag(h + 36, "data");
  put_u32(h + 40, 0);  // filled in by finalize()
  return WavWriter(spec, std::move(bytes));
}

Status WavWriter::write_sample(std::int16_t sample) {
  return write_samples(std::span<const std::int16_t>(&sample, 1));
}

Status WavWriter::write_samples(std::span<const std::int16_t> samples) {
  const std::size_t old_size = bytes_.size();
  if (!wav_data_fits(std::uint64_t{old_size - wav_header_size} + std::uint64_t{samples.size()} * 2))
    return fail(std::string(too_long));
  try {
    if constexpr (std::endian::native == std::endian::little) {
      const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
      bytes_.insert(bytes_.end(), raw, raw + samples.size() * 2);
    } else {
      bytes_.resize(old_size + samples.size() * 2);
      std::uint8_t* out = bytes_.data() + old_size;
      for (const std::int16_t sample : samples) {
        put_u16(out, static_cast<std::uint16_t>(sample));
        out += 2;
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(std::string(out_of_memory));
  } catch (const std::length_error&) {
    return fail(std::string(out_of_memory));
  }
  return {};
}

Result<std::vector<std::uint8_t>> WavWriter::finalize() && {
  const std::size_t data_bytes = bytes_.size() - wav_header_size;
  if (data_bytes % (std::size_t{spec_.channels} * 2) != 0)
    return fail("the last sample frame is incomplete: {} samples for {} channels", data_bytes / 2,
                spec_.channels);
  if (!wav_data_fits(data_bytes)) return fail(std::string(too_long));
  const auto data_length = static_cast<std::uint32_t>(data_bytes);
  put_u32(bytes_.data() + 4, 36 + data_length);
  put_u32(bytes_.data() + 40, data_length);
  return std::move(bytes_);
}

}  // namespace kestrova::dictation
