// The listening panel on the headless sway that scripts/test starts, made as the program makes it
// there: on GTK's Wayland backend, a layer surface. Shown while a native Wayland entry of another
// program has the focus, it leaves the focus there (the engine's paste still reaches the entry),
// and the compositor draws it, page and all, at the bottom centre of the output.

#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk-layer-shell.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dictation/paste.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/gtk_panel.hpp"
#include "platform/linux/listening_panel_window.hpp"
#include "platform/linux/protocol_keyboard.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"
#include "platform/linux/wayland_session.hpp"
#include "support/temp_folder.hpp"

namespace kestrova {
namespace {

using desktop_test::EntryWindow;
using desktop_test::ListeningPanelWindow;
using desktop_test::pump_until;
using desktop_test::run_program;

// The panel's size and its distance from the bottom edge, in the output's pixels (scale 1).
constexpr int panel_width = 220;
constexpr int panel_height = 64;
constexpr int bottom_margin = 48;

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
  [[nodiscard]] bool empty() const { return right < left || bottom < top; }
};

// The whole output as the compositor composes it, through grim; none when grim is missing or
// failed.
class Screenshot {
 public:
  static std::optional<Screenshot> take(const std::filesystem::path& file) {
    const std::string path = file.string();
    if (!run_program({"grim", "-t", "png", path})) return std::nullopt;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (image == nullptr) return std::nullopt;
    return Screenshot(image);
  }
  Screenshot(Screenshot&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  Screenshot& operator=(Screenshot&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  ~Screenshot() {
    if (image_ != nullptr) g_object_unref(image_);
  }

  [[nodiscard]] int width() const { return gdk_pixbuf_get_width(image_); }
  [[nodiscard]] int height() const { return gdk_pixbuf_get_height(image_); }
  // The red, green and blue of the pixel.
  [[nodiscard]] std::array<int, 3> at(int x, int y) const {
    const guchar* p = gdk_pixbuf_read_pixels(image_) + y * gdk_pixbuf_get_rowstride(image_) +
                      x * gdk_pixbuf_get_n_channels(image_);
    return {p[0], p[1], p[2]};
  }
  // The smallest box around every pixel that differs from the other picture, in the rows from
  // `from_row` down.
  [[nodiscard]] Box changed_from(const Screenshot& before, int from_row) const {
    Box box{width(), height(), -1, -1};
    for (int y = from_row; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        if (at(x, y) == before.at(x, y)) continue;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
    }
    return box;
  }

 private:
  explicit Screenshot(GdkPixbuf* image) : image_(image) {}
  GdkPixbuf* image_;
};

bool dark(const std::array<int, 3>& pixel) {
  return std::ranges::all_of(pixel, [](int channel) { return channel < 64; });
}

// Where the panel belongs on the output the picture shows.
Box panel_place(const Screenshot& shot) {
  const int left = (shot.width() - panel_width) / 2;
  const int top = shot.height() - bottom_margin - panel_height;
  return {left, top, left + panel_width - 1, top + panel_height - 1};
}

// Whether the page is drawn in the panel's place: the dark pill (its bars aside) covers a good
// part of it, where the entry beneath is light.
bool page_painted(const Screenshot& shot) {
  const Box place = panel_place(shot);
  int dark_pixels = 0;
  for (int y = place.top; y <= place.bottom; ++y)
    for (int x = place.left; x <= place.right; ++x) dark_pixels += dark(shot.at(x, y)) ? 1 : 0;
  return dark_pixels * 6 >= panel_width * panel_height;
}

class WaylandLayerPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland session";
    // The backend the program takes on a compositor with the layer shell.
    ASSERT_TRUE(platform::compositor_offers_layer_shell());
    gdk_set_allowed_backends("wayland");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no Wayland display for GTK";
    // The seat's keyboard, standing in for the user's: the entry takes the focus once it is there.
    auto keymap = platform::wayland::keymap_from_names({"us", ""});
    ASSERT_TRUE(keymap) << keymap.error();
    auto keyboard = platform::wayland::VirtualKeyboard::attach(keymap->get());
    ASSERT_TRUE(keyboard) << keyboard.error();
    users_keyboard_ = std::move(*keyboard);
    entry_.emplace();
    ASSERT_TRUE(entry_->wait_ready()) << "the entry window never took the focus";
    panel_.emplace();
    ASSERT_TRUE(panel_->configure());
  }
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_TRUE(pump_until([&] { return restores_->running() == 0; }));
    panel_.reset();
  }

  // A screenshot, or a skip when grim is not there to take one.
  std::optional<Screenshot> screenshot(const char* name) {
    auto shot = Screenshot::take(folder_.path() / name);
    if (!shot && !run_program({"sh", "-c", "command -v grim"})) return std::nullopt;
    EXPECT_TRUE(shot) << "grim took no screenshot";
    return shot;
  }

  test_support::TempFolder folder_{"kestrova-wayland-panel"};
  std::unique_ptr<platform::wayland::VirtualKeyboard> users_keyboard_;
  std::optional<EntryWindow> entry_;
  std::optional<ListeningPanelWindow> panel_;  // once GTK has its display
  platform::WaylandDataControlClipboard clipboard_;
  platform::WaylandVirtualKeyboard keyboard_;
  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
};

TEST_F(WaylandLayerPanel, ConfiguringMakesALayerSurfaceAndLeavesItHidden) {
  EXPECT_TRUE(GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(panel_->window()))));
  EXPECT_TRUE(gtk_layer_is_layer_window(panel_->window()));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(panel_->window()))) << "configuring it showed it";
}

// Whether the entry holds the keyboard focus by its last report. A paste's virtual keyboard
// joining the seat takes the focus away and gives it back to the entry.
bool holds_focus(const EntryWindow& entry) {
  for (auto line = entry.lines().rbegin(); line != entry.lines().rend(); ++line) {
    if (*line == "focus-out") return false;
    if (*line == "focus-in" || *line == "ready") return true;
  }
  return false;
}

TEST_F(WaylandLayerPanel, ShownItLeavesTheFocusWithTheEntryAndThePasteReachesIt) {
  dictation::PasteServices paste{clipboard_, keyboard_, dictation::PasteTimings{}, restores_};
  std::string expected;
  // Twice: hidden and shown again, as every dictation does.
  for (const char* said : {"said while listening", " and again"}) {
    SCOPED_TRACE(said);
    entry_->forget("focus-out");
    ASSERT_TRUE(panel_->show());
    // Once the compositor has drawn it (when grim is there to tell).
    ASSERT_TRUE(pump_until([&] {
      auto shot = Screenshot::take(folder_.path() / "shown.png");
      return !shot || page_painted(*shot);
    }));
    EXPECT_FALSE(entry_->seen("focus-out")) << "the panel took the focus";
    auto pasted = dictation::paste_text(paste, said);
    ASSERT_TRUE(pasted) << pasted.error();
    expected += said;
    EXPECT_TRUE(entry_->wait_for_text(expected)) << entry_->last_text().value_or("");
    EXPECT_TRUE(pump_until([&] { return holds_focus(*entry_); }));
    ASSERT_TRUE(panel_->hide());
  }
}

TEST_F(WaylandLayerPanel, SitsAtTheBottomCentreWithItsPagePainted) {
  auto before = screenshot("before.png");
  if (!before) GTEST_SKIP() << "grim is not installed";
  const int width = before->width(), height = before->height();
  const Box place = panel_place(*before);
  ASSERT_FALSE(page_painted(*before)) << "the entry is not beneath the panel";

  ASSERT_TRUE(panel_->show());
  std::optional<Screenshot> after;
  ASSERT_TRUE(pump_until([&] {
    after = Screenshot::take(folder_.path() / "after.png");
    return after && page_painted(*after);
  })) << "the panel's page never showed at the bottom centre";

  // In the bottom quarter of the screen (the entry's caret blinks in the middle), only the panel's
  // pixels changed: the page's pill and its shadow, centred in the panel's place.
  const Box changed = after->changed_from(*before, height * 3 / 4);
  ASSERT_FALSE(changed.empty());
  EXPECT_GE(changed.left, place.left);
  EXPECT_LE(changed.right, place.right);
  EXPECT_GE(changed.top, place.top);
  EXPECT_LE(changed.bottom, place.bottom);
  EXPECT_NEAR((changed.left + changed.right) / 2.0, (width - 1) / 2.0, 1.0);

  // Hidden, the screen is as it was there.
  ASSERT_TRUE(panel_->hide());
  EXPECT_TRUE(pump_until([&] {
    auto again = Screenshot::take(folder_.path() / "hidden.png");
    return again && again->changed_from(*before, height * 3 / 4).empty();
  }));
}

}  // namespace
}  // namespace kestrova
