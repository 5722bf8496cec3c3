// The main road on real parts: the test build of the application under the X server with the
// sound server's null sink as its microphone (speech played into it), the providers at the local
// fake server, and a focused text entry of another program. The record button's two commands go
// through the settings page's message handler.

#include <gtest/gtest.h>

#include <string>

#include "e2e/app_process.hpp"
#include "e2e/main_road.hpp"

namespace kestrova::e2e {
namespace {

using desktop_test::another_client_copies;
using desktop_test::clipboard_seen_by_others;
using desktop_test::EntryWindow;
using test_support::wait_until;

TEST(MainRoadTest, SpeechEndsUpCleanedInTheFocusedEntryAndTheClipboardComesBack) {
  Sandbox sandbox;
  RoadSpeech speech("hello from the main road", "Hello from the main road.", sandbox);
  ASSERT_TRUE(speech.record_speech());

  AppProcess app({KESTROVA_E2E_APP},
                 sandbox.environment({}, {{"KESTROVA_E2E_API", speech.server().base_url()},
                                          {"OPENAI_API_KEY", "sk-main-road-test-key-0123456789"}}));
  ASSERT_TRUE(settings_page_started(app));

  const std::string before = "on the clipboard before";
  ASSERT_TRUE(another_client_copies(before));
  EntryWindow entry;
  ASSERT_TRUE(entry.wait_ready());

  std::string stopped;
  ASSERT_NO_FATAL_FAILURE(dictate_with_record_button(app, speech, stopped));

  EXPECT_TRUE(entry.wait_for_text(speech.cleaned())) << entry.last_text().value_or("(no text)");
  expect_one_dictation_sent(speech.server());

  std::optional<std::string> clipboard;
  EXPECT_TRUE(wait_until([&] { return (clipboard = clipboard_seen_by_others()) == before; }))
      << clipboard.value_or("(nothing)");
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace kestrova::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
