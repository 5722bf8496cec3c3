// The data-control clipboard on the headless sway that scripts/test starts: the clipboard
// contract, all with no window and no keyboard focus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard_contract.hpp"
#include "platform/linux/clipboard_owner_contract.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/wayland_session.hpp"

namespace kestrova {
namespace {

using clipboard_contract::ClipboardContract;
using clipboard_contract::ClipboardOwnerContract;
using clipboard_contract::OtherClient;

struct DataControlLayer {
  std::optional<std::string> unavailable() {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) return "no Wayland session";
    return std::nullopt;
  }
  Status set_up() { return {}; }
  void tear_down() {}
  platform::Clipboard& clipboard() { return clipboard_; }
  std::vector<OtherClient> other_clients() {
    return {{"wayland", [] { return wayland_test::selection_seen_by_others(); },
             [](const std::string& text) { return wayland_test::another_client_copies(text); },
             [] {
               return desktop_test::run_program({"wl-copy", "--clear"}).has_value();
             },
             [] {
               return desktop_test::run_program({"wl-copy", "--type", "image/png"}, "\x89PNG\r\n")
                   .has_value();
             }}};
  }
  bool wait_until(const std::function<bool()>& condition) {
    return desktop_test::pump_until(condition);
  }
  std::vector<std::string> owner(const char* mode) { return {KESTROVA_CLIPBOARD_OWNER, mode}; }

  platform::WaylandDataControlClipboard clipboard_;
};

}  // namespace
}  // namespace kestrova

// The suites' macros name them from their own namespace.
namespace kestrova::clipboard_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(DataControlClipboard, ClipboardContract, DataControlLayer);
INSTANTIATE_TYPED_TEST_SUITE_P(DataControlClipboard, ClipboardOwnerContract, DataControlLayer);
}  // namespace kestrova::clipboard_contract
