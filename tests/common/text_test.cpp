#include "common/text.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrova::text {
namespace {

struct TrimCase {
  const char* name;
  std::string input;
  std::string trimmed;
};

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"empty", "", ""},
      {"ascii blanks", "  a b \t\n", "a b"},
      {"no-break space and ideographic space", "\u00A0word\u3000", "word"},
      {"line separator", "\u2028x\u2029", "x"},
      {"zero width space is not white space", "\u200Bx", "\u200Bx"},
      {"only white space", " \u2003 \r\n", ""},
      {"invalid byte kept", " \xFF ", "\xFF"},
      {"truncated sequence at the end", "a \xE2\x80", "a \xE2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.input), c.trimmed) << c.name;
    EXPECT_EQ(is_blank(c.input), c.trimmed.empty()) << c.name;
  }
}

TEST(Text, AsciiLowerKeepsBytePositions) {
  const std::string input = "ÀBC Straße ΣX";
  const std::string lowered = ascii_lower(input);
  ASSERT_EQ(lowered.size(), input.size());
  EXPECT_EQ(lowered, "Àbc straße Σx");
  EXPECT_TRUE(equals_ignore_ascii_case("PoLiShEd", "polished"));
  EXPECT_FALSE(equals_ignore_ascii_case("À", "à"));
}

TEST(Text, FullLowerUsesMultiCharacterMappingsAndFinalSigma) {
  const struct {
    const char* name;
    std::string input;
    std::string lower;
  } cases[] = {
      {"ascii", "HeLLo", "hello"},
      {"final sigma at word end", "ΟΔΟΣ", "οδος"},
      {"sigma inside a word", "ΣΑΣ ΣΑ", "σας σα"},
      {"dotted capital I expands", "İ", "i\u0307"},
      {"invalid bytes become replacement characters", "A\xFF", "a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(full_lower(c.input), c.lower) << c.name;
  EXPECT_EQ(upper_char(U'ß'), "SS");
  EXPECT_EQ(lower_char(U'İ'), "i\u0307");
}

TEST(Text, CharacterProperties) {
  const struct {
    char32_t ch;
    bool alphabetic, numeric, white, upper;
  } cases[] = {
      {U'a', true, false, false, false},  {U'Ä', true, false, false, true},
      {U'7', false, true, false, false},  {U'½', false, true, false, false},
      {U'Ⅻ', true, true, false, true},    {U'\u00A0', false, false, true, false},
      {U',', false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto name = static_cast<unsigned>(c.ch);
    EXPECT_EQ(is_alphabetic(c.ch), c.alphabetic) << name;
    EXPECT_EQ(is_numeric(c.ch), c.numeric) << name;
    EXPECT_EQ(is_alphanumeric(c.ch), c.alphabetic || c.numeric) << name;
    EXPECT_EQ(is_white_space(c.ch), c.white) << name;
    EXPECT_EQ(is_uppercase(c.ch), c.upper) << name;
  }
}

TEST(Text, DecodingNeverStallsOnInvalidInput) {
  const std::string input = "a\xC3\x28\xF0\x9F\x98\x80\xED\xA0\x80z\xE2";
  std::string rebuilt;
  std::size_t steps = 0;
  for (std::size_t pos = 0; pos < input.size(); ++steps) {
    const auto decoded = decode_at(input, pos);
    ASSERT_GE(decoded.length, 1u);
    append_utf8(rebuilt, decoded.ch);
    pos += decoded.length;
  }
  EXPECT_EQ(rebuilt, "a\uFFFD(\U0001F600\uFFFD\uFFFD\uFFFDz\uFFFD");
  EXPECT_FALSE(is_valid_utf8(input));
  EXPECT_TRUE(is_valid_utf8(rebuilt));
  EXPECT_EQ(char_count("añ😀"), 3u);
}

// Every placement of a sequence within and across the 32-byte runs that are checked at once.
TEST(Text, ValidityDoesNotDependOnWhereASequenceFallsInTheText) {
  struct Case {
    const char* name;
    std::string_view sequence;
    bool valid;
  };
  const Case cases[] = {
      {"two-byte character", "\xC3\xA9", true},
      {"four-byte character", "\xF0\x9F\x98\x80", true},
      {"stray continuation byte", "\x80", false},
      {"byte that starts nothing", "\xFF", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"three-byte character cut short", "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string text(40, 'a');
      text.insert(at, c.sequence);
      EXPECT_EQ(is_valid_utf8(text), c.valid) << c.name << " at " << at;
      // As the text's last bytes, where no whole run is left.
      EXPECT_EQ(is_valid_utf8(text.substr(0, at + c.sequence.size())), c.valid)
          << c.name << " ending a text at " << at;
    }
  }
}

// A long read-only text of NUL bytes followed by one writable page, built from a single 1 MiB
// block of shared memory mapped over and over, so that it costs a few MiB of memory whatever its
// length.
class RepeatedMapping {
 public:
  static constexpr std::size_t block = std::size_t{1} << 20;
  static constexpr std::size_t page = 4096;

  explicit RepeatedMapping(std::size_t zero_bytes) : blocks_(zero_bytes / block) {
    size_ = blocks_ * block + page;
    void* reserved =
        ::mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return;
    base_ = static_cast<char*>(reserved);
    const int fd = ::memfd_create("kestrova-zero-block", MFD_CLOEXEC);
    bool mapped = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(block)) == 0;
    for (std::size_t i = 0; mapped && i < blocks_; ++i) {
      mapped = ::mmap(base_ + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
                      fd, 0) != MAP_FAILED;
    }
    if (fd >= 0) ::close(fd);
    mapped = mapped && ::mmap(tail(), page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    if (!mapped) {
      ::munmap(base_, size_);
      base_ = nullptr;
    }
  }
  RepeatedMapping(const RepeatedMapping&) = delete;
  RepeatedMapping& operator=(const RepeatedMapping&) = delete;
  ~RepeatedMapping() {
    if (base_ != nullptr) ::munmap(base_, size_);
  }

  [[nodiscard]] bool ok() const { return base_ != nullptr; }
  // The writable page after the zero bytes.
  [[nodiscard]] char* tail() const { return base_ + blocks_ * block; }
  [[nodiscard]] std::string_view text(std::size_t tail_bytes) const {
    return {base_, blocks_ * block + tail_bytes};
  }

 private:
  std::size_t blocks_;
  std::size_t size_ = 0;
  char* base_ = nullptr;
};

// 2 GiB and 16 bytes, with a bad byte and a two-byte character past the first 2 GiB.
TEST(Text, LengthsBeyondTwoGibibytesAreRead) {
  constexpr std::size_t two_gib = std::size_t{1} << 31;
  const RepeatedMapping mapping(two_gib);
  if (!mapping.ok()) GTEST_SKIP() << "cannot map 2 GiB of address space";
  const std::string_view text = mapping.text(16);
  ASSERT_EQ(text.size(), two_gib + 16);
  EXPECT_TRUE(is_valid_utf8(text));  // NUL characters only so far

  const std::size_t bad = two_gib + 8;
  mapping.tail()[8] = '\xFF';
  std::memcpy(mapping.tail() + 10, "\xC3\xA9", 2);
  EXPECT_FALSE(is_valid_utf8(text));
  const Decoded at_bad = decode_at(text, bad);
  EXPECT_EQ(at_bad.ch, replacement_character);
  EXPECT_EQ(at_bad.length, 1u);
  const Decoded at_character = decode_at(text, bad + 2);
  EXPECT_EQ(at_character.ch, U'\u00E9');
  EXPECT_EQ(at_character.length, 2u);
}

}  // namespace
}  // namespace kestrova::text
