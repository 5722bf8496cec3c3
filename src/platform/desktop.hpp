#pragma once
// The desktop's folders and handlers: the Downloads folder, opening an address with the user's
// default handler, and showing a file in the file manager.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

// Every error is the layer's own text. Implementations must be callable from any thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // The user's Downloads folder (it may not exist yet).
  [[nodiscard]] virtual Result<std::filesystem::path> downloads_folder() = 0;
  // Opens the address with the default handler. No allow list here: callers check first.
  [[nodiscard]] virtual Status open_url(std::string_view url) = 0;
  // Shows the item selected in the file manager, or else opens its folder.
  [[nodiscard]] virtual Status reveal_in_folder(const std::filesystem::path& item) = 0;
};

}  // namespace kestrova::platform
