#pragma once
// "snippets.json": spoken triggers with the exact expansion pasted in place of the transcript.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "store/store.hpp"
#include "store/types.hpp"

namespace kestrova::store {

[[nodiscard]] Result<std::filesystem::path> snippets_path(const Store& app);
// The list in file order; a missing file is the empty list.
[[nodiscard]] Result<std::vector<Snippet>> load_snippets(const Store& app);
// Replaces the whole file with the list.
[[nodiscard]] Status save_snippets(const Store& app, const std::vector<Snippet>& list);
// One read-change-write of the file, serialised with every other edit of it (`change` must not
// save this file itself: the file's lock is held).
[[nodiscard]] Status edit_snippets(const Store& app,
                                   const std::function<Status(std::vector<Snippet>&)>& change);

// Page commands.
[[nodiscard]] Status save_snippet(const Store& app, std::string_view trigger,
                                  std::string_view expansion);
[[nodiscard]] Status delete_snippet(const Store& app, std::string_view trigger);

}  // namespace kestrova::store
