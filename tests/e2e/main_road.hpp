#pragma once
// The parts every main-road test shares: the providers at the local fake server answering one
// spoken sentence, the sentence spoken into a WAV file and played into the sound server's null
// sink, the record button's two commands through the settings page, and what the providers must
// have been sent for one dictation.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "e2e/app_process.hpp"
#include "support/fake_provider_server.hpp"
#include "support/provider_answers.hpp"

namespace kestrova::e2e {

// The fake providers hear `heard` in any speech and clean it up into `cleaned`.
class RoadSpeech {
 public:
  RoadSpeech(std::string heard, std::string cleaned, const Sandbox& sandbox)
      : heard_(std::move(heard)),
        cleaned_(std::move(cleaned)),
        speech_(sandbox.root() / "speech.wav") {
    server_.set_reply("POST", test_support::openai_speech,
                      test_support::Reply::json(200, test_support::transcript_json(heard_)));
    server_.set_reply("POST", test_support::openai_chat,
                      test_support::Reply::json(200, test_support::chat_json(cleaned_)));
  }

  // Speaks the sentence into the WAV file; false when it could not.
  [[nodiscard]] bool record_speech() const {
    return desktop_test::run_program({"espeak-ng", "-w", speech_.string(), heard_}).has_value();
  }
  // Plays the spoken sentence into the null sink, the application's microphone.
  [[nodiscard]] bool speak() const {
    return desktop_test::run_program({"paplay", "--device=vsink", speech_.string()}).has_value();
  }

  test_support::FakeProviderServer& server() { return server_; }
  [[nodiscard]] const test_support::FakeProviderServer& server() const { return server_; }
  [[nodiscard]] const std::string& cleaned() const { return cleaned_; }

 private:
  test_support::FakeProviderServer server_{test_support::FakeProviderServer::Transport::Http};
  std::string heard_;
  std::string cleaned_;
  std::filesystem::path speech_;
};

// The record button pressed, the sentence spoken, the button pressed again; `stop_answer` gets the
// stop command's answer. Call with ASSERT_NO_FATAL_FAILURE.
inline void dictate_with_record_button(AppProcess& app, const RoadSpeech& speech,
                                       std::string& stop_answer) {
  const auto started = evaluate(app, "main", page_call("start_recording", "{}"));
  ASSERT_TRUE(started);
  const auto start_answer = json::parse(*started);
  ASSERT_TRUE(start_answer && start_answer->find("ok") && start_answer->find("value")) << *started;
  ASSERT_EQ(*start_answer->find("ok"), json::Value(true)) << *started;
  ASSERT_TRUE(start_answer->find("value")->is_null()) << *started;
  ASSERT_TRUE(speech.speak());
  const auto stopped = evaluate(app, "main", page_call("stop_recording", "{}"));
  ASSERT_TRUE(stopped);
  const auto stop = json::parse(*stopped);
  ASSERT_TRUE(stop && stop->find("ok")) << *stopped;
  EXPECT_EQ(*stop->find("ok"), json::Value(true)) << *stopped;
  stop_answer = *stopped;
}

// One dictation reached the providers: one speech request with the captured speech, one cleanup.
inline void expect_one_dictation_sent(test_support::FakeProviderServer& server) {
  const auto sent = server.requests_to(test_support::openai_speech);
  ASSERT_EQ(sent.size(), 1u);
  const auto audio = sent[0].part_values("file");
  ASSERT_EQ(audio.size(), 1u);
  // A WAV header and more than a second of 16-bit audio: the speech was captured.
  EXPECT_GT(audio[0].size(), 44u + 32000u);
  EXPECT_EQ(server.requests_to(test_support::openai_chat).size(), 1u);
}

}  // namespace kestrova::e2e
