#include "backup/template_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.hpp"
#include "store/templates.hpp"

namespace kestrova::backup {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Gate;
using testing::LibraryServer;
using testing::Template;
using testing::TemplateLibrary;

TEST_F(TemplateLibrary, TheCatalogIsAnsweredInOrderAndEncodesCompactly) {
  auto packs = fetch_library_catalog(services_, base());
  ASSERT_TRUE(packs) << packs.error();
  ASSERT_EQ(packs->size(), 2u);
  EXPECT_EQ(json::to_compact((*packs)[1]),
            R"({"title":"Letters","blurb":"To colleagues","templates":[{"name":"Referral",)"
            R"("file":"referral.txt"}]})");
  EXPECT_EQ(server_.paths(), std::vector<std::string>{std::string(LibraryServer::catalog_path)});
}

struct CatalogCase {
  const char* name;
  Answer answer;
  std::string error;       // the whole sentence, or its start when it ends in ": "
  bool cut_short = false;  // the client hangs up long before the server has sent it all
};

TEST_F(TemplateLibrary, ABadCatalogIsRefusedWithItsSentence) {
  Answer huge;
  huge.streamed_bytes = library_answer_limit + 1;
  Answer announced_100_mb;
  announced_100_mb.streamed_bytes = 100u * 1024u * 1024u;
  Answer broken;
  broken.break_off = true;
  broken.body = R"({"packs": [)";
  const std::vector<CatalogCase> rows = {
      {"a pack without blurb", Answer::text(R"({"packs": [{"title": "A", "templates": []}]})"),
       "The library catalog was invalid: missing field `blurb` at line 1 column 42"},
      {"no packs", Answer::text("{}"), "The library catalog was invalid: "},
      {"not JSON", Answer::text("<html>"), "The library catalog was invalid: "},
      {"a server error", Answer::text("oops", 500),
       "The template library returned HTTP 500 Internal Server Error."},
      {"missing", Answer::text("", 404), "The template library returned HTTP 404 Not Found."},
      {"over the size limit", huge,
       "The library catalog was invalid: the answer is larger than the 4 MiB limit"},
      {"100 MB by its Content-Length", announced_100_mb,
       "The library catalog was invalid: the answer is larger than the 4 MiB limit", true},
      {"broken off", broken, "The library catalog was invalid: "},
  };
  for (const CatalogCase& row : rows) {
    SCOPED_TRACE(row.name);
    server_.serve(std::string(LibraryServer::catalog_path), row.answer);
    auto packs = fetch_library_catalog(services_, base());
    ASSERT_FALSE(packs);
    if (row.error.ends_with(": "))
      EXPECT_TRUE(packs.error().starts_with(row.error)) << packs.error();
    else
      EXPECT_EQ(packs.error(), row.error);
    expect_stream_end(row.answer, row.cut_short);
  }
}

TEST_F(TemplateLibrary, AnUnreachableLibraryIsNamed) {
  auto packs = fetch_library_catalog(services_, "http://127.0.0.1:1/library/templates/");
  ASSERT_FALSE(packs);
  EXPECT_TRUE(packs.error().starts_with("Could not reach the template library: ")) << packs.error();
}

TEST_F(TemplateLibrary, APackIsInstalledMergingNamesIgnoringCaseAndSkippingBlanks) {
  auto answer = install_library_pack(services_, "Clinic Basics", base());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Installed 4 templates from Clinic Basics.");
  EXPECT_EQ(templates(), (std::vector<Template>{{"soap note", "Subjective:\nObjective:"},
                                                {"Referral", "Dear colleague,"},
                                                {"Sick Note", "Unfit for work."},
                                                {"Follow-up", "Review in two weeks."}}));
  EXPECT_EQ(file_requests().size(), 5u) << "the blank file is downloaded, then skipped";
}

TEST_F(TemplateLibrary, APackTitleMustMatchExactly) {
  for (std::string_view title : {"clinic basics", "Clinic Basics ", ""}) {
    SCOPED_TRACE(title);
    auto answer = install_library_pack(services_, title, base());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "That pack could not be found in the library.");
  }
  EXPECT_TRUE(file_requests().empty());
}

struct FailingDownloadCase {
  const char* name;
  Answer answer;
  std::string error;
  bool cut_short = false;  // the client hangs up long before the server has sent it all
};

TEST_F(TemplateLibrary, AFailingThirdDownloadStopsTheInstallAndChangesNothing) {
  Answer broken;
  broken.break_off = true;
  broken.body = "Unfit";
  Answer huge;
  huge.streamed_bytes = 100u * 1024u * 1024u;
  huge.chunked = true;  // no length up front: the limit must hold while the bytes arrive
  const std::vector<FailingDownloadCase> rows = {
      {"not found", Answer::text("", 404),
       "Could not download \"Sick Note\" (HTTP 404 Not Found)."},
      {"broken off", broken, "Could not read \"Sick Note\": "},
      {"100 MB", huge, "Could not read \"Sick Note\": the answer is larger than the 4 MiB limit",
       true},
      {"not UTF-8", Answer::text("Unfit \xff"),
       "Could not read \"Sick Note\": it is not UTF-8 text"},
  };
  const auto before = test_support::read_bytes(file("templates.json"));
  for (const FailingDownloadCase& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t earlier = file_requests().size();
    serve_file("sick.txt", row.answer);
    auto answer = install_library_pack(services_, "Clinic Basics", base());
    ASSERT_FALSE(answer);
    if (row.error.ends_with(": "))
      EXPECT_TRUE(answer.error().starts_with(row.error)) << answer.error();
    else
      EXPECT_EQ(answer.error(), row.error);
    EXPECT_EQ(file_requests().size() - earlier, 3u) << "nothing after the third is asked for";
    expect_stream_end(row.answer, row.cut_short);
    EXPECT_EQ(test_support::read_bytes(file("templates.json")), before);
  }
}

struct FileNameCase {
  std::string file;
  std::string sent;  // the request target after the library's base path, as sent
};

// A catalog's file name is a relative reference to a file in "files/": what a path cannot hold is
// percent-encoded on the way out, escapes already in it are kept, and "." and ".." resolve.
TEST_F(TemplateLibrary, FileNamesAreResolvedAsReferencesInsideTheFilesFolder) {
  const std::vector<FileNameCase> rows = {
      {"a b.txt", "files/a%20b.txt"},
      {"a+b.txt", "files/a+b.txt"},
      {"\xC3\xBC.txt", "files/%C3%BC.txt"},
      {"clinic/soap-2.txt", "files/clinic/soap-2.txt"},
      {"a\\..\\x.txt", "files/a%5C..%5Cx.txt"},
      {"./x.txt", "files/x.txt"},
      {"clinic/../x.txt", "files/x.txt"},
      {"notes//x.txt", "files/notes//x.txt"},
      {"x.txt?y=1", "files/x.txt%3Fy=1"},
      {"x.txt#top", "files/x.txt%23top"},
      {"na\tme.txt", "files/na%09me.txt"},
      {"100%.txt", "files/100%25.txt"},
      {"%41b.txt", "files/%41b.txt"},
      {"it's (1);a=b,c@d:e.txt", "files/it's%20(1);a=b,c@d:e.txt"},
  };
  for (const FileNameCase& row : rows) {
    SCOPED_TRACE(row.file);
    const std::size_t earlier = server_.requests().size();
    auto count = install_refs(services_, {{"Row", row.file}}, base());
    ASSERT_FALSE(count) << "nothing is served there";
    EXPECT_EQ(count.error(), "Could not download \"Row\" (HTTP 404 Not Found).");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), earlier + 1);
    EXPECT_EQ(requests.back().target, "/library/templates/" + row.sent);
  }
}

struct RefusedFileNameCase {
  std::string file;
  std::string_view detail;  // what follows the quoted name
};

TEST_F(TemplateLibrary, FileNamesThatResolveOutsideTheFilesFolderAreRefusedBeforeAnyRequest) {
  constexpr std::string_view leaves = "would leave the library's files folder";
  constexpr std::string_view no_file = "names no file in the library's files folder";
  const std::vector<RefusedFileNameCase> rows = {
      {"../secret.txt", leaves},
      {"%2e%2e/secret.txt", leaves},
      {"%2E%2E/secret.txt", leaves},
      {"notes/../../secret.txt", leaves},
      {"notes/%2e%2e/%2e%2e/secret.txt", leaves},
      {"..\\secret.txt", leaves},
      {"..%2Fsecret.txt", leaves},
      {"/etc/passwd", leaves},
      {"https://elsewhere.example/x.txt", leaves},
      {"//elsewhere.example/x.txt", leaves},
      {"file:x.txt", leaves},
      {"", no_file},
      {".", no_file},
      {"notes/..", no_file},
      {"%2e", no_file},
  };
  const auto before = test_support::read_bytes(file("templates.json"));
  for (const RefusedFileNameCase& row : rows) {
    SCOPED_TRACE(row.file);
    auto count = install_refs(services_, {{"Good", "soap.txt"}, {"Evil", row.file}}, base());
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), fmt::format("Template address was invalid: the file name \"{}\" {}",
                                         row.file, row.detail));
  }
  EXPECT_TRUE(server_.paths().empty());
  EXPECT_EQ(test_support::read_bytes(file("templates.json")), before);
}

TEST_F(TemplateLibrary, AFileNameWithABlankIsFetchedAndInstalled) {
  server_.serve(std::string(LibraryServer::catalog_path),
                Answer::text(R"({"packs": [{"title": "Spaced", "blurb": "", "templates": [
                   {"name": "Sick Note", "file": "sick note.txt"}]}]})"));
  serve_file("sick note.txt", Answer::text("Unfit for work."));
  auto answer = install_library_selection(services_, {"sick note.txt"}, base());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Installed 1 selected templates.");
  EXPECT_EQ(templates(),
            (std::vector<Template>{{"soap note", "old body"}, {"Sick Note", "Unfit for work."}}));
  EXPECT_EQ(server_.requests().back().target, "/library/templates/files/sick%20note.txt");
}

TEST_F(TemplateLibrary, AnUnparsableBaseAddressIsNamed) {
  auto count = install_refs(services_, {{"SOAP Note", "soap.txt"}}, "not an address");
  ASSERT_FALSE(count);
  EXPECT_TRUE(count.error().starts_with("Library address was invalid: ")) << count.error();
}

TEST_F(TemplateLibrary, ASelectionTakesEveryCatalogReferenceOfTheTickedFiles) {
  auto answer = install_library_selection(services_, {"referral.txt", "referral.txt"}, base());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Installed 2 selected templates.");
  EXPECT_EQ(file_requests(), std::vector<std::string>(2, LibraryServer::file_path("referral.txt")));
  EXPECT_EQ(templates(),
            (std::vector<Template>{{"soap note", "old body"}, {"Referral", "Dear colleague,"}}));
}

TEST_F(TemplateLibrary, EmptyAndUnknownSelectionsAreRefused) {
  auto empty = install_library_selection(services_, {}, base());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Nothing selected \u2014 tick the templates you want first.");
  EXPECT_TRUE(server_.paths().empty()) << "nothing is asked for";

  auto unknown = install_library_selection(services_, {"Referral.txt", "missing.txt"}, base());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Those templates were not found in the library.");
  EXPECT_EQ(server_.paths(), std::vector<std::string>{std::string(LibraryServer::catalog_path)});
}

TEST_F(TemplateLibrary, APackNamingAMissingFileInstallsNothing) {
  server_.serve(std::string(LibraryServer::catalog_path),
                Answer::text(R"({"packs": [{"title": "Gone", "blurb": "", "templates": [
                   {"name": "Referral", "file": "referral.txt"},
                   {"name": "Ghost", "file": "ghost.txt"}]}]})"));
  const auto before = test_support::read_bytes(file("templates.json"));
  auto answer = install_library_pack(services_, "Gone", base());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not download \"Ghost\" (HTTP 404 Not Found).");
  EXPECT_EQ(test_support::read_bytes(file("templates.json")), before);
}

class SlowTemplateLibrary : public TemplateLibrary {
 protected:
  static providers::ProviderState::Options short_limit() {
    providers::ProviderState::Options options;
    options.http.timeout = 1500ms;
    return options;
  }
  SlowTemplateLibrary() : TemplateLibrary(short_limit()) {}
};

TEST_F(SlowTemplateLibrary, ADownloadPastTheTimeLimitFailsAndChangesNothing) {
  Answer stalled = Answer::text("Unfit for work.");
  stalled.gate = std::make_shared<Gate>();  // opened only when the server stops
  serve_file("sick.txt", stalled);
  const auto before = test_support::read_bytes(file("templates.json"));
  auto answer = install_library_pack(services_, "Clinic Basics", base());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not download \"Sick Note\": ")) << answer.error();
  EXPECT_EQ(test_support::read_bytes(file("templates.json")), before);
}

}  // namespace
}  // namespace kestrova::backup
