#include "dictation/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dictation/recorder_wav_reader.hpp"

namespace kestrova::dictation {
namespace {

using testing::read_u16_le;
using testing::read_u32_le;

std::vector<std::uint8_t> write_wav(const std::vector<std::int16_t>& samples, WavSpec spec = {}) {
  auto writer = WavWriter::create(spec);
  EXPECT_TRUE(writer) << writer.error();
  for (const std::int16_t sample : samples) EXPECT_TRUE(writer->write_sample(sample));
  auto bytes = std::move(*writer).finalize();
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

std::string tag_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4);
}

TEST(WavWriter, HeaderFieldsForEveryLength) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
    SCOPED_TRACE(n);
    const auto bytes = write_wav(std::vector<std::int16_t>(n, 7));
    ASSERT_EQ(bytes.size(), 44 + 2 * n);
    const struct {
      const char* field;
      std::size_t offset;
      std::size_t size;
      std::uint32_t value;
    } numbers[] = {
        {"RIFF length", 4, 4, static_cast<std::uint32_t>(36 + 2 * n)},
        {"format chunk length", 16, 4, 16},
        {"PCM", 20, 2, 1},
        {"channels", 22, 2, 1},
        {"samples per second", 24, 4, 16000},
        {"bytes per second", 28, 4, 32000},
        {"bytes per frame", 32, 2, 2},
        {"bits per sample", 34, 2, 16},
        {"data length", 40, 4, static_cast<std::uint32_t>(2 * n)},
    };
    for (const auto& row : numbers) {
      SCOPED_TRACE(row.field);
      EXPECT_EQ(row.size == 4 ? read_u32_le(bytes, row.offset) : read_u16_le(bytes, row.offset),
                row.value);
    }
    EXPECT_EQ(tag_at(bytes, 0), "RIFF");
    EXPECT_EQ(tag_at(bytes, 8), "WAVE");
    EXPECT_EQ(tag_at(bytes, 12), "fmt ");
    EXPECT_EQ(tag_at(bytes, 36), "data");
  }
}

TEST(WavWriter, SamplesAreLittleEndianInTimeOrder) {
  const auto bytes = write_wav({0x1234, -2, -32768, 32767});
  const std::vector<std::uint8_t> data(bytes.begin() + 44, bytes.end());
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F}));
}

TEST(WavWriter, AnIndependentReaderReadsWhatWasWritten) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 5000; ++i)
    samples.push_back(static_cast<std::int16_t>((i * 37) % 65536 - 32768));
  const auto bytes = write_wav(samples);
  std::string error;
  const auto decoded = testing::read_wav(bytes, &error);
  ASSERT_TRUE(decoded) << error;
  testing::expect_recording_format(*decoded);
  EXPECT_EQ(decoded->samples, samples);
}

TEST(WavWriter, BatchesAndSingleSamplesAndTheSizeHintWriteTheSameFile) {
  const std::vector<std::int16_t> samples = {1, -1, 300, -300, 12345};
  auto writer = WavWriter::create({}, 1'000'000);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_samples(std::span<const std::int16_t>(samples).first(2)));
  ASSERT_TRUE(writer->write_samples(std::span<const std::int16_t>(samples).subspan(2)));
  EXPECT_EQ(writer->samples_written(), samples.size());
  const auto bytes = std::move(*writer).finalize();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, write_wav(samples));
}

TEST(WavWriter, MemoryGivenToTheWriterHoldsOnlyTheFile) {
  const std::vector<std::int16_t> samples = {1, -1, 300, -300, 12345};
  const std::vector<std::uint8_t> made_ahead = wav_memory(samples.size());
  EXPECT_GE(made_ahead.size(), wav_header_size + 2 * samples.size());
  const struct {
    const char* name;
    std::vector<std::uint8_t> memory;
  } rows[] = {
      {"made ahead", made_ahead},
      {"holding other bytes", std::vector<std::uint8_t>(100, 0xAB)},
      {"smaller than the file", std::vector<std::uint8_t>(3, 0xAB)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto writer = WavWriter::create({}, samples.size(), row.memory);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_samples(samples));
    const auto bytes = std::move(*writer).finalize();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, write_wav(samples));
  }
}

TEST(WavWriter, RefusesFormatsItCannotWrite) {
  const struct {
    const char* name;
    WavSpec spec;
    const char* error;
  } cases[] = {
      {"no channels",
       {0, 16000, 16, WavSampleKind::integer},
       "a WAV file needs at least one channel"},
      {"no sample rate",
       {1, 0, 16, WavSampleKind::integer},
       "a WAV file needs a sample rate above 0"},
      {"24-bit",
       {1, 16000, 24, WavSampleKind::integer},
       "only 16-bit integer samples can be written, not 24-bit integer"},
      {"floating point",
       {1, 16000, 16, WavSampleKind::floating},
       "only 16-bit integer samples can be written, not 16-bit floating-point"},
      {"byte rate past 32 bits",
       {8, 400'000'000, 16, WavSampleKind::integer},
       "8 channels at 400000000 Hz do not fit a WAV header"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto writer = WavWriter::create(row.spec);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), row.error);
  }
}

TEST(WavWriter, FinalizeRefusesAnIncompleteFrame) {
  auto writer = WavWriter::create({2, 16000, 16, WavSampleKind::integer});
  ASSERT_TRUE(writer);
  for (const std::int16_t sample : std::initializer_list<std::int16_t>{1, 2, 3})
    ASSERT_TRUE(writer->write_sample(sample));
  const auto bytes = std::move(*writer).finalize();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "the last sample frame is incomplete: 3 samples for 2 channels");
}

TEST(WavWriter, DataMustFitTheThirtyTwoBitLengthFields) {
  EXPECT_TRUE(wav_data_fits(0));
  EXPECT_TRUE(wav_data_fits(0xFFFFFFFFULL - 36));
  EXPECT_FALSE(wav_data_fits(0xFFFFFFFFULL - 35));
}

}  // namespace
}  // namespace kestrova::dictation
