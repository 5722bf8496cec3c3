// Arbitrary bytes into the JSON reader, both as any document and as a list of records: no crash,
// no sanitizer report, and whatever reads must write out and read back as the same thing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace {

struct Entry {
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<std::string> tags;
  kestrova::json::Value extra;
  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace

template <>
struct kestrova::json::Record<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::make_tuple(field("name", &Entry::name), field("count", &Entry::count),
                      field("tags", &Entry::tags), field("extra", &Entry::extra));
};

namespace {

namespace json = kestrova::json;

// Every failure carries its position.
void check_message(const std::string& message) {
  if (message.find(" at line ") == std::string::npos) std::abort();
}

template <class T>
void check_round_trip(const T& value) {
  for (const std::string& text : {json::to_pretty(value), json::to_compact(value)}) {
    const kestrova::Result<T> again = json::read<T>(text);
    if (!again || !(*again == value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const kestrova::Result<json::Value> value = json::parse(text);
  if (value)
    check_round_trip(*value);
  else
    check_message(value.error());

  const kestrova::Result<std::vector<Entry>> entries = json::read<std::vector<Entry>>(text);
  if (entries)
    check_round_trip(*entries);
  else
    check_message(entries.error());
  return 0;
}
