#pragma once
// The maker's template library: a catalog of packs and one plain-text file per template under one
// base address, installed into the user's templates file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup/services.hpp"
#include "common/json.hpp"
#include "common/product.hpp"
#include "common/result.hpp"

namespace kestrova::backup {

struct LibraryTemplateRef {
  std::string name;
  std::string file;
  friend bool operator==(const LibraryTemplateRef&, const LibraryTemplateRef&) = default;
};

struct LibraryPack {
  std::string title;
  std::string blurb;
  std::vector<LibraryTemplateRef> templates;
  friend bool operator==(const LibraryPack&, const LibraryPack&) = default;
};

struct LibraryCatalog {
  std::vector<LibraryPack> packs;
  friend bool operator==(const LibraryCatalog&, const LibraryCatalog&) = default;
};

// The largest catalog or template file accepted from the library: 4 MiB each.
inline constexpr std::size_t library_answer_limit = 4u * 1024u * 1024u;

// The catalog's packs, in catalog order.
[[nodiscard]] Result<std::vector<LibraryPack>> fetch_catalog(
    const Services& services, std::string_view base = product::library_base_url);
// Downloads the references one after another, then merges them into the templates file in one
// locked save; answers how many were installed. Nothing is written unless every download worked.
[[nodiscard]] Result<std::uint32_t> install_refs(const Services& services,
                                                 const std::vector<LibraryTemplateRef>& refs,
                                                 std::string_view base = product::library_base_url);

// Page commands (asynchronous tasks).
[[nodiscard]] Result<std::vector<LibraryPack>> fetch_library_catalog(
    const Services& services, std::string_view base = product::library_base_url);
[[nodiscard]] Result<std::string> install_library_pack(
    const Services& services, std::string_view title,
    std::string_view base = product::library_base_url);
[[nodiscard]] Result<std::string> install_library_selection(
    const Services& services, const std::vector<std::string>& files,
    std::string_view base = product::library_base_url);

}  // namespace kestrova::backup

namespace kestrova::json {

template <>
struct Record<backup::LibraryTemplateRef> {
  static constexpr std::string_view name = "LibraryTemplateRef";
  static constexpr auto fields = std::make_tuple(field("name", &backup::LibraryTemplateRef::name),
                                                 field("file", &backup::LibraryTemplateRef::file));
};

template <>
struct Record<backup::LibraryPack> {
  static constexpr std::string_view name = "LibraryPack";
  static constexpr auto fields = std::make_tuple(
      field("title", &backup::LibraryPack::title), field("blurb", &backup::LibraryPack::blurb),
      field("templates", &backup::LibraryPack::templates));
};

template <>
struct Record<backup::LibraryCatalog> {
  static constexpr std::string_view name = "LibraryCatalog";
  static constexpr auto fields = std::make_tuple(field("packs", &backup::LibraryCatalog::packs));
};

}  // namespace kestrova::json
