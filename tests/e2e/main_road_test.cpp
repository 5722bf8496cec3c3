// The main road on real parts: the test build of the application under the X server with the
// sound server's null sink as its microphone (speech played into it), the providers at the local
// fake server, and a focused text entry of another program. The record button's two commands go
// through the settings page's message handler.

#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "e2e/app_process.hpp"
#include "support/fake_provider_server.hpp"
#include "support/provider_answers.hpp"

namespace kestrova::e2e {
namespace {

using desktop_test::another_client_copies;
using desktop_test::clipboard_seen_by_others;
using desktop_test::EntryWindow;
using desktop_test::run_program;
using test_support::FakeProviderServer;
using test_support::Reply;
using test_support::wait_until;

using test_support::chat_json;
using test_support::transcript_json;

constexpr std::string_view speech_path = test_support::openai_speech;
constexpr std::string_view chat_path = test_support::openai_chat;

TEST(MainRoadTest, SpeechEndsUpCleanedInTheFocusedEntryAndTheClipboardComesBack) {
  FakeProviderServer server{FakeProviderServer::Transport::Http};
  const std::string heard = "hello from the main road";
  const std::string cleaned = "Hello from the main road.";
  server.set_reply("POST", speech_path, Reply::json(200, transcript_json(heard)));
  server.set_reply("POST", chat_path, Reply::json(200, chat_json(cleaned)));

  Sandbox sandbox;
  const auto speech = sandbox.root() / "speech.wav";
  ASSERT_TRUE(run_program({"espeak-ng", "-w", speech.string(), heard}));

  AppProcess app({KESTROVA_E2E_APP},
                 sandbox.environment({}, {{"KESTROVA_E2E_API", server.base_url()},
                                          {"OPENAI_API_KEY", "sk-main-road-test-key-0123456789"}}));
  ASSERT_TRUE(settings_page_started(app));

  const std::string before = "on the clipboard before";
  ASSERT_TRUE(another_client_copies(before));
  EntryWindow entry;
  ASSERT_TRUE(entry.wait_ready());

  const auto started = evaluate(app, "main", page_call("start_recording", "{}"));
  ASSERT_TRUE(started);
  const auto start_answer = json::parse(*started);
  ASSERT_TRUE(start_answer && start_answer->find("ok") && start_answer->find("value")) << *started;
  ASSERT_EQ(*start_answer->find("ok"), json::Value(true)) << *started;
  ASSERT_TRUE(start_answer->find("value")->is_null()) << *started;
  ASSERT_TRUE(run_program({"paplay", "--device=vsink", speech.string()}));
  const auto stopped = evaluate(app, "main", page_call("stop_recording", "{}"));
  ASSERT_TRUE(stopped);
  const auto stop_answer = json::parse(*stopped);
  ASSERT_TRUE(stop_answer && stop_answer->find("ok")) << *stopped;
  EXPECT_EQ(*stop_answer->find("ok"), json::Value(true)) << *stopped;

  EXPECT_TRUE(entry.wait_for_text(cleaned)) << entry.last_text().value_or("(no text)");
  const auto sent = server.requests_to(speech_path);
  ASSERT_EQ(sent.size(), 1u);
  const auto audio = sent[0].part_values("file");
  ASSERT_EQ(audio.size(), 1u);
  // A WAV header and more than a second of 16-bit audio: the speech was captured.
  EXPECT_GT(audio[0].size(), 44u + 32000u);
  EXPECT_EQ(server.requests_to(chat_path).size(), 1u);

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
