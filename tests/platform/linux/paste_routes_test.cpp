// The paste routes chosen from what a session offers: one row per session, named after it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/product.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "platform/linux/paste_routes.hpp"
#include "support/revealed.hpp"

namespace kestrova::platform {
namespace {

struct RouteCase {
  const char* name;
  SessionOffers offers;
  PasteRoutes routes;
  friend void PrintTo(const RouteCase& row, std::ostream* out) { *out << row.name; }
};

using fake::FakeKeychain;

SessionOffers wayland() {
  return SessionOffers{.wayland_session = true};
}

// Named after what the session offers; each adds to wayland() only what it lists.
const RouteCase route_cases[] = {
    {"x11_session", {}, {KeyRoute::xtest, ClipboardRoute::x11}},
    // Outside a Wayland session nothing else counts, even where it would be there.
    {"x11_session_with_uinput_and_portal",
     {.portal_remote_desktop = true, .uinput_writable = true},
     {KeyRoute::xtest, ClipboardRoute::x11}},
    {"wayland_offering_nothing", wayland(), {KeyRoute::xtest, ClipboardRoute::x11}},
    {"sway",
     {.wayland_session = true, .virtual_keyboard = true, .wlr_data_control = true},
     {KeyRoute::virtual_keyboard, ClipboardRoute::wlr_data_control}},
    {"sway_with_ext_data_control_too",
     {.wayland_session = true,
      .virtual_keyboard = true,
      .wlr_data_control = true,
      .ext_data_control = true},
     {KeyRoute::virtual_keyboard, ClipboardRoute::ext_data_control}},
    {"ext_data_control_only",
     {.wayland_session = true, .ext_data_control = true},
     {KeyRoute::xtest, ClipboardRoute::ext_data_control}},
    {"gnome",
     {.wayland_session = true, .mutter_remote_desktop = true, .portal_remote_desktop = true},
     {KeyRoute::mutter_remote_desktop, ClipboardRoute::mutter_remote_desktop}},
    {"gnome_with_uinput",
     {.wayland_session = true, .mutter_remote_desktop = true, .uinput_writable = true},
     {KeyRoute::mutter_remote_desktop, ClipboardRoute::mutter_remote_desktop}},
    // Data-control is taken wherever it is offered, even beside GNOME's session.
    {"gnome_with_data_control",
     {.wayland_session = true, .wlr_data_control = true, .mutter_remote_desktop = true},
     {KeyRoute::mutter_remote_desktop, ClipboardRoute::wlr_data_control}},
    // The virtual keyboard comes first; the clipboard of GNOME's session goes only with its keys.
    {"virtual_keyboard_beside_gnome_session",
     {.wayland_session = true, .virtual_keyboard = true, .mutter_remote_desktop = true},
     {KeyRoute::virtual_keyboard, ClipboardRoute::x11}},
    {"kde",
     {.wayland_session = true,
      .ext_data_control = true,
      .kde_fake_input = true,
      .portal_remote_desktop = true},
     {KeyRoute::kde_fake_input, ClipboardRoute::ext_data_control}},
    {"kde_without_data_control",
     {.wayland_session = true, .kde_fake_input = true, .portal_remote_desktop = true},
     {KeyRoute::kde_fake_input, ClipboardRoute::x11}},
    {"kde_not_granting_fake_input",
     {.wayland_session = true,
      .wlr_data_control = true,
      .portal_remote_desktop = true,
      .uinput_writable = true},
     {KeyRoute::portal_remote_desktop, ClipboardRoute::wlr_data_control}},
    {"gnome_service_before_kde_fake_input",
     {.wayland_session = true, .kde_fake_input = true, .mutter_remote_desktop = true},
     {KeyRoute::mutter_remote_desktop, ClipboardRoute::mutter_remote_desktop}},
    {"portal_only",
     {.wayland_session = true, .portal_remote_desktop = true},
     {KeyRoute::portal_remote_desktop, ClipboardRoute::x11}},
    {"uinput_only",
     {.wayland_session = true, .uinput_writable = true},
     {KeyRoute::uinput, ClipboardRoute::x11}},
    {"uinput_with_data_control",
     {.wayland_session = true, .wlr_data_control = true, .uinput_writable = true},
     {KeyRoute::uinput, ClipboardRoute::wlr_data_control}},
    {"every_route",
     {.wayland_session = true,
      .virtual_keyboard = true,
      .wlr_data_control = true,
      .ext_data_control = true,
      .kde_fake_input = true,
      .mutter_remote_desktop = true,
      .portal_remote_desktop = true,
      .uinput_writable = true},
     {KeyRoute::virtual_keyboard, ClipboardRoute::ext_data_control}},
};

class PasteRouteChoice : public ::testing::TestWithParam<RouteCase> {};

TEST_P(PasteRouteChoice, TakesTheFirstRouteTheSessionOffers) {
  const auto chosen = choose_paste_routes(GetParam().offers);
  EXPECT_EQ(route_name(chosen.keys), route_name(GetParam().routes.keys));
  EXPECT_EQ(route_name(chosen.clipboard), route_name(GetParam().routes.clipboard));
}

INSTANTIATE_TEST_SUITE_P(Sessions, PasteRouteChoice, ::testing::ValuesIn(route_cases),
                         [](const ::testing::TestParamInfo<RouteCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(PasteRouteNames, TheLogLineNamesBothRoutes) {
  EXPECT_EQ(describe({KeyRoute::mutter_remote_desktop, ClipboardRoute::mutter_remote_desktop}),
            "paste route: keys by GNOME remote desktop, clipboard by GNOME remote desktop");
  EXPECT_EQ(describe({KeyRoute::virtual_keyboard, ClipboardRoute::wlr_data_control}),
            "paste route: keys by virtual keyboard, clipboard by data-control (wlr)");
}

// The portal's restore token goes to the application's keychain item and comes back from it at
// the next start; the keychain's failures neither stop the paste nor pass unseen.
class PortalTokens : public ::testing::Test {
 protected:
  PortalTokenStore tokens() {
    return keychain_portal_tokens(keychain_,
                                  [this](std::string_view line) { log_.emplace_back(line); });
  }
  FakeKeychain keychain_;
  std::vector<std::string> log_;
};

TEST_F(PortalTokens, AKeptTokenIsTheNextStartsAndOnlyInTheKeychain) {
  EXPECT_EQ(test_support::revealed(tokens().load()), std::nullopt);
  tokens().keep(Secret("first-grant"));
  tokens().keep(Secret("second-grant"));
  EXPECT_EQ(test_support::revealed(tokens().load()), "second-grant");
  EXPECT_EQ(keychain_.peek(product::identifier, portal_token_account), "second-grant");
  EXPECT_TRUE(log_.empty());
}

TEST_F(PortalTokens, AnUnreadableKeychainGivesNoTokenAndARefusedWriteIsLogged) {
  keychain_.put(product::identifier, portal_token_account, "kept-before");
  keychain_.set_unavailable(true);
  EXPECT_EQ(test_support::revealed(tokens().load()), std::nullopt);
  keychain_.set_unavailable(false);
  keychain_.refuse_writes(true);
  tokens().keep(Secret("new-grant"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(FakeKeychain::refused_text), std::string::npos) << log_[0];
  EXPECT_EQ(keychain_.peek(product::identifier, portal_token_account), "kept-before");
}

}  // namespace
}  // namespace kestrova::platform
