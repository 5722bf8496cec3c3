#include "store/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/hotkey.hpp"
#include "store/settings_store.hpp"

namespace kestrova::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view cleanup_mode_account = "cleanup_mode";
constexpr std::string_view result_display_account = "show_latest_result";
constexpr std::string_view provider_account = "active_provider";
constexpr std::string_view dictation_shortcut_account = "dictation_shortcut";

constexpr std::uintmax_t log_size_limit = 524'288;
constexpr std::size_t log_line_limit = 2'000;

std::int64_t whole_seconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// Appends in one write call, so lines from other processes do not interleave with it. Only to a
// regular file: opening is non-blocking, so a FIFO put in the log's place never holds the caller
// (and the log lock) waiting for a reader, and a symbolic link put there is not opened, so the
// line never lands in (or creates) the file it points at.
void append_line(const fs::path& path, std::string_view line) {
  constexpr int flags =
      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  const files::FileDescriptor fd(::open(path.c_str(), flags, 0666));
  if (!fd) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  while (!line.empty()) {
    const ssize_t written = ::write(fd.get(), line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

Provider Provider::from_id(std::string_view id) {
  return text::ascii_lower(text::trim(id)) == "groq" ? Groq : OpenAI;
}

Status set_cleanup_mode(const Store& store, std::string_view mode) {
  const std::string canonical = text::ascii_lower(text::trim(mode));
  if (canonical != "exact" && canonical != "polished" && canonical != "professional") {
    return fail("Cleanup mode must be exact, polished, or professional.");
  }
  return or_sentence(save_key(store, cleanup_mode_account, canonical),
                     "Could not save the cleanup mode.");
}

std::string active_cleanup_mode(const Store& store) {
  auto stored = load_key(store, cleanup_mode_account);
  if (!stored || !*stored) return "exact";
  const std::string_view value = text::trim(**stored);
  if (text::equals_ignore_ascii_case(value, "polished")) return "polished";
  if (text::equals_ignore_ascii_case(value, "professional")) return "professional";
  return "exact";
}

Status set_result_display(const Store& store, bool show) {
  return or_sentence(save_key(store, result_display_account, show ? "on" : "off"),
                     "Could not save the result display setting.");
}

bool latest_result_display_on(const Store& store) {
  auto stored = load_key(store, result_display_account);
  if (!stored || !*stored) return true;
  return !text::equals_ignore_ascii_case(text::trim(**stored), "off");
}

Provider active_provider(const Store& store) {
  auto stored = load_key(store, provider_account);
  if (!stored || !*stored) return Provider::Groq;
  return Provider::from_id(**stored);
}

Status set_dictation_shortcut(const Store& store, std::string_view spec) {
  KESTROVA_TRY(chord, platform::parse_chord(spec));
  return or_sentence(save_key(store, dictation_shortcut_account, platform::chord_spec(chord)),
                     "Could not save the dictation shortcut.");
}

std::string stored_dictation_shortcut(const Store& store) {
  auto stored = load_key(store, dictation_shortcut_account);
  if (stored && *stored) {
    if (auto chord = platform::parse_chord(text::trim(**stored)))
      return platform::chord_spec(*chord);
  }
  return std::string(platform::default_chord_spec);
}

void debug_log(const Store& store, std::string_view message) {
  debug_log(store, message, std::chrono::system_clock::now());
}

void debug_log(const Store& store, std::string_view message,
               std::chrono::system_clock::time_point now) {
  try {
    const auto& folder = store.data_folder();
    if (!folder) return;
    (void)files::create_folders(*folder, data_folder_mode);
    std::string line = fmt::format("[{}] {}\n", whole_seconds_since_epoch(now), message);
    const fs::path path = *folder / std::string(log_file_name);
    std::lock_guard lock(store.log_lock());
    append_line(path, line);
    trim_log(path);
  } catch (...) {
    // The log must never fail its caller (an allocation failure included).
  }
}

void trim_log(const fs::path& log_file) {
  try {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(log_file, error);
    if (error || size <= log_size_limit) return;
    // A link in the log's place is not read: its target's lines would be copied into the log.
    auto content = files::read_file(log_file, files::Links::refuse);
    if (!content || !text::is_valid_utf8(*content)) return;
    const std::vector<std::string_view> lines = text::split_lines(*content);
    if (lines.size() <= log_line_limit) return;

    std::string kept;
    for (std::size_t i = lines.size() - log_line_limit; i < lines.size(); ++i) {
      kept.append(lines[i]);
      kept.push_back('\n');
    }
    // debug_log trims under the log lock, so a temporary file beside the log is left from a crash.
    files::remove_stale_temporaries(log_file);
    (void)files::write_file_atomic(log_file, kept);
  } catch (...) {
    // As above: trimming is best effort.
  }
}

}  // namespace kestrova::store
