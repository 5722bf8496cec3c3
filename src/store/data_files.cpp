#include "store/data_files.hpp"

#include "common/files.hpp"
#include "common/text.hpp"

namespace kestrova::store {

namespace {

// The folder that holds the file, created with all missing parents.
Status prepare_folder(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return fail("Could not determine the app data directory.");
  return with_context(files::create_folders(folder, data_folder_mode),
                      "Could not create the app data directory: {}");
}

}  // namespace

Result<std::filesystem::path> data_file_path(const Store& store, const DataFileName& file) {
  KESTROVA_TRY(folder,
               with_context(store.app_data_dir(), "Could not locate the app data directory: {}"));
  return folder / file.file_name;
}

std::string data_file_read_failure(const DataFileName& file, std::string_view detail) {
  return fmt::format("Could not read {}: {}", file.noun, detail);
}

Result<std::optional<std::string>> read_data_file_text(const Store& store,
                                                       const DataFileName& file) {
  KESTROVA_TRY(path, data_file_path(store, file));
  KESTROVA_TRY_STATUS(prepare_folder(path));
  auto text = files::read_file_if_exists(path);
  if (!text) return fail(data_file_read_failure(file, text.error()));
  if (*text && !text::is_valid_utf8(**text)) {
    return fail(data_file_read_failure(file, "the file is not valid UTF-8"));
  }
  return text;
}

Status write_data_file_text(const Store& store, const DataFileName& file,
                            std::string_view encoded) {
  // The folder comes first, then the encoding and its size, then the write.
  KESTROVA_TRY(path, data_file_path(store, file));
  KESTROVA_TRY_STATUS(prepare_folder(path));
  // A text that is not UTF-8 would give a file that can never be read back.
  if (!text::is_valid_utf8(encoded)) return fail(encode_failure(file.noun));
  // Nor is a file larger than the reader takes: every later load, export and import would fail.
  if (auto fits = files::fits_read_limit(encoded.size()); !fits)
    return fail("Could not save {}: {}", file.noun, fits.error());
  // Every write of the file holds its lock, so no temporary file beside it is in use.
  files::remove_stale_temporaries(path);
  auto written = files::write_file_atomic(path, encoded);
  if (!written) return fail("Could not save {}: {}", file.noun, written.error());
  return {};
}

}  // namespace kestrova::store
