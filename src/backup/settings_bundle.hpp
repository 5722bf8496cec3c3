#pragma once
// The settings bundle: one JSON document that carries the user's templates, snippets, vocabulary
// and four preferences from one computer to another (never the API keys or the result display),
// with its five page commands.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/services.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/desktop.hpp"
#include "store/types.hpp"

namespace kestrova::backup {

// The bundle format, in its written key order.
struct SettingsBundle {
  std::uint32_t kestrova_settings_version = 1;
  std::vector<store::Template> templates;
  std::vector<store::Snippet> snippets;
  store::Vocabulary vocabulary;
  std::optional<std::string> cleanup_mode;
  std::optional<std::string> provider;
  std::optional<std::string> groq_engine;
  std::optional<std::string> active_template;
  friend bool operator==(const SettingsBundle&, const SettingsBundle&) = default;
};

// Reads bundle text by the bundle's own rules (an object, or an array of the values in key order
// whose later elements may be left off). The error is the reader's text, never shown to the user;
// a version other than 1 is read, not refused.
[[nodiscard]] Result<SettingsBundle> read_settings_bundle(std::string_view text);
// The bundle's pretty text (two-space indent, no final newline).
std::string write_settings_bundle(const SettingsBundle& bundle);

// The current bundle of this installation as text.
[[nodiscard]] Result<std::string> settings_bundle_json(const Services& services);

// "Kestrova-Settings-2026-12-14.json" for that UTC day; "Kestrova-Settings-export.json" for a
// clock before 1970.
std::string export_file_name(std::chrono::system_clock::time_point now);

// Page commands (main thread).
// Writes the bundle to the dated file in the Downloads folder; answers the file's full path.
[[nodiscard]] Result<std::string> export_settings(const Services& services,
                                                  platform::Desktop& desktop);
// The same with the clock reading that names the file, for tests.
[[nodiscard]] Result<std::string> export_settings(const Services& services,
                                                  platform::Desktop& desktop,
                                                  std::chrono::system_clock::time_point now);
[[nodiscard]] Result<std::string> copy_settings(const Services& services);
[[nodiscard]] Result<std::string> paste_settings(const Services& services);
// Merges the bundle text into the data files and settings; answers the summary sentence.
[[nodiscard]] Result<std::string> import_settings(const Services& services,
                                                  std::string_view content);
// Reveals the newest exported bundle in the Downloads folder.
[[nodiscard]] Status show_settings_file(platform::Desktop& desktop);

}  // namespace kestrova::backup

namespace kestrova::json {

// The written layout. Bundles are read with read_settings_bundle, whose rules differ (null
// refused for the three lists, a shortened array form).
template <>
struct Record<backup::SettingsBundle> {
  static constexpr std::string_view name = "SettingsBundle";
  static constexpr auto fields = std::make_tuple(
      field("kestrova_settings_version", &backup::SettingsBundle::kestrova_settings_version),
      field("templates", &backup::SettingsBundle::templates),
      field("snippets", &backup::SettingsBundle::snippets),
      field("vocabulary", &backup::SettingsBundle::vocabulary),
      field("cleanup_mode", &backup::SettingsBundle::cleanup_mode),
      field("provider", &backup::SettingsBundle::provider),
      field("groq_engine", &backup::SettingsBundle::groq_engine),
      field("active_template", &backup::SettingsBundle::active_template));
};

}  // namespace kestrova::json
