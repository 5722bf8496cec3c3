#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace kestrova::shell {

namespace {

constexpr auto media_types = std::to_array<std::pair<std::string_view, std::string_view>>({
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
});

const std::vector<Asset>& table() {
  static const std::vector<Asset> assets = [] {
    std::vector<Asset> out;
    for (const auto& file : detail::embedded_files()) {
      out.push_back({file.path,
                     media_type_for(file.path),
                     {file.compressed, file.compressed_size},
                     file.served_size});
    }
    return out;
  }();
  return assets;
}

}  // namespace

std::span<const Asset> assets() {
  return table();
}

const Asset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const auto& all = table();
  const auto it = std::ranges::find(all, path, &Asset::path);
  return it == all.end() ? nullptr : &*it;
}

std::optional<ServedAsset> serve_asset(std::string_view path) {
  const Asset* asset = find_asset(path);
  if (asset == nullptr) return std::nullopt;
  std::string bytes(asset->served_size, '\0');
  std::size_t decoded = bytes.size();
  // An empty file still needs a valid output address.
  char empty_target = 0;
  auto* out = reinterpret_cast<std::uint8_t*>(bytes.empty() ? &empty_target : bytes.data());
  const auto status =
      BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &decoded, out);
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->served_size) return std::nullopt;
  return ServedAsset{asset->media_type, std::move(bytes)};
}

std::string_view media_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot);
    for (const auto& [known, type] : media_types)
      if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace kestrova::shell
