#pragma once
// The embedded page files: each stored compressed (Brotli) in the program, keyed by its path from
// the page root ("/index.html", "/assets/main-<hash>.js"), decompressed when served.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::shell {

struct Asset {
  std::string_view path;
  std::string_view media_type;
  std::span<const unsigned char> compressed;
  std::size_t served_size;
};

// Every embedded file, in the page build's manifest order.
std::span<const Asset> assets();

// The asset at this path ("/" is "/index.html"); none for any other path. The path carries no
// query or fragment.
const Asset* find_asset(std::string_view path);

struct ServedAsset {
  std::string_view media_type;
  std::string bytes;
};

// The decompressed file; none for an unknown path (or a stored file that fails to decompress).
std::optional<ServedAsset> serve_asset(std::string_view path);

// The media type by the path's extension ("text/html", "text/javascript", "text/css", ...);
// "application/octet-stream" for an unknown extension.
std::string_view media_type_for(std::string_view path);

namespace detail {
// One file as the generated table holds it (cmake/EmbedAssets.cmake writes the table).
struct EmbeddedFile {
  std::string_view path;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t served_size;
};
std::span<const EmbeddedFile> embedded_files();
}  // namespace detail

}  // namespace kestrova::shell
