// Where the listening panel goes, for the monitor layouts a user can have.

#include <gtest/gtest.h>

#include "platform/linux/gtk_panel.hpp"

namespace kestrova::platform {
namespace {

const MonitorFrame retina{0, 0, 2880, 1800, 2.0};
const MonitorFrame full_hd{0, 0, 1920, 1080, 1.0};
const MonitorFrame left_of_primary{-1920, 0, 1920, 1080, 1.0};
const MonitorFrame above_primary{0, -1200, 1920, 1200, 1.0};
const MonitorFrame odd_width{0, 0, 1365, 767, 1.0};
const MonitorFrame fractional{0, 0, 2560, 1440, 1.25};

struct PlacementCase {
  const char* name;
  HudPlacementInputs inputs;
  std::optional<PixelPoint> expected;
};

TEST(HudPlacement, MonitorChoiceAndRounding) {
  const PlacementCase cases[] = {
      {"primary at scale 2", {.primary = retina}, PixelPoint{1220, 1576}},
      {"primary at scale 1", {.primary = full_hd}, PixelPoint{850, 968}},
      {"cursor on the monitor left of the primary",
       {.cursor = PixelPoint{-500, 300},
        .monitors = {full_hd, left_of_primary},
        .primary = full_hd},
       PixelPoint{-1070, 968}},
      {"cursor above the primary",
       {.cursor = PixelPoint{10, -10}, .monitors = {full_hd, above_primary}, .primary = full_hd},
       PixelPoint{850, -112}},
      {"cursor outside every monitor: the primary",
       {.cursor = PixelPoint{5000, 5000},
        .monitors = {full_hd, left_of_primary},
        .primary = left_of_primary},
       PixelPoint{-1070, 968}},
      {"cursor on a monitor edge belongs to the monitor right of it",
       {.cursor = PixelPoint{0, 0}, .monitors = {left_of_primary, full_hd}, .primary = retina},
       PixelPoint{850, 968}},
      {"no cursor: the primary",
       {.monitors = {left_of_primary}, .primary = full_hd, .current = retina},
       PixelPoint{850, 968}},
      {"no primary: the window's monitor",
       {.cursor = PixelPoint{5000, 5000}, .monitors = {full_hd}, .current = left_of_primary},
       PixelPoint{-1070, 968}},
      {"a half pixel rounds away from zero", {.primary = odd_width}, PixelPoint{573, 655}},
      {"negative halves round away from zero too",
       {.primary = MonitorFrame{-1365, 0, 1365, 767, 1.0}},
       PixelPoint{-793, 655}},
      {"fractional scale", {.primary = fractional}, PixelPoint{1143, 1300}},
      {"no monitor at all: not moved", {.cursor = PixelPoint{1, 1}}, std::nullopt},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(hud_bottom_center(row.inputs), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace kestrova::platform
