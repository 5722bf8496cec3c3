// The dictation shortcut on real parts, where no device reports Fn: the test build of the
// application under the X server, speech played into the sound server's null sink, the providers
// at the local fake server, and a focused entry of another program. The chord is held through
// XTest with key repeat on, as a keyboard holds it; the compositor binding's two edges come from
// real second launches.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/product.hpp"
#include "e2e/app_process.hpp"
#include "e2e/main_road.hpp"
#include "platform/linux/secret_keychain.hpp"
#include "support/fake_provider_server.hpp"
#include "support/provider_answers.hpp"
#include "support/x11_keys.hpp"

namespace kestrova::e2e {
namespace {

using desktop_test::EntryWindow;
using test_support::wait_until;
using namespace test_support;

class HotkeyRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keyring is the session's, shared by every sandbox: each test starts from the default
    // chord, whatever an earlier one changed it to.
    ASSERT_TRUE(platform::SecretKeychain().remove(product::identifier, "dictation_shortcut"));
    ASSERT_TRUE(speech_.record_speech());
    ASSERT_TRUE(keys_.ok());
    keys_.auto_repeat(true);
  }
  void TearDown() override {
    for (auto key : {x_space, x_key_d, x_control_l, x_alt_l, x_super_l}) keys_.release(key);
    (void)platform::SecretKeychain().remove(product::identifier, "dictation_shortcut");
  }

  std::vector<std::string> environment() const {
    return sandbox_.environment({}, {{"KESTROVA_E2E_API", speech_.server().base_url()},
                                     {"OPENAI_API_KEY", "sk-hotkey-road-test-key-0123456789"}});
  }

  std::string log_text() const {
    std::ifstream log(sandbox_.root() / "data" / "app.kestrova.desktop" / "kestrova.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  }

  // The page's status line reads the text (the page hears the engine's events).
  bool status_reads(AppProcess& app, const std::string& wanted) {
    std::optional<std::string> shown;
    const bool seen = wait_until([&] {
      shown = evaluate(app, "main", "return document.getElementById('status').textContent;");
      return shown == "\"" + wanted + "\"";
    });
    if (!seen) ADD_FAILURE() << "status " << shown.value_or("(none)") << ", not " << wanted;
    return seen;
  }

  void speak() { ASSERT_TRUE(speech_.speak()); }

  Sandbox sandbox_;
  RoadSpeech speech_{"hello from the shortcut", "Hello from the shortcut.", sandbox_};
  X11Keys keys_;
};

TEST_F(HotkeyRoad, HoldingTheChordDictatesIntoTheFocusedEntry) {
  AppProcess app({KESTROVA_E2E_APP}, environment());
  ASSERT_TRUE(settings_page_started(app));
  EXPECT_TRUE(wait_until([&] {
    return log_text().find("hotkey route: X11 grab, Ctrl+Win+Space") != std::string::npos;
  })) << log_text();
  const auto hint =
      evaluate(app, "main", "return document.querySelector('.hotkey-hint').textContent;");
  EXPECT_EQ(hint, "\"Hold Ctrl+Win+Space anywhere, speak, then release.\"");
  const auto block =
      evaluate(app, "main", "return document.getElementById('hotkey-setting').hidden;");
  EXPECT_EQ(block, "false");

  EntryWindow entry;
  ASSERT_TRUE(entry.wait_ready());
  keys_.press(x_control_l);
  keys_.press(x_super_l);
  keys_.press(x_space);
  ASSERT_TRUE(status_reads(app, "recording\u2026"));
  speak();
  keys_.release(x_space);
  keys_.release(x_super_l);
  keys_.release(x_control_l);

  EXPECT_TRUE(entry.wait_for_text(speech_.cleaned())) << entry.last_text().value_or("(no text)");
  // One hold, one dictation, whatever the key repeat pressed meanwhile.
  EXPECT_EQ(speech_.server().requests_to(openai_speech).size(), 1u);
  // The space never reached the entry: the grab took it.
  EXPECT_EQ(entry.last_text().value_or("").find(' '), speech_.cleaned().find(' '));
  EXPECT_TRUE(app.running());
}

TEST_F(HotkeyRoad, TheCompositorBindingsTwoLaunchesAreTheEdges) {
  AppProcess app({KESTROVA_E2E_APP}, environment());
  ASSERT_TRUE(settings_page_started(app));
  EntryWindow entry;
  ASSERT_TRUE(entry.wait_ready());

  AppProcess pressed({KESTROVA_E2E_APP, "--hotkey-pressed"}, environment());
  EXPECT_EQ(pressed.wait_for_exit(), 0);
  ASSERT_TRUE(status_reads(app, "recording\u2026"));
  // The compositor's binding without --no-repeat: repeated presses change nothing.
  AppProcess again({KESTROVA_E2E_APP, "--hotkey-pressed"}, environment());
  EXPECT_EQ(again.wait_for_exit(), 0);
  speak();
  AppProcess released({KESTROVA_E2E_APP, "--hotkey-released"}, environment());
  EXPECT_EQ(released.wait_for_exit(), 0);

  EXPECT_TRUE(entry.wait_for_text(speech_.cleaned())) << entry.last_text().value_or("(no text)");
  EXPECT_EQ(speech_.server().requests_to(openai_speech).size(), 1u);
  EXPECT_TRUE(app.running());
}

TEST_F(HotkeyRoad, WithTheChordTakenTheStartSaysWhatToDoAndAnotherChordTakesOver) {
  X11Keys other;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.connection())).data->root;
  ASSERT_EQ(xcb_request_check(other.connection(),
                              xcb_grab_key_checked(other.connection(), 1, root,
                                                   XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4, x_space,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            nullptr);
  AppProcess app({KESTROVA_E2E_APP}, environment());
  ASSERT_TRUE(settings_page_started(app));
  std::string said;
  EXPECT_TRUE(wait_until([&] {
    for (const auto& line : app.error_lines())
      if (line.find("Another program") != std::string::npos) said = line;
    return !said.empty();
  }));
  EXPECT_NE(said.find("Another program already uses Ctrl+Win+Space as its shortcut. Choose another "
                      "shortcut under Dictation shortcut on Home."),
            std::string::npos)
      << said;
  EXPECT_NE(log_text().find("hotkey route: compositor key binding, Ctrl+Win+Space"),
            std::string::npos)
      << log_text();

  EntryWindow entry;
  ASSERT_TRUE(entry.wait_ready());
  std::string stopped;
  ASSERT_NO_FATAL_FAILURE(dictate_with_record_button(app, speech_, stopped));
  EXPECT_NE(stopped.find(speech_.cleaned()), std::string::npos) << stopped;

  // A free chord set on Home is grabbed at once, and holding it records.
  const auto changed =
      evaluate(app, "main", page_call("set_hotkey", R"({"spec":"Ctrl+Alt+KeyD"})"));
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->find("\"value\":\"Ctrl+Alt+KeyD\""), std::string::npos) << *changed;
  EXPECT_NE(log_text().find("hotkey route: X11 grab, Ctrl+Alt+KeyD"), std::string::npos)
      << log_text();
  keys_.press(x_control_l);
  keys_.press(x_alt_l);
  keys_.press(x_key_d);
  ASSERT_TRUE(status_reads(app, "recording\u2026"));
  speak();
  keys_.release(x_key_d);
  keys_.release(x_alt_l);
  keys_.release(x_control_l);
  EXPECT_TRUE(status_reads(app, "done"));
  EXPECT_EQ(speech_.server().requests_to(openai_speech).size(), 2u);
}

TEST_F(HotkeyRoad, AnEdgeLaunchWithNoInstanceRunningStartsNothingAndSaysSo) {
  for (const char* edge : {"--hotkey-pressed", "--hotkey-released"}) {
    SCOPED_TRACE(edge);
    AppProcess launch({KESTROVA_E2E_APP, edge}, environment());
    EXPECT_NE(launch.wait_for_exit(), 0);
    ASSERT_FALSE(launch.error_lines().empty());
    EXPECT_NE(launch.error_lines().front().find(
                  "Kestrova is not running, so this launch passed nothing on and started nothing"),
              std::string::npos)
        << launch.error_lines().front();
    EXPECT_TRUE(launch.lines().empty()) << launch.lines().front();
  }
  // Nothing was left running: an ordinary launch becomes the running instance.
  AppProcess app({KESTROVA_E2E_APP}, environment());
  EXPECT_TRUE(settings_page_started(app));
}

}  // namespace
}  // namespace kestrova::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
