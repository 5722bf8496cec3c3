#pragma once
// "templates.json": the user's named document skeletons, their edit commands and the active
// template setting.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "store/store.hpp"
#include "store/types.hpp"

namespace kestrova::store {

[[nodiscard]] Result<std::filesystem::path> templates_path(const Store& app);
// The list in file order; a missing file is the empty list.
[[nodiscard]] Result<std::vector<Template>> load_templates(const Store& app);
// Replaces the whole file with the list.
[[nodiscard]] Status save_templates(const Store& app, const std::vector<Template>& list);
// One read-change-write of the file, serialised with every other edit of it; nothing is written
// when the read or `change` fails. `change` must not save this file itself: the lock is held.
[[nodiscard]] Status edit_templates(const Store& app,
                                    const std::function<Status(std::vector<Template>&)>& change);

// Page commands.
[[nodiscard]] Status save_template(const Store& app, std::string_view name, std::string_view body);
[[nodiscard]] Status delete_template(const Store& app, std::string_view name);
[[nodiscard]] Status copy_template(const Store& app, std::string_view name);
[[nodiscard]] Result<std::string> get_active_template(const Store& app);
[[nodiscard]] Status set_active_template(const Store& app, std::string_view name);

// The active template's name, trimmed; none when unset or blank. The error is the store's text.
[[nodiscard]] Result<std::optional<std::string>> active_template_name(const Store& app);
// The body handed to the chat model in the professional mode; none otherwise or when the named
// template is absent. Writes one line to the diagnostic log on each road that decides.
[[nodiscard]] Result<std::optional<std::string>> active_template_body(const Store& app);

}  // namespace kestrova::store
