#include "store/snippets.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "store/data_files.hpp"
#include "store/identity.hpp"

namespace kestrova::store {

namespace {

constexpr DataFile<std::vector<Snippet>> snippets_file{{"snippets.json", "snippets"},
                                                       &Store::snippets_lock};

}  // namespace

Result<std::filesystem::path> snippets_path(const Store& app) {
  return data_file_path(app, snippets_file.name);
}

Result<std::vector<Snippet>> load_snippets(const Store& app) {
  return load_data_file(app, snippets_file);
}

Status save_snippets(const Store& app, const std::vector<Snippet>& list) {
  return save_data_file(app, snippets_file, list);
}

Status edit_snippets(const Store& app, const std::function<Status(std::vector<Snippet>&)>& change) {
  return edit_data_file(app, snippets_file, change);
}

Status save_snippet(const Store& app, std::string_view trigger, std::string_view expansion) {
  const std::string_view trimmed_trigger = text::trim(trigger);
  const std::string_view trimmed_expansion = text::trim(expansion);
  if (trimmed_trigger.empty()) return fail("Snippet trigger is empty.");
  if (trimmed_expansion.empty()) return fail("Snippet expansion is empty.");
  const std::string key = snippet_key(trimmed_trigger);
  return edit_snippets(app, [&](std::vector<Snippet>& list) -> Status {
    Snippet snippet{std::string(trimmed_trigger), std::string(trimmed_expansion)};
    const auto found = std::ranges::find_if(
        list, [&](const Snippet& item) { return snippet_key(item.trigger) == key; });
    if (found != list.end()) {
      *found = std::move(snippet);
    } else {
      list.push_back(std::move(snippet));
    }
    return {};
  });
}

Status delete_snippet(const Store& app, std::string_view trigger) {
  const std::string_view trimmed = text::trim(trigger);
  if (trimmed.empty()) return fail("Snippet trigger is empty.");
  const std::string key = snippet_key(trimmed);
  return edit_snippets(app, [&](std::vector<Snippet>& list) -> Status {
    std::erase_if(list, [&](const Snippet& item) { return snippet_key(item.trigger) == key; });
    return {};
  });
}

}  // namespace kestrova::store
