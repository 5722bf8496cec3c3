#pragma once
// The desktop's folders and handlers through GLib and GIO: the XDG Downloads folder, the user's
// default handler for an address, and the file manager's FileManager1 D-Bus interface.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "platform/desktop.hpp"

namespace kestrova::platform {

class LinuxDesktop final : public Desktop {
 public:
  struct Options {
    // How long the file manager may take to answer before the folder is opened instead.
    std::chrono::milliseconds file_manager_timeout{5'000};
  };

  LinuxDesktop() = default;
  explicit LinuxDesktop(Options options) : options_(options) {}

  // The XDG user folder for downloads (user-dirs.dirs), else ~/Downloads.
  [[nodiscard]] Result<std::filesystem::path> downloads_folder() override;
  [[nodiscard]] Status open_url(std::string_view url) override;
  // Asks the file manager to show the item selected; without one, opens the item's folder.
  [[nodiscard]] Status reveal_in_folder(const std::filesystem::path& item) override;

 private:
  bool show_in_file_manager(const char* uri);

  Options options_;
};

}  // namespace kestrova::platform
