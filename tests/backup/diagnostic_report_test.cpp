#include "backup/diagnostic_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/library_server.hpp"
#include "backup/report_masking.hpp"
#include "backup_fixture.hpp"
#include "store/settings.hpp"
#include "store/templates.hpp"

namespace kestrova::backup {
namespace {

using testing::Answer;
using testing::BackupTest;
using testing::LibraryServer;

constexpr std::string_view report_head =
    "== Kestrova diagnostic report ==\n"
    "version: 0.4.7\n"
    "os: linux (x86_64)\n"
    "provider: groq cleanup: exact template_active: false show_result: true\n"
    "-- recent log --\n";

std::string numbered_lines(int count, std::string_view ending) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += fmt::format("[{}] line {}{}", 1000 + i, i, ending);
  return out;
}

class DiagnosticReport : public BackupTest {
 protected:
  void write_log(std::string_view content) const { write_file("kestrova.log", content); }
  std::string log_section() {
    const std::string report = build_diagnostic_report(services_);
    EXPECT_TRUE(report.starts_with(report_head)) << report;
    return report.substr(report_head.size());
  }
};

struct LogCase {
  const char* name;
  std::optional<std::string> log;
  std::string section;
};

TEST_F(DiagnosticReport, TheLogSectionHoldsTheLastLinesOrTheFallback) {
  const std::vector<LogCase> rows = {
      {"no log file", std::nullopt, "(no log file yet)\n"},
      {"not UTF-8", std::string("[1] caf\xe9\n"), "(no log file yet)\n"},
      {"an empty log", std::string(), "\n"},
      {"151 lines drop the first", numbered_lines(151, "\n"),
       numbered_lines(151, "\n").substr(numbered_lines(1, "\n").size())},
      {"10 lines are all kept", numbered_lines(10, "\n"), numbered_lines(10, "\n")},
      {"carriage returns are dropped", numbered_lines(3, "\r\n"), numbered_lines(3, "\n")},
      {"a last line without its line feed", "[1] one\n[2] two", "[1] one\n[2] two\n"},
  };
  for (const LogCase& row : rows) {
    SCOPED_TRACE(row.name);
    clear_log();
    if (row.log) write_log(*row.log);
    EXPECT_EQ(log_section(), row.section);
  }
}

TEST_F(DiagnosticReport, ALinkInTheLogsPlaceIsNotRead) {
  clear_log();
  write_file("elsewhere.txt", "[1] what another file holds\n");
  std::filesystem::create_symlink(file("elsewhere.txt"), file("kestrova.log"));
  EXPECT_EQ(log_section(), "(no log file yet)\n");
}

TEST_F(DiagnosticReport, WithoutAHomeFolderTheReportEndsAfterTheLogHeading) {
  store::Store homeless(store::Store::Options{keychain_, clipboard_, std::nullopt});
  EXPECT_EQ(build_diagnostic_report(Services{homeless, clipboard_, providers_}), report_head);
}

struct SettingsCase {
  const char* name;
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  std::string line;
};

TEST_F(DiagnosticReport, TheSettingsLineShowsTheFourSettings) {
  const std::vector<SettingsCase> rows = {
      {"defaults", {}, "provider: groq cleanup: exact template_active: false show_result: true"},
      {"all set",
       {{"active_provider", "openai"},
        {"cleanup_mode", "Professional"},
        {"active_template", "Notes"},
        {"show_latest_result", "off"}},
       "provider: openai cleanup: professional template_active: true show_result: false"},
      {"a template whatever the mode",
       {{"cleanup_mode", "polished"}, {"active_template", "X"}},
       "provider: groq cleanup: polished template_active: true show_result: true"},
      {"a blank template name",
       {{"active_template", "   "}},
       "provider: groq cleanup: exact template_active: false show_result: true"},
  };
  for (const SettingsCase& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::string_view account :
         {"active_provider", "cleanup_mode", "active_template", "show_latest_result"})
      ASSERT_TRUE(store::clear_key(store_, account));
    for (const auto& [account, value] : row.keys) set_key(account, value);
    const std::string report = build_diagnostic_report(services_);
    EXPECT_EQ(
        report.substr(0, report.find("-- recent log --")),
        "== Kestrova diagnostic report ==\nversion: 0.4.7\nos: linux (x86_64)\n" + row.line + "\n");
  }
}

TEST_F(DiagnosticReport, UserEntriesAndKeysNeverReachTheReportAndTheLogStaysAsItWas) {
  const std::string openai_key = "sk-proj-Zq81mVx0TaJr4";
  const std::string groq_key = "plainword42";  // not key-shaped: masked as a stored key
  set_key("openai_api_key", openai_key);
  set_key("groq_api_key", groq_key);
  const std::string log =
      "[1] snippet fired: \"sign off\" (heard \"please sign off now\")\n"
      "[2] snippet near miss: heard \"my \"quoted\" address\", closest \"my address\"\n"
      "[3] snippet fired: \"x\" (heard \"cut short\n"
      "[4] transcribe failed on Groq (Groq key " +
      groq_key +
      " was rejected); retrying\n"
      "[5] request header Authorization: Bearer " +
      openai_key +
      "\n"
      "[6] someone pasted sk-abcdefgh12 and AbCdEfGhIjKlMnOpQrSt1234UvWxYz5678 here\n"
      "[7] audio captured: 32044 bytes, session 2b9f0c1e-77aa-4d0e-9c1f-3a5b7c9d1e2f\n"
      "[8] paste: done \u2014 dictation complete\n"
      "[9] snippet fired: \"say \"hi\" (heard \"\" twice\" (heard \"hi\")\n"
      "[10] snippet near miss: heard \"adress\", closest \"my \"ad\n"
      "[11] template active: \"Discharge Summary\" (1234 chars)\n"
      "[12] template active: \"Ward \" (3) round\" (56 chars)\n"
      "[13] template skipped: \"Old Notes\" not found among 3 installed\n"
      "[14] template active: \"Discharge Su\n"
      "[15] template skipped: \"12\" not found among 12\n";
  write_log(log);
  EXPECT_EQ(log_section(),
            "[1] snippet fired: \"[snippet removed]\" (heard \"[dictated text removed]\")\n"
            "[2] snippet near miss: heard \"[dictated text removed]\", closest \"[snippet "
            "removed]\"\n"
            "[3] snippet fired: \"[snippet removed]\" (heard \"[dictated text removed]\n"
            "[4] transcribe failed on Groq (Groq key [key removed] was rejected); retrying\n"
            "[5] request header Authorization: Bearer [key removed]\n"
            "[6] someone pasted [key removed] and [key removed] here\n"
            "[7] audio captured: 32044 bytes, session [key removed]\n"
            "[8] paste: done \u2014 dictation complete\n"
            "[9] snippet fired: \"[snippet removed]\" (heard \"[dictated text removed]\")\n"
            "[10] snippet near miss: heard \"[dictated text removed]\", closest \"[snippet "
            "removed]\n"
            "[11] template active: \"[template removed]\" (1234 chars)\n"
            "[12] template active: \"[template removed]\" (56 chars)\n"
            "[13] template skipped: \"[template removed]\" not found among 3 installed\n"
            "[14] template active: \"[template removed]\n"
            "[15] template skipped: \"[template removed]\n");
  EXPECT_EQ(test_support::read_bytes(file("kestrova.log")), log);
}

// The lines as the template store itself writes them, so the masks follow its wording.
TEST_F(DiagnosticReport, TemplateLinesOfTheStoreAreMasked) {
  set_templates({{"Discharge Summary", "Diagnosis:"}});
  set_key("cleanup_mode", "professional");
  for (std::string_view active : {"Discharge Summary", "Old Notes"}) {
    set_key("active_template", active);
    ASSERT_TRUE(store::active_template_body(store_));
  }
  const std::string report = build_diagnostic_report(services_);
  EXPECT_NE(report.find("template active: \"[template removed]\" (10 chars)"), std::string::npos)
      << report;
  EXPECT_NE(report.find("template skipped: \"[template removed]\" not found among 1 installed"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Discharge Summary"), std::string::npos) << report;
  EXPECT_EQ(report.find("Old Notes"), std::string::npos) << report;
}

TEST(ReportMask, LeavesOrdinaryLinesAlone) {
  const ReportMask mask({Secret("abc")});
  for (std::string_view line :
       {"[1734567890] pipeline: lock acquired", "[1] provider resolved: Groq",
        "[2] template skipped: cleanup mode is \"polished\"",
        "[5] template skipped: no active template selected",
        "[6] credential store empty for \"groq_api_key\" \u2014 restored from mirror",
        "[3] whisper-large-v3-turbo has retired; using whisper-large-v3 instead", "[4] abc"}) {
    EXPECT_EQ(mask.apply(line), line);
  }
}

TEST_F(DiagnosticReport, CopyPutsTheReportOnTheClipboard) {
  write_log("[1] recording started\n");
  for (int round = 0; round < 2; ++round) {
    auto answer = copy_diagnostic_report(services_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Report copied \u2014 paste it into an email to support@kestrova.app.");
    EXPECT_EQ(clipboard_.peek(), build_diagnostic_report(services_));
  }
  clipboard_.fail_write("owner went away");
  EXPECT_EQ(copy_diagnostic_report(services_).error(),
            "Could not copy the report: owner went away");
  clipboard_.fail_open("no display");
  EXPECT_EQ(copy_diagnostic_report(services_).error(), "Could not open the clipboard: no display");
}

struct SendCase {
  const char* name;
  Answer answer;
  std::string result;  // the answer's text or the refusal
  bool sent;
};

TEST_F(DiagnosticReport, SendPostsTheReportAndReadsTheVerdict) {
  const std::string fixed = "The report could not be sent. Please try again shortly.";
  Answer dropped;
  dropped.break_off = true;
  const std::vector<SendCase> rows = {
      {"accepted", Answer::text(R"({"accepted": true})"),
       "Report sent \u2014 support can now see what your app saw. Nothing you dictated is "
       "included.",
       true},
      {"refused with a message",
       Answer::text(R"({"accepted": false, "message": " Reports are paused today. "})", 429),
       " Reports are paused today. ", false},
      {"refused with a blank message", Answer::text(R"({"accepted": false, "message": " "})", 400),
       fixed, false},
      {"accepted false with 200", Answer::text(R"({"accepted": false})"), fixed, false},
      {"accepted but not 200", Answer::text(R"({"accepted": true})", 202), fixed, false},
      {"not JSON", Answer::text("<html>busy</html>", 503), fixed, false},
      {"broken off", dropped, fixed, false},
  };
  LibraryServer server;
  write_log("[1] recording started\n");
  for (const SendCase& row : rows) {
    SCOPED_TRACE(row.name);
    server.serve(std::string(LibraryServer::report_path), row.answer);
    auto answer = send_diagnostic_report(services_, server.support_endpoint());
    EXPECT_EQ(answer ? *answer : answer.error(), row.result);
    EXPECT_EQ(answer.has_value(), row.sent);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), rows.size());
  EXPECT_EQ(requests.front().method, "POST");
  EXPECT_EQ(requests.front().path, LibraryServer::report_path);
  EXPECT_EQ(
      requests.front().body,
      json::to_compact(json::Value(json::Object{{"report", build_diagnostic_report(services_)}})));
}

TEST_F(DiagnosticReport, AnUnreachableEndpointGivesTheFixedSentence) {
  auto answer = send_diagnostic_report(services_, "http://127.0.0.1:1/api/support");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The report could not be sent. Please try again shortly.");
}

}  // namespace
}  // namespace kestrova::backup
