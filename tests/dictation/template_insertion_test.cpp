#include "dictation/template_insertion.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline_fixture.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeShell;
using testing::PipelineTest;

class InsertTemplate : public PipelineTest {
 protected:
  explicit InsertTemplate(Timings timings = testing::test_timings()) : PipelineTest(timings) {
    EXPECT_TRUE(store::save_template(store_, "Discharge Summary", "Diagnosis:\n\nPlan:"));
  }

  Status insert(std::string_view name) {
    std::promise<Status> answer;
    auto future = answer.get_future();
    insert_template(app_, name, [&answer](Status s) { answer.set_value(std::move(s)); });
    if (future.wait_for(testing::wait_limit) != std::future_status::ready) {
      ADD_FAILURE() << "insert_template never answered";
      return fail("timeout");
    }
    return future.get();
  }
};

TEST_F(InsertTemplate, FindsTheTemplateIgnoringBlanksAndCaseAndPastesItsBody) {
  clipboard_.put_text("before");
  auto result = insert("  discharge SUMMARY ");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(clipboard_.writes().front(), "Diagnosis:\n\nPlan:");
  EXPECT_EQ(keyboard_.event_names(),
            (std::vector<std::string>{"modifier down", "v down", "v up", "modifier up"}));
  EXPECT_EQ(event_list(),
            (std::vector<std::string>{"recording-result " + json::quote("Diagnosis:\n\nPlan:"),
                                      "recording-status \"done\""}));
  shell_.wait_idle();
  EXPECT_EQ(shell_.window_calls(),
            (std::vector<FakeShell::WindowCall>{{FakeShell::WindowCall::Hide, "main"}}));
  EXPECT_EQ(shell_.window_visible("main"), false) << "the window stays hidden";
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"pipeline: waiting for lock", "pipeline: lock acquired",
                                      "template insertion: using the existing paste pipeline",
                                      "paste: scheduling on main thread",
                                      "paste: done \u2014 dictation complete"}));
  EXPECT_FALSE(app_.state().pending_template.lock().value().has_value());
}

TEST_F(InsertTemplate, DisplayOffStillPastesAndReportsAnEmptyResult) {
  set_display(false);
  ASSERT_TRUE(insert("Discharge Summary"));
  EXPECT_EQ(clipboard_.writes().front(), "Diagnosis:\n\nPlan:");
  EXPECT_EQ(shell_.payloads("recording-result"), std::vector<std::string>{"\"\""});
}

struct RefusalCase {
  const char* name;
  std::string template_name;
  std::function<void(InsertTemplate&, std::vector<PipelinePermit>&)> arrange;
  std::string sentence;
  bool pending_stays;  // a body that was pending before stays pending
};

class InsertTemplateRefusals : public InsertTemplate {
 public:
  void hold_lock(std::vector<PipelinePermit>& held) {
    held.push_back(app_.state().pipeline_lock.try_acquire());
  }
  void start() { ASSERT_TRUE(start_recording(app_)); }
  void make_pending() { app_.state().pending_template.lock().value() = "other body"; }
  void break_file() { write_file("templates.json", "{not json"); }
  void poison_pending() { poison(app_.state().pending_template); }
  void poison_recorder() { poison(app_.state().recorder); }

 private:
  template <class T>
  static void poison(Guarded<T>& guarded) {
    try {
      auto held = guarded.lock();
      throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }
};

TEST_F(InsertTemplateRefusals, RefuseBeforeAnythingIsHiddenOrLogged) {
  const std::vector<RefusalCase> cases = {
      {"blank name", "  \t ", nullptr, "Template name is empty.", false},
      {"unknown name", "Referral", nullptr, "That template could not be found.", false},
      {"pipeline busy", "Discharge Summary",
       [](InsertTemplate& t, std::vector<PipelinePermit>& held) {
         static_cast<InsertTemplateRefusals&>(t).hold_lock(held);
       },
       "Kestrova is still processing the previous recording.", false},
      {"recording running", "Discharge Summary",
       [](InsertTemplate& t, std::vector<PipelinePermit>&) {
         static_cast<InsertTemplateRefusals&>(t).start();
       },
       "Stop the current recording before inserting a template.", false},
      {"another insertion pending", "Discharge Summary",
       [](InsertTemplate& t, std::vector<PipelinePermit>&) {
         static_cast<InsertTemplateRefusals&>(t).make_pending();
       },
       "A template is already being inserted.", true},
      // A poisoned lock stays poisoned, so these two rows come last, in this order; the second
      // also shows that the recorder is checked before the pending slot.
      {"pending template lock poisoned", "Discharge Summary",
       [](InsertTemplate& t, std::vector<PipelinePermit>&) {
         static_cast<InsertTemplateRefusals&>(t).poison_pending();
       },
       "Could not access the pending template: poisoned lock: another task failed inside", false},
      {"recorder lock poisoned", "Discharge Summary",
       [](InsertTemplate& t, std::vector<PipelinePermit>&) {
         static_cast<InsertTemplateRefusals&>(t).poison_recorder();
       },
       "Could not access the recorder: poisoned lock: another task failed inside", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PipelinePermit> held;
    if (c.arrange) c.arrange(*this, held);
    wait_until_idle();
    clear_log();
    shell_.clear_records();
    auto result = insert(c.template_name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.sentence);
    EXPECT_TRUE(log_messages().empty());
    EXPECT_TRUE(shell_.events().empty());
    shell_.wait_idle();
    EXPECT_TRUE(shell_.window_calls().empty()) << "the settings window stays visible";
    EXPECT_EQ(app_.state().pending_template.lock().value().has_value(), c.pending_stays);
    held.clear();
    EXPECT_FALSE(app_.state().pipeline_lock.is_held()) << "the permit was given back";
    // Undo the arrangement for the next row.
    app_.state().pending_template.lock().value().reset();
    (void)app_.state().recorder.lock()->stop_to_wav();
  }
}

TEST_F(InsertTemplateRefusals, UnreadableTemplatesFileIsRefusedWithTheReadersSentence) {
  break_file();
  auto result = insert("Discharge Summary");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Could not read templates: ", 0), 0u) << result.error();
  EXPECT_TRUE(shell_.window_calls().empty());
}

TEST_F(InsertTemplate, FailedPasteShowsTheWindowAgainAndReportsTwice) {
  clipboard_.fail_write("no clipboard owner");
  auto result = insert("Discharge Summary");
  ASSERT_FALSE(result);
  const std::string sentence = "Could not copy text to clipboard: no clipboard owner";
  EXPECT_EQ(result.error(), sentence);
  EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{json::quote(sentence)});
  EXPECT_EQ(stderr_lines(), std::vector<std::string>{sentence + "\n"});
  shell_.wait_idle();
  EXPECT_EQ(shell_.window_calls(),
            (std::vector<FakeShell::WindowCall>{{FakeShell::WindowCall::Hide, "main"},
                                                {FakeShell::WindowCall::Show, "main"}}));
  EXPECT_EQ(shell_.window_visible("main"), true);
  auto log = log_messages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "ERROR: " + sentence);
  EXPECT_FALSE(app_.state().pending_template.lock().value().has_value()) << "nothing stays pending";
}

class InsertTemplateLongWait : public InsertTemplate {
 protected:
  // Long enough for the test to try a start within the wait, on however loaded a machine.
  static Timings long_wait() {
    auto timings = testing::test_timings();
    timings.template_insert_wait = 3s;
    return timings;
  }
  InsertTemplateLongWait() : InsertTemplate(long_wait()) {}
};

TEST_F(InsertTemplateLongWait, DuringTheWaitThePendingBodyKeepsRecordingsOut) {
  std::promise<Status> answer;
  insert_template(app_, "Discharge Summary",
                  [&answer](Status s) { answer.set_value(std::move(s)); });
  // Within the wait the permit is free again, but the pending body refuses a start.
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());
  auto start = start_recording(app_);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "A template is already being inserted.");
  auto answered = answer.get_future();
  ASSERT_EQ(answered.wait_for(testing::wait_limit), std::future_status::ready);
  EXPECT_TRUE(answered.get());
}

TEST_F(InsertTemplate, MissingSettingsWindowIsIgnored) {
  shell_.remove_window("main");
  ASSERT_TRUE(insert("Discharge Summary"));
  EXPECT_EQ(clipboard_.writes().front(), "Diagnosis:\n\nPlan:");
}

}  // namespace
}  // namespace kestrova::dictation
