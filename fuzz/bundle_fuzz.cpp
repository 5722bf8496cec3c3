// Arbitrary bytes into the settings bundle reader and the import's merge rules: no crash, no
// sanitizer report; a bundle that reads must write out and read back as the same bundle, and
// merging it twice must change nothing the second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "backup/merge.hpp"
#include "backup/settings_bundle.hpp"

namespace {

namespace backup = kestrova::backup;
namespace store = kestrova::store;

template <class Entry>
std::uint32_t merge_into(std::vector<Entry>& list, const std::vector<Entry>& incoming,
                         std::string Entry::*key, std::string Entry::*value,
                         backup::MatchKey match) {
  backup::NamedMerge merge(list, key, value, match);
  std::uint32_t count = 0;
  for (const Entry& entry : incoming) count += merge.take(entry.*key, entry.*value);
  return count;
}

// The second merge of the same entries counts the same and leaves the list as the first left it.
template <class Entry>
void check_merge(const std::vector<Entry>& incoming, std::string Entry::*key,
                 std::string Entry::*value, backup::MatchKey match) {
  std::vector<Entry> list;
  const std::uint32_t first = merge_into(list, incoming, key, value, match);
  if (first > incoming.size() || list.size() > first) std::abort();
  const std::vector<Entry> once = list;
  if (merge_into(list, incoming, key, value, match) != first || list != once) std::abort();
}

void check_words(const std::vector<std::string>& incoming) {
  std::vector<std::string> words;
  backup::WordMerge merge(words);
  std::uint32_t count = 0;
  for (const std::string& word : incoming) count += merge.take(word);
  if (count > incoming.size() || words.size() > count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kestrova::Result<backup::SettingsBundle> bundle = backup::read_settings_bundle(text);
  if (!bundle) return 0;

  const kestrova::Result<backup::SettingsBundle> again =
      backup::read_settings_bundle(backup::write_settings_bundle(*bundle));
  if (!again || !(*again == *bundle)) std::abort();

  check_merge(bundle->templates, &store::Template::name, &store::Template::body,
              backup::MatchKey::as_stored);
  check_merge(bundle->snippets, &store::Snippet::trigger, &store::Snippet::expansion,
              backup::MatchKey::trimmed);
  check_merge(bundle->vocabulary.corrections, &store::Correction::from, &store::Correction::to,
              backup::MatchKey::as_stored);
  check_words(bundle->vocabulary.words);
  return 0;
}
