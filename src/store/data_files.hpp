#pragma once
// The rules shared by the user's data files ("templates.json", "snippets.json",
// "vocabulary.json"): where they live, how they are read and written, and how an edit is kept
// whole when two callers change the same file at once.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/store.hpp"

namespace kestrova::store {

// The name of a data file and the word its sentences use ("Could not read templates: {}").
struct DataFileName {
  std::string_view file_name;
  std::string_view noun;
};

// One data file holding a T.
template <class T>
struct DataFile {
  DataFileName name;
  // The lock in Store that serialises every read-change-write of this file.
  std::mutex& (Store::*lock)() const;
  // Applied to what is read and to the copy that is written; none for files kept as they are.
  T (*normalise)(T) = nullptr;
};

// The file's path in the application data folder.
[[nodiscard]] Result<std::filesystem::path> data_file_path(const Store& store,
                                                           const DataFileName& file);
// The file's text after the folder checks; none when the file does not exist. Errors are whole
// sentences, and a file that is not UTF-8 is a read error.
[[nodiscard]] Result<std::optional<std::string>> read_data_file_text(const Store& store,
                                                                     const DataFileName& file);
// "Could not read {noun}: {detail}".
[[nodiscard]] std::string data_file_read_failure(const DataFileName& file, std::string_view detail);
// After the folder checks: checks the encoding and that the file stays within what the reader
// takes ("Could not save {noun}: the file would be larger than 256 MiB"), then replaces the file
// in one atomic step; a refused text writes nothing.
[[nodiscard]] Status write_data_file_text(const Store& store, const DataFileName& file,
                                          std::string_view encoded);

// Reads the file without taking its lock: writes replace the file atomically, so a reader always
// sees one whole version. A missing file reads as an empty T.
template <class T>
[[nodiscard]] Result<T> load_data_file(const Store& store, const DataFile<T>& file) {
  KESTROVA_TRY(text, read_data_file_text(store, file.name));
  if (!text) return T{};
  Result<T> value = json::read<T>(*text);
  if (!value) return fail(data_file_read_failure(file.name, value.error()));
  if (file.normalise) return file.normalise(std::move(*value));
  return value;
}

// Writes the value; the caller holds the file's lock.
template <class T>
[[nodiscard]] Status write_data_file(const Store& store, const DataFile<T>& file, T value) {
  if (file.normalise) value = file.normalise(std::move(value));
  return write_data_file_text(store, file.name, json::to_pretty(value));
}

// Writes the value under the file's lock.
template <class T>
[[nodiscard]] Status save_data_file(const Store& store, const DataFile<T>& file, T value) {
  std::scoped_lock lock((store.*file.lock)());
  return write_data_file(store, file, std::move(value));
}

// One read-change-write under the file's lock, so overlapping edits never lose each other's
// change. `change` gets the current content and answers Status; on any failure the file is left as
// it was (a file that cannot be read is never replaced).
template <class T, class Change>
[[nodiscard]] Status edit_data_file(const Store& store, const DataFile<T>& file, Change&& change) {
  std::scoped_lock lock((store.*file.lock)());
  KESTROVA_TRY(value, load_data_file(store, file));
  KESTROVA_TRY_STATUS(std::forward<Change>(change)(value));
  return write_data_file(store, file, std::move(value));
}

}  // namespace kestrova::store
