#pragma once
// The updater: reads the update manifest at the update endpoint, offers a newer version, and
// installs it from a signed package.
//
// The manifest is our own JSON document:
//   {"version": "0.5.0", "date": "2026-12-01", "notes": "What changed",
//    "url": "https://kestrova.app/updates/kestrova-0.5.0-linux-x86_64.tar.gz",
//    "signature": "<the whole .minisig file of the package>"}
// The package is the installed tree (bin/kestrova, share/...) as a tar.gz archive, signed with the
// release key by scripts/make-update-package; the signature's trusted comment names the version,
// so a manifest cannot pass off an older signed package as a newer one.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/product.hpp"
#include "common/result.hpp"
#include "providers/provider_state.hpp"
#include "shell/config.hpp"
#include "shell/shell_commands.hpp"
#include "shell/updater_archive.hpp"

namespace kestrova::shell {

struct UpdateManifest {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

struct UpdaterOptions {
  std::string endpoint{updater_settings.endpoint};
  // The Base64 text of the minisign public-key file that signs the packages.
  std::string public_key{updater_settings.public_key};
  // The installed tree that an update replaces; empty: the prefix the running program lives in.
  std::filesystem::path install_root;
  product::SemanticVersion installed_version = product::version;
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
  UnpackLimits unpack_limits;
};

class PackageUpdater final : public Updater {
 public:
  PackageUpdater(providers::ProviderState& providers, UpdaterOptions options = {});

  [[nodiscard]] Result<std::optional<UpdateInfo>> check() override;
  [[nodiscard]] Status download_and_install(const UpdateInfo& update) override;

 private:
  Result<UpdateManifest> fetch_manifest();
  Result<UpdateManifest> manifest_for(const UpdateInfo& update);
  Result<std::string> download_package(const UpdateManifest& manifest);
  Status install_package(std::string_view package);

  providers::ProviderState& providers_;
  UpdaterOptions options_;
  std::mutex mutex_;  // one install at a time; guards offered_
  std::optional<UpdateManifest> offered_;
};

// Where the install writes, inside the tree, the list of every file it installed (the list itself
// included), one path relative to the tree a line. An update replaces only a tree that holds
// nothing but listed files and the folders above them; the package brings the list of its own.
inline constexpr std::string_view installed_files_list = "share/kestrova/installed-files";

// The prefix the running program was installed into: the folder above the one holding
// /proc/self/exe (<prefix>/bin/kestrova).
[[nodiscard]] Result<std::filesystem::path> running_install_root();

}  // namespace kestrova::shell
