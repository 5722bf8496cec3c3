#include "shell/updater.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "shell/updater_signature.hpp"

namespace kestrova::json {
template <>
struct Record<shell::UpdateManifest> {
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields = std::make_tuple(
      field("version", &shell::UpdateManifest::version),
      field("date", &shell::UpdateManifest::date), field("notes", &shell::UpdateManifest::notes),
      field("url", &shell::UpdateManifest::url),
      field("signature", &shell::UpdateManifest::signature));
};
}  // namespace kestrova::json

namespace kestrova::shell {
namespace fs = std::filesystem;
namespace {

std::string version_text(const product::SemanticVersion& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

Status check_manifest(const UpdateManifest& manifest) {
  product::SemanticVersion ignored;
  if (!product::parse_version(manifest.version, ignored)) {
    return fail("The update information names a version that is not valid: \"{}\".",
                manifest.version);
  }
  if (!manifest.url.starts_with("https://")) {
    return fail("The update information gives a package address that is not HTTPS: \"{}\".",
                manifest.url);
  }
  if (manifest.signature.empty()) return fail("The update information carries no signature.");
  return {};
}

// The trusted comment reads "version:0.5.0 file:kestrova-0.5.0-linux-x86_64.tar.gz".
Status check_signed_version(std::string_view comment, std::string_view version) {
  constexpr std::string_view key = "version:";
  while (!comment.empty()) {
    const std::size_t end = comment.find(' ');
    const std::string_view token = comment.substr(0, end);
    if (token.starts_with(key)) {
      const std::string_view signed_version = token.substr(key.size());
      if (signed_version == version) return {};
      return fail("The update package is signed as version {}, not {}; it was not installed.",
                  signed_version, version);
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return fail("The update package's signature names no version; it was not installed.");
}

fs::path normalised(const fs::path& root) {
  fs::path path = fs::absolute(root).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  return path;
}

// A fresh folder beside the installed tree, removed unless it was swapped in.
class StagingFolder {
 public:
  static Result<StagingFolder> beside(const fs::path& installed) {
    KESTROVA_TRY(path, folder_beside(installed, "update"));
    return StagingFolder(std::move(path));
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

fs::path program_in(const fs::path& tree) {
  return tree / "bin" / product::short_name;
}

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(fs::symlink_status(path, ignored));
}

bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(fs::symlink_status(path, ignored));
}

// What a tree's list of installed files names: the listed paths and the folders above them.
struct ListedEntries {
  std::set<fs::path> files;
  std::set<fs::path> folders;
};

void add_listed(ListedEntries& listed, std::string_view line) {
  const fs::path path = fs::path(line).lexically_normal();
  if (path.empty() || path.is_absolute() || *path.begin() == "..") return;
  listed.files.insert(path);
  for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    listed.folders.insert(folder);
  }
}

// Nothing is named when the list is missing, unreadable or a link (which could name another
// tree's files).
ListedEntries read_installed_list(const fs::path& tree) {
  ListedEntries listed;
  const fs::path list = tree / installed_files_list;
  if (!is_file(list)) return listed;
  const auto text = files::read_file(list);
  if (!text) return listed;
  std::string_view lines = *text;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    add_listed(listed, lines.substr(0, end));
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return listed;
}

std::optional<std::vector<fs::path>> names_in_order(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> names;
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    names.push_back(entry->path().filename());
  }
  if (error) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

// The first entry below `folder` (relative to the tree), by name at every depth, that the list
// does not name. Links count as entries of their own and are never followed; a folder that cannot
// be read counts as not named, since nothing in it can be vouched for.
std::optional<fs::path> first_unlisted(const fs::path& tree, const fs::path& folder,
                                       const ListedEntries& listed) {
  const auto names = names_in_order(tree / folder);
  if (!names) return folder.empty() ? fs::path(".") : folder;
  for (const fs::path& name : *names) {
    const fs::path entry = folder / name;
    if (!is_folder(tree / entry)) {
      if (!listed.files.contains(entry)) return entry;
      continue;
    }
    if (!listed.folders.contains(entry) && !listed.files.contains(entry)) return entry;
    if (auto inner = first_unlisted(tree, entry, listed)) return inner;
  }
  return std::nullopt;
}

// Swapping replaces the whole folder and removes the old one, so every entry in it must be on its
// list: an install into a shared prefix such as /usr or ~/.local is never swapped.
Status check_own_tree(const fs::path& installed) {
  const auto unlisted = first_unlisted(installed, {}, read_installed_list(installed));
  if (!unlisted) return {};
  return fail(
      "{} holds {} besides {}'s own files, so it cannot update itself there; install the new "
      "version from {}.",
      installed.string(), unlisted->string(), product::name, product::download_page);
}

// The new tree must be one that a later update can replace in its turn.
Status check_package_tree(const fs::path& staged) {
  if (!is_file(program_in(staged))) {
    return fail("The update package holds no bin/{}; it was not installed.", product::short_name);
  }
  if (!is_file(staged / installed_files_list)) {
    return fail("The update package holds no {}; it was not installed.", installed_files_list);
  }
  if (const auto unlisted = first_unlisted(staged, {}, read_installed_list(staged))) {
    return fail("The update package holds {}, which its {} does not name; it was not installed.",
                unlisted->string(), installed_files_list);
  }
  return {};
}

}  // namespace

PackageUpdater::PackageUpdater(providers::ProviderState& providers, UpdaterOptions options)
    : providers_(providers), options_(std::move(options)) {}

Result<std::optional<UpdateInfo>> PackageUpdater::check() {
  KESTROVA_TRY(manifest, fetch_manifest());
  product::SemanticVersion offered;
  product::parse_version(manifest.version, offered);
  if (offered <= options_.installed_version) return std::optional<UpdateInfo>();
  UpdateInfo info{manifest.version, manifest.date, manifest.notes};
  const std::lock_guard lock(mutex_);
  offered_ = std::move(manifest);
  return std::optional<UpdateInfo>(std::move(info));
}

Status PackageUpdater::download_and_install(const UpdateInfo& update) {
  const std::lock_guard lock(mutex_);
  product::SemanticVersion wanted;
  if (!product::parse_version(update.version, wanted)) {
    return fail("The update names a version that is not valid: \"{}\".", update.version);
  }
  if (wanted <= options_.installed_version) {
    return fail("Version {} is not newer than the installed version {}; it was not installed.",
                update.version, version_text(options_.installed_version));
  }
  KESTROVA_TRY(key, read_public_key(options_.public_key));
  KESTROVA_TRY(manifest, manifest_for(update));
  KESTROVA_TRY(package, download_package(manifest));
  KESTROVA_TRY(comment, verify_signature(package, manifest.signature, key));
  KESTROVA_TRY_STATUS(check_signed_version(comment, manifest.version));
  KESTROVA_TRY_STATUS(install_package(package));
  offered_.reset();
  return {};
}

Result<UpdateManifest> PackageUpdater::fetch_manifest() {
  KESTROVA_TRY(client, providers_.http_client());
  KESTROVA_TRY(answer, with_context(client->send(providers::HttpRequest::get(options_.endpoint)),
                                    "Could not check for updates: {}"));
  if (!answer.success()) {
    return fail("Could not check for updates: the update server answered {}.",
                providers::status_text(answer.status));
  }
  KESTROVA_TRY(text, with_context(answer.text(), "Could not check for updates: {}"));
  KESTROVA_TRY(manifest, with_context(json::read<UpdateManifest>(text),
                                      "The update information could not be read: {}"));
  KESTROVA_TRY_STATUS(check_manifest(manifest));
  return manifest;
}

Result<UpdateManifest> PackageUpdater::manifest_for(const UpdateInfo& update) {
  if (offered_ && offered_->version == update.version) return *offered_;
  KESTROVA_TRY(manifest, fetch_manifest());
  if (manifest.version != update.version) {
    return fail("The update server now offers version {} instead of {}; check for updates again.",
                manifest.version, update.version);
  }
  return manifest;
}

Result<std::string> PackageUpdater::download_package(const UpdateManifest& manifest) {
  KESTROVA_TRY(client, providers_.http_client());
  providers::HttpRequest request = providers::HttpRequest::get(manifest.url);
  request.limit_body(options_.max_package_bytes);
  KESTROVA_TRY(answer, with_context(client->send(request), "Could not download the update: {}"));
  if (!answer.success()) {
    return fail("Could not download the update: the server answered {}.",
                providers::status_text(answer.status));
  }
  if (answer.body_over_limit) {
    return fail("The update package is larger than {}; it was not installed.",
                providers::size_limit_text(options_.max_package_bytes));
  }
  if (answer.body_error) {
    return fail("The update package did not arrive whole ({}); it was not installed.",
                *answer.body_error);
  }
  return std::move(answer.body);
}

Status PackageUpdater::install_package(std::string_view package) {
  fs::path root = options_.install_root;
  if (root.empty()) {
    KESTROVA_TRY(running, running_install_root());
    root = running;
  }
  root = normalised(root);
  if (!is_file(program_in(root))) {
    return fail("{} is not installed in {}, so it cannot update itself there.", product::name,
                root.string());
  }
  KESTROVA_TRY_STATUS(check_own_tree(root));
  KESTROVA_TRY(staging, StagingFolder::beside(root));
  KESTROVA_TRY_STATUS(unpack_package(package, staging.path(), options_.unpack_limits));
  KESTROVA_TRY_STATUS(check_package_tree(staging.path()));
  std::error_code error;
  fs::permissions(staging.path(), fs::status(root, error).permissions(), error);
  if (error) return fail("Could not install the update: {}", error.message());
  KESTROVA_TRY_STATUS(swap_in_tree(staging.path(), root));
  staging.release();
  return {};
}

Result<fs::path> running_install_root() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("The running program cannot be found: {}", error.message());
  if (program.parent_path().filename() != "bin") {
    return fail("The running program is not in an installed tree ({}), so it cannot update itself.",
                program.string());
  }
  return program.parent_path().parent_path();
}

}  // namespace kestrova::shell
