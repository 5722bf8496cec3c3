#pragma once
// The library commands against a local library: one catalog of two packs and their files.

#include <string>
#include <string_view>
#include <vector>

#include "backup/library_server.hpp"
#include "backup/template_library.hpp"
#include "backup_fixture.hpp"
#include "support/wait.hpp"

namespace kestrova::backup::testing {

using namespace std::chrono_literals;
using test_support::wait_limit;

// Five templates in "Clinic Basics" (one of them blank); "Letters" lists "referral.txt" again.
constexpr std::string_view catalog = R"({"packs": [
  {"title": "Clinic Basics", "blurb": "Everyday notes", "extra": true, "templates": [
    {"name": "SOAP Note", "file": "soap.txt"},
    {"name": "Referral", "file": "referral.txt"},
    {"name": "Sick Note", "file": "sick.txt"},
    {"name": "Follow-up", "file": "follow-up.txt"},
    {"name": "Blank", "file": "blank.txt"}]},
  {"title": "Letters", "blurb": "To colleagues", "templates": [["Referral", "referral.txt"]]}
]})";

class TemplateLibrary : public BackupTest {
 protected:
  explicit TemplateLibrary(providers::ProviderState::Options options = {}) : BackupTest(options) {
    server_.serve(std::string(LibraryServer::catalog_path), Answer::text(std::string(catalog)));
    serve_file("soap.txt", Answer::text("  Subjective:\nObjective:\n"));
    serve_file("referral.txt", Answer::text("Dear colleague,"));
    serve_file("sick.txt", Answer::text("Unfit for work."));
    serve_file("follow-up.txt", Answer::text("Review in two weeks."));
    serve_file("blank.txt", Answer::text(" \n\t "));
    set_templates({{"soap note", "old body"}});
  }

  void serve_file(std::string_view file, Answer answer) {
    server_.serve(LibraryServer::file_path(file), std::move(answer));
  }
  std::string base() const { return server_.base_url(); }
  // A streamed answer has ended on the server; when the client was to hang up at the size
  // limit, the server got well under half of it out.
  void expect_stream_end(const Answer& answer, bool cut_short) {
    if (answer.streamed_bytes == 0) return;
    const auto sent = server_.next_stream_sent(wait_limit);
    ASSERT_TRUE(sent) << "the streamed answer never ended";
    if (cut_short) {
      EXPECT_LT(*sent, answer.streamed_bytes / 2) << "the client read on";
    }
  }
  std::vector<std::string> file_requests() const {
    std::vector<std::string> files;
    for (const std::string& path : server_.paths()) {
      if (path != LibraryServer::catalog_path) files.push_back(path);
    }
    return files;
  }

  LibraryServer server_;
};

}  // namespace kestrova::backup::testing
