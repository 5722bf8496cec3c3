#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Built twice: over the real page build and over the generator's fixture folder.
#ifndef KESTROVA_TEST_DIST_DIR
#error "KESTROVA_TEST_DIST_DIR names the folder the table was generated from"
#endif

namespace kestrova::shell {
namespace {

const std::filesystem::path dist_dir = KESTROVA_TEST_DIST_DIR;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The manifest's served paths, each with its leading "/".
std::vector<std::string> manifest_paths() {
  std::vector<std::string> out;
  std::istringstream lines(read_file(dist_dir / "manifest.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    out.push_back(line.front() == '/' ? line : "/" + line);
  }
  return out;
}

TEST(EmbeddedAssets, EveryManifestFileIsServedAsBuilt) {
  const auto paths = manifest_paths();
  ASSERT_FALSE(paths.empty());
  ASSERT_EQ(assets().size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(assets()[i].path, paths[i]) << "manifest order";
    const auto served = serve_asset(paths[i]);
    ASSERT_TRUE(served.has_value());
    const auto built = read_file(dist_dir / paths[i].substr(1));
    EXPECT_EQ(served->bytes, built);
    EXPECT_EQ(find_asset(paths[i])->served_size, built.size());
    EXPECT_EQ(served->media_type, media_type_for(paths[i]));
  }
}

TEST(EmbeddedAssets, TheRootIsTheSettingsPage) {
  ASSERT_NE(find_asset("/index.html"), nullptr);
  EXPECT_EQ(find_asset("/"), find_asset("/index.html"));
  EXPECT_EQ(find_asset(""), find_asset("/index.html"));
  ASSERT_NE(find_asset("/hud.html"), nullptr);
}

TEST(EmbeddedAssets, UnknownPathsAreNone) {
  for (std::string_view path : {"/nope.html", "index.html", "/INDEX.HTML", "/index.html?x=1",
                                "/index.html/", "//index.html", "/../index.html", "/assets",
                                "/assets/", "/manifest.txt", "/notes.txt", "/index.htm"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
    EXPECT_FALSE(serve_asset(path).has_value()) << path;
  }
}

TEST(MediaTypes, ByExtension) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/index.html", "text/html"},
      {"/assets/main-X1.js", "text/javascript"},
      {"/assets/main-X1.mjs", "text/javascript"},
      {"/assets/main-X1.css", "text/css"},
      {"/assets/dot.svg", "image/svg+xml"},
      {"/icons/32x32.png", "image/png"},
      {"/data.json", "application/json"},
      {"/assets/main.js.map", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/notes.txt", "text/plain"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/folder.js/file", "application/octet-stream"},
      {"/index.HTML", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(media_type_for(path), type) << path;
}

}  // namespace
}  // namespace kestrova::shell
