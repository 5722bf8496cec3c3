#include "dictation/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "pipeline_fixture.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakePanel;
using store::Provider;
using testing::groq_chat;
using testing::groq_speech;
using testing::openai_chat;
using testing::openai_speech;
using testing::PipelineTest;
using testing::Reply;

const std::vector<std::string> full_chord = {"modifier down", "v down", "v up", "modifier up"};

std::string ev(std::string_view name, std::string_view text) {
  return fmt::format("{} {}", name, json::quote(text));
}
// Spelled out rather than taken from the engine's constants, so a wrong status text shows here.
const std::string transcribing = ev("recording-status", "transcribing\u2026");
const std::string formatting = ev("recording-status", "formatting\u2026");
const std::string done = ev("recording-status", "done");
std::string result_event(std::string_view text) {
  return ev("recording-result", text);
}

struct ModeCase {
  const char* mode;
  std::string transcript;
  std::string sent_to_model;  // the rule-processed text
  std::string model_answer;
  std::string pasted;
  std::vector<std::string> extra_log;  // lines of the store between "got" and "paste"
};

class PlainDictation : public PipelineTest {};

TEST_F(PlainDictation, EachModeTranscribesCleansAndPastes) {
  const std::vector<ModeCase> cases = {
      {"exact",
       "hello world this is a test",
       "hello world this is a test",
       "Hello world, this is a test.",
       "Hello world, this is a test.",
       {}},
      {"polished",
       "hello world this is a test",
       "hello world this is a test",
       "Hello, world. This is a test.",
       "Hello, world. This is a test.",
       {}},
      {"professional",
       "Patient seen today full stop new paragraph heading plan colon give two point five "
       "milligrams of warfarin daily new line",
       "Patient seen today.\n\nPlan:\ngive 2.5 mg of warfarin daily",
       "Patient seen today.\nPlan:\nGive 2.5 mg of warfarin daily.",
       "Patient seen today.\n\nPlan:\nGive 2.5 mg of warfarin daily.\n",
       {"template skipped: no active template selected"}},
  };
  set_key(Provider::Groq, groq_key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    set_mode(c.mode);
    hear(groq_speech, c.transcript);
    answer(groq_chat, c.model_answer);
    server.clear_requests();
    keyboard_.clear();
    clipboard_.put_text("what the user had copied");
    const auto writes_before = clipboard_.writes().size();
    record();

    auto result = run_pipeline();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.pasted);

    // The model got the rule-processed text with the prompt of the mode.
    auto sent = chats(groq_chat);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user, providers::user_message(c.sent_to_model));
    EXPECT_EQ(sent[0].system, providers::system_prompt(c.mode, std::nullopt));
    EXPECT_EQ(request_paths(),
              (std::vector<std::string>{std::string(groq_speech), std::string(groq_chat)}));

    // The paste: clipboard, then the chord; the user's text comes back later.
    EXPECT_EQ(keyboard_.event_names(), full_chord);
    ASSERT_TRUE(app_.restores()->wait_idle(testing::wait_limit));
    auto writes = clipboard_.writes();
    ASSERT_GE(writes.size(), writes_before);
    EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(writes_before),
                                       writes.end()),
              (std::vector<std::string>{c.pasted, "what the user had copied"}));
    EXPECT_EQ(clipboard_.peek(), "what the user had copied");

    EXPECT_EQ(event_list(),
              (std::vector<std::string>{transcribing, formatting, result_event(c.pasted), done}));
    std::vector<std::string> middle = {
        "provider resolved: Groq", "transcribe: request sent",
        fmt::format("transcribe: got {} characters", c.transcript.size())};
    middle.insert(middle.end(), c.extra_log.begin(), c.extra_log.end());
    middle.push_back("paste: scheduling on main thread");
    middle.push_back("paste: done \u2014 dictation complete");
    EXPECT_EQ(log_messages(), run_log(middle));

    wait_until_idle();
    EXPECT_EQ(panels_.panel().calls(), std::vector<FakePanel::Call>{FakePanel::Call::Hide});
    EXPECT_FALSE(app_.state().pipeline_lock.is_held());
    EXPECT_FALSE(app_.state().recorder.lock()->is_recording());
  }
}

TEST_F(PlainDictation, ProfessionalTemplateAndSpokenCommands) {
  set_key(Provider::Groq, groq_key);
  set_mode("professional");
  ASSERT_TRUE(store::save_template(store_, "Clinic letter", "Assessment:\n\nPlan:"));
  ASSERT_TRUE(store::set_active_template(store_, "Clinic letter"));
  hear(groq_speech,
       "heading assessment colon stable full stop new line heading plan colon review in two "
       "weeks new paragraph");
  // The heading colons come back doubled; a template switches the guard off.
  answer(groq_chat, "Assessment::\nStable.\n\nPlan::\nReview in two weeks.");
  record();

  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  const std::string final_text = "Assessment:\nStable.\nPlan:\nReview in two weeks.\n\n";
  EXPECT_EQ(*result, final_text);
  auto sent = chats(groq_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].user,
            providers::user_message("Assessment:\nstable.\nPlan:\nreview in two weeks"));
  EXPECT_EQ(sent[0].system, providers::system_prompt("professional", "Assessment:\n\nPlan:"));
  EXPECT_EQ(pasted(), final_text);
  EXPECT_EQ(event_list(),
            (std::vector<std::string>{transcribing, formatting, result_event(final_text), done}));
  auto log = log_messages();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[6], "template active: \"Clinic letter\" (18 chars)");
}

TEST_F(PlainDictation, CorrectionsTaughtSpellingsAndHintWords) {
  set_provider("openai");
  set_key(Provider::OpenAI, openai_key);
  ASSERT_TRUE(store::add_vocab_word(store_, "GitHub"));
  ASSERT_TRUE(store::add_vocab_word(store_, "\u00c9cho"));
  ASSERT_TRUE(store::add_correction(store_, "kestra", "Kestrova"));
  add_snippet("github", "https://example.invalid/repo");  // equal to a word ignoring A-Z case
  add_snippet("\u00e9CHO", "echo expansion");             // differs outside A-Z: added
  add_snippet("  team  sign-off ", "Best, the team");     // trimmed before it is added
  hear(openai_speech, "ask kestra to push to github");
  answer(openai_chat, "Ask Kestrova to push to GitHub.");
  record();

  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Ask Kestrova to push to GitHub.");
  auto speech = server.requests_to(openai_speech);
  ASSERT_EQ(speech.size(), 1u);
  auto keywords = speech[0].part_values("keywords[]");
  ASSERT_GE(keywords.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(keywords.end() - 3, keywords.end()),
            (std::vector<std::string>{"\u00c9cho", "\u00e9CHO", "team  sign-off"}));
  auto sent = chats(openai_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].user, providers::user_message("ask Kestrova to push to GitHub"));
}

TEST_F(PlainDictation, LatestResultDisplayOffStillPastes) {
  set_key(Provider::Groq, groq_key);
  set_display(false);
  hear(groq_speech, "note to self");
  answer(groq_chat, "Note to self.");
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "");
  EXPECT_EQ(pasted(), "Note to self.");
  EXPECT_EQ(event_list(),
            (std::vector<std::string>{transcribing, formatting, result_event(""), done}));
}

TEST_F(PlainDictation, JoiningSpaceIsPastedButNotReported) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, "and more");
  answer(groq_chat, "and more");
  accessibility_.set_field("Hello,", 6);
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "and more");
  EXPECT_EQ(pasted(), " and more");
  EXPECT_EQ(shell_.payloads("recording-result"), std::vector<std::string>{"\"and more\""});
}

TEST_F(PlainDictation, StopWithoutARecordingEndsAtTheRecorder) {
  set_key(Provider::Groq, groq_key);
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No audio was captured. Try recording for a little longer.");
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"pipeline: waiting for lock", "pipeline: lock acquired"}));
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(server.request_count(), 0u);
  wait_until_idle();
  EXPECT_EQ(panels_.panel().calls(), std::vector<FakePanel::Call>{FakePanel::Call::Hide});
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());
}

TEST_F(PlainDictation, NoKeyAtAllEndsAfterTheRecording) {
  record();
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Add an OpenAI or Groq API key in AI & API.");
  EXPECT_EQ(log_messages(), run_log({}));
  EXPECT_FALSE(app_.state().recorder.lock()->is_recording()) << "the recording was taken anyway";
}

class SnippetRun : public PipelineTest {};

struct SnippetCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> snippets;
  std::string transcript;
  std::string fired_trigger;  // as stored
  std::string heard;
  std::string pasted;
};

TEST_F(SnippetRun, FiredSnippetPastesItsExpansionWithoutTheModel) {
  const std::vector<SnippetCase> cases = {
      {"exact match after normalising",
       {{"Sign off", "Kind regards,\nDr Smith"}},
       "  Sign off. ",
       "Sign off",
       "sign off",
       "Kind regards,\nDr Smith"},
      {"near match by sound",
       {{"my address", "1 High Street"}},
       "My adress!",
       "my address",
       "my adress",
       "1 High Street"},
      {"exact match wins over an earlier near match",
       {{"my adres", "near one"}, {"My Adress", "exact one"}},
       "my adress",
       "My Adress",
       "my adress",
       "exact one"},
  };
  set_key(Provider::Groq, groq_key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(file("snippets.json"), ignored);
    for (const auto& [trigger, expansion] : c.snippets) add_snippet(trigger, expansion);
    hear(groq_speech, c.transcript);
    server.clear_requests();
    record();
    auto result = run_pipeline();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.pasted);
    EXPECT_EQ(pasted(), c.pasted);
    EXPECT_TRUE(server.requests_to(groq_chat).empty()) << "no model is asked";
    EXPECT_EQ(event_list(), (std::vector<std::string>{transcribing, result_event(c.pasted), done}));
    EXPECT_EQ(
        log_messages(),
        run_log({"provider resolved: Groq", "transcribe: request sent",
                 fmt::format("transcribe: got {} characters", text::trim(c.transcript).size()),
                 fmt::format("snippet fired: \"{}\" (heard \"{}\")", c.fired_trigger, c.heard),
                 "paste: scheduling on main thread", "paste: done \u2014 dictation complete"}));
  }
}

TEST_F(SnippetRun, NearMissIsReportedOnlyWithTheDisplayOn) {
  set_key(Provider::Groq, groq_key);
  add_snippet("Clinic Letter", "Dear colleague,");
  for (bool display : {true, false}) {
    SCOPED_TRACE(display ? "display on" : "display off");
    set_display(display);
    hear(groq_speech, "klinic letter");
    answer(groq_chat, "Klinic letter.");
    record();
    auto result = run_pipeline();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, display ? "Klinic letter." : "");
    std::vector<std::string> events = {transcribing};
    if (display) {
      events.push_back(R"(snippet-near-miss {"heard":"klinic letter","trigger":"clinic letter"})");
    }
    events.insert(events.end(), {formatting, result_event(display ? "Klinic letter." : ""), done});
    EXPECT_EQ(event_list(), events);
    EXPECT_EQ(
        log_messages(),
        run_log({"provider resolved: Groq", "transcribe: request sent",
                 "transcribe: got 13 characters",
                 "snippet near miss: heard \"klinic letter\", closest \"clinic letter\"",
                 "paste: scheduling on main thread", "paste: done \u2014 dictation complete"}));
  }
}

class TranscriptionRetry : public PipelineTest {};

TEST_F(TranscriptionRetry, FailureOnThePrimaryRetriesOnTheOtherProviderAndFormatsOnThePrimary) {
  set_key(Provider::Groq, groq_key);
  set_key(Provider::OpenAI, openai_key);
  server.set_reply("POST", groq_speech, Reply::json(500, R"({"error":"down"})"));
  hear(openai_speech, "from the other side");
  answer(groq_chat, "From the other side.");
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "From the other side.");
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{std::string(groq_speech), std::string(openai_speech),
                                      std::string(groq_chat)}));
  EXPECT_EQ(log_messages(),
            run_log({"provider resolved: Groq", "transcribe: request sent",
                     "transcribe failed on Groq (Transcription request failed with HTTP status 500 "
                     "Internal Server Error.); retrying on OpenAI",
                     "transcribe: got 19 characters", "paste: scheduling on main thread",
                     "paste: done \u2014 dictation complete"}));
}

TEST_F(TranscriptionRetry, WithoutASecondKeyThePrimarySentenceEndsTheRun) {
  set_key(Provider::Groq, groq_key);
  server.set_reply("POST", groq_speech, Reply::json(500, R"({"error":"down"})"));
  record();
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Transcription request failed with HTTP status 500 Internal Server Error.");
  EXPECT_EQ(log_messages(), run_log({"provider resolved: Groq", "transcribe: request sent"}));
  EXPECT_EQ(event_list(), std::vector<std::string>{transcribing});
  EXPECT_TRUE(clipboard_.writes().empty());
  wait_until_idle();
  EXPECT_EQ(panels_.panel().calls(), std::vector<FakePanel::Call>{FakePanel::Call::Hide});
}

TEST_F(TranscriptionRetry, BothProvidersFailingEndsWithTheSecondSentence) {
  set_key(Provider::Groq, groq_key);
  set_key(Provider::OpenAI, openai_key);
  server.set_reply("POST", groq_speech, Reply::json(500, "{}"));
  server.set_reply("POST", openai_speech, Reply::json(401, "{}"));
  record();
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Your OpenAI key was not accepted \u2014 check it in AI & API.");
}

// Answers far past the clients' limit: the refusal is the transcription's failure, and the
// fallback of the cleanup; no event carries the answer.
constexpr std::size_t hundred_megabytes = 100'000'000;

TEST_F(TranscriptionRetry, HundredMegabyteTranscriptsOnBothProvidersEndTheRunWithoutAResult) {
  set_key(Provider::Groq, groq_key);
  set_key(Provider::OpenAI, openai_key);
  server.set_reply("POST", groq_speech, Reply::stream_body(200, hundred_megabytes, true));
  server.set_reply("POST", openai_speech, Reply::stream_body(200, hundred_megabytes, false));
  record();
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Transcription response was invalid: the answer is larger than the 16 MiB limit");
  EXPECT_EQ(event_list(), std::vector<std::string>{transcribing});
  EXPECT_TRUE(clipboard_.writes().empty());
}

// Long enough for a test to change a data file while the transcription request is out, on
// however loaded a machine.
constexpr auto transcription_delay = 2s;

class FileReads : public PipelineTest {
 protected:
  // Runs the pipeline while the transcription reply is held back, and calls `meanwhile` once the
  // request has reached the server (so the reads before transcribing are behind us).
  Result<std::string> run_changing_files_during_transcription(std::function<void()> meanwhile) {
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    process_recording(app_, [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
    EXPECT_TRUE(server.wait_for_requests(1, testing::wait_limit));
    meanwhile();
    if (future.wait_for(testing::wait_limit) != std::future_status::ready) {
      ADD_FAILURE() << "the pipeline never answered";
      return fail("timeout");
    }
    return future.get();
  }
};

struct ReadFailureCase {
  const char* name;
  const char* file;           // the data file made unreadable
  bool during_transcription;  // broken only once the transcription request is out
  bool professional_template;
  std::string sentence_start;
  std::vector<std::string> events;
  std::vector<std::string> log_middle;
  std::size_t speech_requests;
};

TEST_F(FileReads, UnreadableFilesEndTheRunAtTheirStep) {
  const std::vector<std::string> before_transcribing = {"provider resolved: Groq"};
  const std::vector<std::string> after_transcribing = {
      "provider resolved: Groq", "transcribe: request sent", "transcribe: got 12 characters"};
  // The template row comes last: its mode and active template stay set.
  const std::vector<ReadFailureCase> cases = {
      {"vocabulary",
       "vocabulary.json",
       false,
       false,
       "Could not read vocabulary: ",
       {},
       before_transcribing,
       0},
      {"snippets, read for the hint words",
       "snippets.json",
       false,
       false,
       "Could not read snippets: ",
       {},
       before_transcribing,
       0},
      {"snippets, read again for matching",
       "snippets.json",
       true,
       false,
       "Could not read snippets: ",
       {transcribing},
       after_transcribing,
       1},
      {"active template, after formatting is announced",
       "templates.json",
       false,
       true,
       "Could not read templates: ",
       {transcribing, formatting},
       after_transcribing,
       1},
  };
  set_key(Provider::Groq, groq_key);
  server.set_reply(
      "POST", groq_speech,
      Reply::json(200, testing::transcript_json("note to self")).after(transcription_delay));
  answer(groq_chat, "Note to self.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    for (auto name : {"vocabulary.json", "snippets.json", "templates.json"}) {
      std::filesystem::remove(file(name), ignored);
    }
    if (c.professional_template) {
      set_mode("professional");
      ASSERT_TRUE(store::save_template(store_, "Letter", "Dear colleague,"));
      ASSERT_TRUE(store::set_active_template(store_, "Letter"));
    }
    server.clear_requests();
    keyboard_.clear();
    const auto writes_before = clipboard_.writes().size();
    if (!c.during_transcription) write_file(c.file, "{not json");
    record();

    auto result =
        c.during_transcription
            ? run_changing_files_during_transcription([&] { write_file(c.file, "{not json"); })
            : run_pipeline();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind(c.sentence_start, 0), 0u) << result.error();
    EXPECT_EQ(event_list(), c.events);
    EXPECT_EQ(log_messages(), run_log(c.log_middle));
    EXPECT_EQ(server.requests_to(groq_speech).size(), c.speech_requests);
    EXPECT_TRUE(server.requests_to(groq_chat).empty()) << "no model is asked";
    EXPECT_EQ(clipboard_.writes().size(), writes_before) << "nothing is pasted";
    EXPECT_TRUE(keyboard_.events().empty());
    wait_until_idle();
    EXPECT_EQ(panels_.panel().calls(), std::vector<FakePanel::Call>{FakePanel::Call::Hide});
    EXPECT_FALSE(app_.state().pipeline_lock.is_held());
  }
}

TEST_F(FileReads, HintsComeFromTheFirstSnippetReadAndMatchingFromTheSecond) {
  set_provider("openai");
  set_key(Provider::OpenAI, openai_key);
  add_snippet("alpha beta", "from the first file");
  server.set_reply(
      "POST", openai_speech,
      Reply::json(200, testing::transcript_json("sign off")).after(transcription_delay));
  record();
  auto result = run_changing_files_during_transcription([this] {
    std::error_code ignored;
    std::filesystem::remove(file("snippets.json"), ignored);
    add_snippet("Sign off", "Kind regards");
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Kind regards");
  auto speech = server.requests_to(openai_speech);
  ASSERT_EQ(speech.size(), 1u);
  auto keywords = speech[0].part_values("keywords[]");
  EXPECT_NE(std::find(keywords.begin(), keywords.end(), "alpha beta"), keywords.end());
  EXPECT_EQ(std::find(keywords.begin(), keywords.end(), "Sign off"), keywords.end());
  auto log = log_messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "snippet fired: \"Sign off\" (heard \"sign off\")"),
            log.end());
}

class FormattingRetry : public PipelineTest {};

const std::string long_dictation =
    "the patient reports mild pain in the left knee after walking for more than twenty minutes "
    "each day";
const std::string long_cleaned =
    "The patient reports mild pain in the left knee after walking for more than twenty minutes "
    "each day.";
const std::string refusal =
    "Formatting returned 0.03\u00d7 the dictation \u2014 treating it as a refusal.";

TEST_F(FormattingRetry, GuardRefusalIsRetriedOnTheOtherProvider) {
  set_key(Provider::Groq, groq_key);
  set_key(Provider::OpenAI, openai_key);
  hear(groq_speech, long_dictation);
  answer(groq_chat, "OK.");
  answer(openai_chat, long_cleaned);
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, long_cleaned);
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{std::string(groq_speech), std::string(groq_chat),
                                      std::string(openai_chat)}));
  EXPECT_EQ(log_messages(),
            run_log({"provider resolved: Groq", "transcribe: request sent",
                     fmt::format("transcribe: got {} characters", long_dictation.size()),
                     "formatting failed on Groq (" + refusal + "); retrying on OpenAI",
                     "paste: scheduling on main thread", "paste: done \u2014 dictation complete"}));
}

TEST_F(FormattingRetry, BothAttemptsFailingPastesTheRuleProcessedText) {
  set_key(Provider::Groq, groq_key);
  set_key(Provider::OpenAI, openai_key);
  hear(groq_speech, long_dictation);
  answer(groq_chat, "OK.");
  server.set_reply("POST", openai_chat, Reply::json(500, "{}"));
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, long_dictation);
  EXPECT_EQ(pasted(), long_dictation);
  auto log = log_messages();
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[6], "formatting failed on Groq (" + refusal + "); retrying on OpenAI");
  EXPECT_EQ(
      log[7],
      "formatting unavailable (Formatting request failed with HTTP status 500 Internal Server "
      "Error.); pasting raw transcript");
}

TEST_F(FormattingRetry, WithoutASecondKeyTheFirstFailureFallsBack) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, long_dictation);
  answer(groq_chat, "OK.");
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, long_dictation);
  EXPECT_EQ(server.requests_to(groq_chat).size(), 1u);
  EXPECT_EQ(log_messages(),
            run_log({"provider resolved: Groq", "transcribe: request sent",
                     fmt::format("transcribe: got {} characters", long_dictation.size()),
                     "formatting unavailable (" + refusal + "); pasting raw transcript",
                     "paste: scheduling on main thread", "paste: done \u2014 dictation complete"}));
}

TEST_F(FormattingRetry, AHundredMegabyteCleanedTextFallsBackToTheRuleProcessedText) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, long_dictation);
  server.set_reply("POST", groq_chat, Reply::stream_body(200, hundred_megabytes, true));
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, long_dictation);
  EXPECT_EQ(shell_.payloads("recording-result"),
            std::vector<std::string>{json::quote(long_dictation)});
  EXPECT_EQ(log_messages(),
            run_log({"provider resolved: Groq", "transcribe: request sent",
                     fmt::format("transcribe: got {} characters", long_dictation.size()),
                     "formatting unavailable (Formatting response was invalid: the answer is "
                     "larger than the 16 MiB limit); pasting raw transcript",
                     "paste: scheduling on main thread", "paste: done \u2014 dictation complete"}));
}

TEST_F(FormattingRetry, CoolingPrimaryStartsOnTheOtherAndRetriesBackOnThePrimary) {
  set_key(Provider::Groq, groq_key);
  set_key(Provider::OpenAI, openai_key);
  providers_.api_health().note_api_issue(Provider::Groq, providers::ApiJob::Format,
                                         providers::ApiIssue::RateLimited);
  hear(groq_speech, "cool it");
  server.set_reply("POST", openai_chat, Reply::json(500, "{}"));
  answer(groq_chat, "Cool it.");
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Cool it.");
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{std::string(groq_speech), std::string(openai_chat),
                                      std::string(groq_chat)}));
  EXPECT_EQ(
      log_messages(),
      run_log({"provider resolved: Groq", "transcribe: request sent",
               "transcribe: got 7 characters", "Groq is cooling off; formatting on OpenAI first",
               "formatting failed on OpenAI (Formatting request failed with HTTP status 500 "
               "Internal Server Error.); retrying on Groq",
               "paste: scheduling on main thread", "paste: done \u2014 dictation complete"}));
}

TEST_F(FormattingRetry, CoolingPrimaryWithoutAnotherKeyStaysOnThePrimary) {
  set_key(Provider::Groq, groq_key);
  providers_.api_health().note_api_issue(Provider::Groq, providers::ApiJob::Format,
                                         providers::ApiIssue::RateLimited);
  hear(groq_speech, "cool it");
  answer(groq_chat, "Cool it.");
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{std::string(groq_speech), std::string(groq_chat)}));
  for (const auto& line : log_messages()) EXPECT_EQ(line.find("cooling off"), std::string::npos);
}

TEST_F(FormattingRetry, BlankRuleProcessedTextAsksNoModel) {
  set_key(Provider::Groq, groq_key);
  set_mode("professional");
  hear(groq_speech, "new paragraph");
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "\n\n");
  EXPECT_EQ(pasted(), "\n\n");
  EXPECT_TRUE(server.requests_to(groq_chat).empty());
  EXPECT_EQ(event_list(),
            (std::vector<std::string>{transcribing, formatting, result_event("\n\n"), done}));
  EXPECT_EQ(
      log_messages(),
      run_log({"provider resolved: Groq", "transcribe: request sent",
               "transcribe: got 13 characters", "template skipped: no active template selected",
               "paste: scheduling on main thread", "paste: done \u2014 dictation complete"}));
}

// The result, "done" and the panel hide wait until the target has fetched the pasted text: the
// redraws they cause would compete with the target handling the chord.
class SlowTarget : public PipelineTest {
 protected:
  // Runs a dictation whose target is slow; `release` lets the wait end.
  void paste_waits_until(const std::function<void()>& release) {
    set_key(Provider::Groq, groq_key);
    hear(groq_speech, "slow target");
    answer(groq_chat, "Slow target.");
    record();
    clipboard_.hold_reads();
    auto answered = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answered->get_future();
    process_recording(app_,
                      [answered](Result<std::string> r) { answered->set_value(std::move(r)); });
    ASSERT_TRUE(clipboard_.wait_for_read_waiter(testing::wait_limit)) << "the paste never waited";

    EXPECT_EQ(keyboard_.event_names(), full_chord) << "the keys go before the wait";
    EXPECT_EQ(event_list(), (std::vector<std::string>{transcribing, formatting}));
    EXPECT_TRUE(panels_.panel().calls().empty());
    EXPECT_TRUE(app_.state().pipeline_lock.is_held());
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);

    release();
    ASSERT_EQ(future.wait_for(testing::wait_limit), std::future_status::ready);
    auto result = future.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "Slow target.");
    EXPECT_EQ(event_list(), (std::vector<std::string>{transcribing, formatting,
                                                      result_event("Slow target."), done}));
    wait_until_idle();
    EXPECT_EQ(panels_.panel().calls(), std::vector<FakePanel::Call>{FakePanel::Call::Hide});
    EXPECT_FALSE(app_.state().pipeline_lock.is_held());
    const auto log = log_messages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "paste: done \u2014 dictation complete"), 1);
  }
};

TEST_F(SlowTarget, EverythingAfterThePasteWaitsUntilTheTargetFetchesTheText) {
  paste_waits_until([this] { clipboard_.serve_read(); });
}

TEST_F(SlowTarget, AnotherProgramCopyingOverTheTextEndsTheWait) {
  paste_waits_until([this] { clipboard_.put_text("copied by another program"); });
}

// A target that never asks for the text holds nothing up for longer than the limit.
class TargetThatNeverReads : public PipelineTest {
 protected:
  static Timings short_limit() {
    Timings timings = testing::test_timings();
    timings.paste_read_limit = 40ms;
    return timings;
  }
  TargetThatNeverReads() : PipelineTest(short_limit()) {}
};

TEST_F(TargetThatNeverReads, TheRunEndsAtTheLimitAndALateReadReportsNothingTwice) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, "nobody reads");
  answer(groq_chat, "Nobody reads.");
  record();
  clipboard_.hold_reads();
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  const auto reported =
      std::vector<std::string>{transcribing, formatting, result_event("Nobody reads."), done};
  EXPECT_EQ(event_list(), reported);
  const auto log = log_messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "paste: the text was not fetched within 40 ms"),
            log.end());
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());

  clipboard_.serve_read();
  wait_until_idle();
  EXPECT_EQ(event_list(), reported);
  const auto after = log_messages();
  EXPECT_EQ(std::count(after.begin(), after.end(), "paste: done \u2014 dictation complete"), 1);
}

class PasteRoad : public PipelineTest {};

TEST_F(PasteRoad, FailedPasteAbortsWithoutResultOrDone) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, "lost words");
  answer(groq_chat, "Lost words.");
  clipboard_.fail_write("the clipboard owner went away");
  record();
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not copy text to clipboard: the clipboard owner went away");
  EXPECT_EQ(event_list(), (std::vector<std::string>{transcribing, formatting}));
  EXPECT_TRUE(keyboard_.events().empty());
  auto log = log_messages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "paste: scheduling on main thread");
  wait_until_idle();
  EXPECT_EQ(panels_.panel().calls(), std::vector<FakePanel::Call>{FakePanel::Call::Hide});
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());
}

TEST_F(PasteRoad, MainThreadThatCannotTakeThePasteAborts) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, "lost words");
  answer(groq_chat, "Lost words.");
  record();
  shell_.fail_posts("the event loop has ended");
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not schedule paste on the main thread: the event loop has ended");
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());
}

TEST_F(PasteRoad, PasteJobDroppedByTheMainLoopIsALostResult) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, "lost words");
  answer(groq_chat, "Lost words.");
  record();
  // The paste queues behind a held main loop, which is then stopped: queued jobs are dropped.
  ASSERT_TRUE(shell_.hold_main());
  auto answered = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answered->get_future();
  process_recording(app_, [answered](Result<std::string> r) { answered->set_value(std::move(r)); });
  EXPECT_TRUE(shell_.wait_for_queued(1)) << "the paste never reached the main loop";
  shell_.stop();
  ASSERT_EQ(future.wait_for(testing::wait_limit), std::future_status::ready);
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Paste result was lost: the sending end was dropped");
  EXPECT_EQ(server.requests_to(groq_chat).size(), 1u) << "the run got as far as the paste";
  EXPECT_TRUE(clipboard_.writes().empty());
}

// A main loop that never comes to the paste: the run ends at the limit, and the paste, once the
// loop does come to it, is not made behind the user's back.
class StalledMainLoop : public PipelineTest {
 protected:
  static Timings short_result_limit() {
    Timings timings = testing::test_timings();
    timings.paste_result_limit = std::chrono::milliseconds(300);
    return timings;
  }
  StalledMainLoop() : PipelineTest(short_result_limit()) {}
};

TEST_F(StalledMainLoop, TheRunEndsAtTheLimitAndTheLatePasteIsNeverMade) {
  set_key(Provider::Groq, groq_key);
  hear(groq_speech, "stalled words");
  answer(groq_chat, "Stalled words.");
  record();
  ASSERT_TRUE(shell_.hold_main());
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Paste result was lost: no result within 300 ms");
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());

  shell_.release_main();
  wait_until_idle();
  EXPECT_TRUE(clipboard_.writes().empty());
  EXPECT_TRUE(keyboard_.events().empty());
}

TEST_F(PasteRoad, PendingTemplateIsPastedAsStoredWithoutTheRecorder) {
  set_key(Provider::Groq, groq_key);
  record();
  app_.state().pending_template.lock().value() = "Dear {name},\n\nKind regards";
  auto result = run_pipeline();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Dear {name},\n\nKind regards");
  EXPECT_EQ(pasted(), "Dear {name},\n\nKind regards");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(event_list(),
            (std::vector<std::string>{result_event("Dear {name},\n\nKind regards"), done}));
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"pipeline: waiting for lock", "pipeline: lock acquired",
                                      "template insertion: using the existing paste pipeline",
                                      "paste: scheduling on main thread",
                                      "paste: done \u2014 dictation complete"}));
  EXPECT_TRUE(app_.state().recorder.lock()->is_recording()) << "the recorder was not stopped";
  EXPECT_FALSE(app_.state().pending_template.lock().value().has_value());
}

TEST_F(PasteRoad, PoisonedLocksAbortWithTheirSentences) {
  set_key(Provider::Groq, groq_key);
  auto poison = [](auto& guarded) {
    try {
      auto held = guarded.lock();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  };
  poison(app_.state().recorder);
  auto result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not access the recorder: poisoned lock: another task failed inside");
  poison(app_.state().pending_template);
  result = run_pipeline();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not access the pending template: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace kestrova::dictation
