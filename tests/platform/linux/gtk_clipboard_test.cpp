// The GTK clipboard (the X11 CLIPBOARD) under the X server the test scripts start: the clipboard
// contract, with xclip as the other client and the tests' owner program as a badly answering one.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard_contract.hpp"
#include "platform/linux/clipboard_owner_contract.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_main_thread.hpp"

namespace kestrova {
namespace {

using clipboard_contract::ClipboardContract;
using clipboard_contract::ClipboardOwnerContract;
using clipboard_contract::OtherClient;
using desktop_test::pump_until;
using desktop_test::run_program;

bool offered_as_image() {
  return run_program({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"})
             .value_or("")
             .find("image/png") != std::string::npos;
}

struct GtkLayer {
  std::optional<std::string> unavailable() {
    if (!gtk_init_check(nullptr, nullptr)) return "no X display";
    return std::nullopt;
  }
  Status set_up() {
    main_thread_ = std::make_unique<platform::GtkMainThread>();
    clipboard_ = std::make_unique<platform::GtkClipboard>(*main_thread_);
    return {};
  }
  // Taking the clipboard back ends any xclip still serving it.
  void tear_down() { (void)clipboard_->write_text(""); }
  platform::Clipboard& clipboard() { return *clipboard_; }
  // xclip cannot leave the clipboard without an owner. Its serving copy takes the clipboard after
  // xclip itself has ended, so an image counts as copied once other clients are offered it.
  std::vector<OtherClient> other_clients() {
    return {{"x11", [] { return desktop_test::clipboard_seen_by_others(); },
             [](const std::string& text) { return desktop_test::another_client_copies(text); },
             nullptr,
             [] {
               return run_program({"xclip", "-i", "-selection", "clipboard", "-t", "image/png"},
                                  "\x89PNG\r\n")
                          .has_value() &&
                      pump_until(offered_as_image);
             }}};
  }
  // The layer's calls from other threads run on the main loop.
  bool wait_until(const std::function<bool()>& condition) { return pump_until(condition); }
  std::vector<std::string> owner(const char* mode) { return {KESTROVA_CLIPBOARD_OWNER, mode}; }

  std::unique_ptr<platform::GtkMainThread> main_thread_;
  std::unique_ptr<platform::GtkClipboard> clipboard_;
};

}  // namespace
}  // namespace kestrova

// The suites' macros name them from their own namespace.
namespace kestrova::clipboard_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(GtkClipboard, ClipboardContract, GtkLayer);
INSTANTIATE_TYPED_TEST_SUITE_P(GtkClipboard, ClipboardOwnerContract, GtkLayer);
}  // namespace kestrova::clipboard_contract
