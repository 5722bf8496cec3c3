#include "platform/fake/fake_desktop_services.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::platform::fake {
namespace {

TEST(FakeDesktopServices, AnswersItsFolderRecordsEveryCallAndFailsOnDemand) {
  FakeDesktopServices desktop("/tmp/someone/Downloads");
  EXPECT_EQ(desktop.downloads_folder(), std::filesystem::path("/tmp/someone/Downloads"));
  EXPECT_TRUE(desktop.open_url("https://kestrova.app/guide/"));
  EXPECT_TRUE(desktop.reveal_in_folder("/tmp/someone/Downloads/a.json"));

  desktop.fail_downloads("no XDG Downloads folder");
  desktop.fail_open_url("no default handler");
  desktop.fail_reveal("no file manager");
  EXPECT_EQ(desktop.downloads_folder().error(), "no XDG Downloads folder");
  EXPECT_EQ(desktop.open_url("mailto:support@kestrova.app").error(), "no default handler");
  EXPECT_EQ(desktop.reveal_in_folder("/tmp/b.json").error(), "no file manager");

  desktop.fail_downloads(std::nullopt);
  desktop.fail_open_url(std::nullopt);
  desktop.fail_reveal(std::nullopt);
  EXPECT_TRUE(desktop.downloads_folder());
  EXPECT_TRUE(desktop.open_url("tel:123"));
  EXPECT_TRUE(desktop.reveal_in_folder("/tmp/c.json"));

  EXPECT_EQ(desktop.opened_urls(),
            (std::vector<std::string>{"https://kestrova.app/guide/", "mailto:support@kestrova.app",
                                      "tel:123"}));
  EXPECT_EQ(desktop.revealed_items(),
            (std::vector<std::filesystem::path>{"/tmp/someone/Downloads/a.json", "/tmp/b.json",
                                                "/tmp/c.json"}));
}

}  // namespace
}  // namespace kestrova::platform::fake
