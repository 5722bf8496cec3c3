#include "store/templates.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "store/data_files.hpp"
#include "store/identity.hpp"
#include "store/settings.hpp"
#include "store/settings_store.hpp"

namespace kestrova::store {

namespace {

constexpr DataFile<std::vector<Template>> templates_file{{"templates.json", "templates"},
                                                         &Store::templates_lock};
constexpr std::string_view active_template_account = "active_template";

// The first template whose name has this full lowercase form.
template <class List>
auto find_by_name(List& list, const std::string& lowered_name) {
  return std::ranges::find_if(
      list, [&](const Template& item) { return text::full_lower(item.name) == lowered_name; });
}

}  // namespace

Result<std::filesystem::path> templates_path(const Store& app) {
  return data_file_path(app, templates_file.name);
}

Result<std::vector<Template>> load_templates(const Store& app) {
  return load_data_file(app, templates_file);
}

Status save_templates(const Store& app, const std::vector<Template>& list) {
  return save_data_file(app, templates_file, list);
}

Status edit_templates(const Store& app,
                      const std::function<Status(std::vector<Template>&)>& change) {
  return edit_data_file(app, templates_file, change);
}

Status save_template(const Store& app, std::string_view name, std::string_view body) {
  const std::string_view trimmed_name = text::trim(name);
  const std::string_view trimmed_body = text::trim(body);
  if (trimmed_name.empty()) return fail("Template name is empty.");
  if (trimmed_body.empty()) return fail("Template body is empty.");
  const std::string key = text::full_lower(trimmed_name);
  return edit_templates(app, [&](std::vector<Template>& list) -> Status {
    // Replacing the name too lets a save change the stored spelling of the name.
    if (auto found = find_by_name(list, key); found != list.end()) {
      *found = Template{std::string(trimmed_name), std::string(trimmed_body)};
    } else {
      list.push_back(Template{std::string(trimmed_name), std::string(trimmed_body)});
    }
    return {};
  });
}

Status delete_template(const Store& app, std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail("Template name is empty.");
  const std::string key = text::full_lower(trimmed);
  KESTROVA_TRY_STATUS(edit_templates(app, [&](std::vector<Template>& list) -> Status {
    std::erase_if(list, [&](const Template& item) { return text::full_lower(item.name) == key; });
    return {};
  }));
  // A store error while reading the active name leaves the choice alone; the delete stands.
  auto active = active_template_name(app);
  if (active && *active && text::full_lower(**active) == key) {
    KESTROVA_TRY_STATUS(or_sentence(clear_key(app, active_template_account),
                                    "Could not clear the active template."));
  }
  return {};
}

Status copy_template(const Store& app, std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail("Template name is empty.");
  KESTROVA_TRY(list, load_templates(app));
  const auto found = find_by_name(list, text::full_lower(trimmed));
  if (found == list.end()) return fail("That template could not be found.");
  platform::Clipboard& clipboard = app.clipboard();
  KESTROVA_TRY_STATUS(with_context(clipboard.open(), "Could not open the clipboard: {}"));
  return with_context(clipboard.write_text(found->body), "Could not copy the template: {}");
}

Result<std::string> get_active_template(const Store& app) {
  KESTROVA_TRY(active, active_template_name(app));
  return active.value_or(std::string());
}

Status set_active_template(const Store& app, std::string_view name) {
  return or_sentence(save_key(app, active_template_account, text::trim(name)),
                     "Could not save the active template choice.");
}

Result<std::optional<std::string>> active_template_name(const Store& app) {
  KESTROVA_TRY(stored, load_key(app, active_template_account));
  if (!stored) return std::optional<std::string>();
  const std::string_view trimmed = text::trim(*stored);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<std::string>> active_template_body(const Store& app) {
  const std::string mode = active_cleanup_mode(app);
  if (mode != "professional") {
    auto active = active_template_name(app);
    if (active && *active)
      debug_log(app, fmt::format("template skipped: cleanup mode is \"{}\"", mode));
    return std::optional<std::string>();
  }
  KESTROVA_TRY(active, active_template_name(app));
  if (!active) {
    debug_log(app, "template skipped: no active template selected");
    return std::optional<std::string>();
  }
  KESTROVA_TRY(list, load_templates(app));
  const auto found = find_by_name(list, text::full_lower(*active));
  if (found == list.end()) {
    debug_log(app, fmt::format("template skipped: \"{}\" not found among {} installed", *active,
                               list.size()));
    return std::optional<std::string>();
  }
  debug_log(app, fmt::format("template active: \"{}\" ({} chars)", *active, found->body.size()));
  return std::optional<std::string>(found->body);
}

}  // namespace kestrova::store
