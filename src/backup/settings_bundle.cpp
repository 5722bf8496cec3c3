#include "backup/settings_bundle.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "backup/merge.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "providers/models.hpp"
#include "store/settings.hpp"
#include "store/settings_store.hpp"
#include "store/user_data.hpp"

namespace kestrova::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view export_prefix = "Kestrova-Settings";

constexpr std::string_view not_a_bundle = "This is not an Kestrova settings file.";
constexpr std::string_view newer_bundle =
    "This settings file was made by a newer Kestrova. Update this app, then import again.";
constexpr std::string_view settings_copied =
    "Settings copied. Paste them into an email or message to yourself, then press \"Paste "
    "settings\" on the other computer.";
constexpr std::string_view nothing_to_paste =
    "There is nothing copied to paste. Copy your settings on the other computer first.";
constexpr std::string_view not_settings_text =
    "What you copied does not look like Kestrova settings. Copy them again on the other computer.";
constexpr std::string_view nothing_exported =
    "Export your settings first, then this will show you the file.";

// The keychain accounts that an import may write; the API keys and the result display are never
// among them.
constexpr std::string_view cleanup_mode_account = "cleanup_mode";
constexpr std::string_view provider_account = "active_provider";
constexpr std::string_view groq_mode_account = "groq_stt_mode";
constexpr std::string_view active_template_account = "active_template";

// The bundle's keys in the order of its array form.
constexpr std::array<std::string_view, 8> bundle_keys = {"kestrova_settings_version",
                                                         "templates",
                                                         "snippets",
                                                         "vocabulary",
                                                         "cleanup_mode",
                                                         "provider",
                                                         "groq_engine",
                                                         "active_template"};

// One bundle value per key, null where the text gave none.
using BundleValues = std::array<const json::Value*, bundle_keys.size()>;

Result<BundleValues> bundle_values(const json::Value& document) {
  BundleValues values{};
  if (const json::Array* array = document.as_array()) {
    if (array->empty() || array->size() > values.size())
      return fail("a bundle array holds 1 to 8 values, not {}", array->size());
    for (std::size_t i = 0; i < array->size(); ++i) values[i] = &(*array)[i];
    return values;
  }
  const json::Object* object = document.as_object();
  if (object == nullptr) return fail("a bundle is an object or an array");
  for (const json::Member& member : *object) {
    for (std::size_t i = 0; i < bundle_keys.size(); ++i) {
      if (member.key != bundle_keys[i]) continue;
      if (values[i] != nullptr) return fail("duplicate field `{}`", member.key);
      values[i] = &member.value;
    }
  }
  if (values[0] == nullptr) return fail("missing field `kestrova_settings_version`");
  return values;
}

Result<std::uint32_t> read_version(const json::Value& value) {
  const auto* number = std::get_if<std::int64_t>(&value.storage());
  if (number == nullptr || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max())
    return fail("the version is not an unsigned 32-bit integer");
  return static_cast<std::uint32_t>(*number);
}

// A list or record value, read by the record rules of the data files; null is refused.
template <class T>
Status read_section(const json::Value* value, T& out) {
  if (value == nullptr) return {};
  KESTROVA_TRY(read, json::read<T>(json::to_compact(*value)));
  out = std::move(read);
  return {};
}

// One of the four texts: absent and null both mean none.
Status read_text(const json::Value* value, std::optional<std::string>& out) {
  if (value == nullptr || value->is_null()) return {};
  const std::string* text = value->as_string();
  if (text == nullptr) return fail("a preference is text or null");
  out = *text;
  return {};
}

// The trimmed value with A to Z lowered, when it is one of the allowed words.
std::optional<std::string> allowed_word(const std::optional<std::string>& value,
                                        std::initializer_list<std::string_view> allowed) {
  if (!value) return std::nullopt;
  std::string word = text::ascii_lower(text::trim(*value));
  for (std::string_view candidate : allowed)
    if (word == candidate) return word;
  return std::nullopt;
}

struct ImportCounts {
  std::uint32_t templates = 0;
  std::uint32_t snippets = 0;
  std::uint32_t words = 0;
  std::uint32_t corrections = 0;
};

Status import_templates(const store::Store& store, const std::vector<store::Template>& incoming,
                        std::uint32_t& count) {
  return store::edit_templates(store, [&](std::vector<store::Template>& list) {
    NamedMerge merge(list, &store::Template::name, &store::Template::body, MatchKey::as_stored);
    for (const store::Template& item : incoming) count += merge.take(item.name, item.body);
    return Status{};
  });
}

Status import_snippets(const store::Store& store, const std::vector<store::Snippet>& incoming,
                       std::uint32_t& count) {
  return store::edit_snippets(store, [&](std::vector<store::Snippet>& list) {
    NamedMerge merge(list, &store::Snippet::trigger, &store::Snippet::expansion, MatchKey::trimmed);
    for (const store::Snippet& item : incoming) count += merge.take(item.trigger, item.expansion);
    return Status{};
  });
}

Status import_vocabulary(const store::Store& store, const store::Vocabulary& incoming,
                         ImportCounts& counts) {
  return store::edit_vocabulary(store, [&](store::Vocabulary& vocabulary) {
    WordMerge words(vocabulary.words);
    for (const std::string& word : incoming.words) counts.words += words.take(word);
    NamedMerge corrections(vocabulary.corrections, &store::Correction::from, &store::Correction::to,
                           MatchKey::as_stored);
    for (const store::Correction& item : incoming.corrections)
      counts.corrections += corrections.take(item.from, item.to);
    return Status{};
  });
}

// The three preference words, then the active template once it is known to exist. A failed
// keychain write is not reported: the data files are already saved.
Status import_preferences(const store::Store& store, const SettingsBundle& bundle) {
  if (auto mode = allowed_word(bundle.cleanup_mode, {"exact", "polished", "professional"}))
    (void)store::save_key(store, cleanup_mode_account, *mode);
  if (auto provider = allowed_word(bundle.provider, {"openai", "groq"}))
    (void)store::save_key(store, provider_account, *provider);
  if (auto engine = allowed_word(bundle.groq_engine, {"accurate", "fastest"}))
    (void)store::save_key(store, groq_mode_account, *engine);

  if (!bundle.active_template) return {};
  const std::string_view name = text::trim(*bundle.active_template);
  if (name.empty()) return {};
  KESTROVA_TRY(templates, store::load_templates(store));
  for (const store::Template& item : templates) {
    if (store::same_text_case_insensitive(item.name, name)) {
      (void)store::save_key(store, active_template_account, name);
      break;
    }
  }
  return {};
}

// Days since 1970-01-01 as a proleptic Gregorian date (the civil-from-days method), wide enough
// for any 64-bit millisecond count.
std::string civil_date(std::uint64_t days) {
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t day_of_era = z - era * 146097;
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::uint64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::uint64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

bool is_export_name(std::string_view name) {
  return name.starts_with(export_prefix) && name.ends_with(".json");
}

// The entry's modification time; the epoch when it cannot be read.
fs::file_time_type modified_time(const fs::directory_entry& entry) {
  std::error_code error;
  const fs::file_time_type time = entry.last_write_time(error);
  if (error) return fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
  return time;
}

// The export candidate with the strictly latest time; the first listed wins a tie.
std::optional<fs::path> newest_export(const fs::path& folder) {
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  std::error_code error;
  // Listed with error codes throughout: a folder that cannot be read further ends the search.
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    if (!is_export_name(entry.path().filename().native())) continue;
    const fs::file_time_type time = modified_time(entry);
    if (!newest || time > newest_time) {
      newest = entry.path();
      newest_time = time;
    }
  }
  return newest;
}

}  // namespace

Result<SettingsBundle> read_settings_bundle(std::string_view text) {
  KESTROVA_TRY(document, json::parse(text));
  KESTROVA_TRY(values, bundle_values(document));
  SettingsBundle bundle;
  KESTROVA_TRY(version, read_version(*values[0]));
  bundle.kestrova_settings_version = version;
  KESTROVA_TRY_STATUS(read_section(values[1], bundle.templates));
  KESTROVA_TRY_STATUS(read_section(values[2], bundle.snippets));
  KESTROVA_TRY_STATUS(read_section(values[3], bundle.vocabulary));
  KESTROVA_TRY_STATUS(read_text(values[4], bundle.cleanup_mode));
  KESTROVA_TRY_STATUS(read_text(values[5], bundle.provider));
  KESTROVA_TRY_STATUS(read_text(values[6], bundle.groq_engine));
  KESTROVA_TRY_STATUS(read_text(values[7], bundle.active_template));
  return bundle;
}

std::string write_settings_bundle(const SettingsBundle& bundle) {
  return json::to_pretty(bundle);
}

Result<std::string> settings_bundle_json(const Services& services) {
  const store::Store& store = services.store;
  SettingsBundle bundle;
  KESTROVA_TRY(templates, store::load_templates(store));
  KESTROVA_TRY(snippets, store::load_snippets(store));
  KESTROVA_TRY(vocabulary, store::load_vocabulary(store));
  bundle.templates = std::move(templates);
  bundle.snippets = std::move(snippets);
  bundle.vocabulary = std::move(vocabulary);
  if (auto mode = store::load_key(store, cleanup_mode_account); mode && *mode)
    bundle.cleanup_mode = std::move(**mode);
  bundle.provider = std::string(store::active_provider(store).id());
  bundle.groq_engine = providers::active_groq_stt_model(store) == providers::groq_fast_speech_model
                           ? "fastest"
                           : "accurate";
  KESTROVA_TRY(active, store::active_template_name(store));
  bundle.active_template = std::move(active);

  std::string encoded = write_settings_bundle(bundle);
  // Text from the keychain is not checked on the way in; the bundle must be UTF-8 to be read back.
  if (!text::is_valid_utf8(encoded)) return fail(store::encode_failure("the settings"));
  return encoded;
}

std::string export_file_name(std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < milliseconds::zero()) return fmt::format("{}-export.json", export_prefix);
  const auto millis =
      static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(since_epoch).count());
  return fmt::format("{}-{}.json", export_prefix, civil_date(millis / 86'400'000u));
}

Result<std::string> export_settings(const Services& services, platform::Desktop& desktop) {
  return export_settings(services, desktop, std::chrono::system_clock::now());
}

Result<std::string> export_settings(const Services& services, platform::Desktop& desktop,
                                    std::chrono::system_clock::time_point now) {
  KESTROVA_TRY(bundle, settings_bundle_json(services));
  KESTROVA_TRY(folder, with_context(desktop.downloads_folder(),
                                    "Could not locate the Downloads folder: {}"));
  const fs::path file = folder / export_file_name(now);
  // An export the import could not read back is not written.
  KESTROVA_TRY_STATUS(
      with_context(files::fits_read_limit(bundle.size()), "Could not save the settings file: {}"));
  // The atomic write replaces an earlier export of the same day in one step. The templates and
  // snippets may hold clinical or legal text: the file is the user's alone.
  KESTROVA_TRY_STATUS(with_context(
      files::write_file_atomic(file, bundle, fs::perms::owner_read | fs::perms::owner_write),
      "Could not save the settings file: {}"));
  return file.string();
}

Result<std::string> copy_settings(const Services& services) {
  KESTROVA_TRY(bundle, settings_bundle_json(services));
  KESTROVA_TRY_STATUS(with_context(services.clipboard.open(), "Could not open the clipboard: {}"));
  KESTROVA_TRY_STATUS(
      with_context(services.clipboard.write_text(bundle), "Could not copy your settings: {}"));
  return std::string(settings_copied);
}

Result<std::string> paste_settings(const Services& services) {
  KESTROVA_TRY_STATUS(with_context(services.clipboard.open(), "Could not open the clipboard: {}"));
  Result<std::string> copied = services.clipboard.read_text();
  if (!copied) return fail(std::string(nothing_to_paste));
  const std::string_view rest = text::trim_start(*copied);
  if (rest.empty() || rest.front() != '{') return fail(std::string(not_settings_text));
  return import_settings(services, *copied);
}

Result<std::string> import_settings(const Services& services, std::string_view content) {
  Result<SettingsBundle> bundle = read_settings_bundle(content);
  if (!bundle) return fail(std::string(not_a_bundle));
  if (bundle->kestrova_settings_version != 1) return fail(std::string(newer_bundle));

  // Each file is saved before the next is read, and the preferences only after all three: a
  // failure part-way keeps what was already saved.
  const store::Store& store = services.store;
  ImportCounts counts;
  KESTROVA_TRY_STATUS(import_templates(store, bundle->templates, counts.templates));
  KESTROVA_TRY_STATUS(import_snippets(store, bundle->snippets, counts.snippets));
  KESTROVA_TRY_STATUS(import_vocabulary(store, bundle->vocabulary, counts));
  KESTROVA_TRY_STATUS(import_preferences(store, *bundle));
  return fmt::format("Imported {} templates, {} snippets, {} vocabulary words, {} corrections.",
                     counts.templates, counts.snippets, counts.words, counts.corrections);
}

Status show_settings_file(platform::Desktop& desktop) {
  KESTROVA_TRY(folder, with_context(desktop.downloads_folder(),
                                    "Could not locate the Downloads folder: {}"));
  const std::optional<fs::path> newest = newest_export(folder);
  if (!newest) return fail(std::string(nothing_exported));
  return with_context(desktop.reveal_in_folder(*newest), "Could not open the folder: {}");
}

}  // namespace kestrova::backup
