#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "library_fixture.hpp"
#include "store/templates.hpp"

namespace kestrova::backup {
namespace {

using testing::Answer;
using testing::Gate;
using testing::Template;
using testing::TemplateLibrary;
using testing::wait_limit;

TEST_F(TemplateLibrary, ATemplateEditedWhileTheDownloadsRunIsKept) {
  auto held = std::make_shared<Gate>();
  Answer gated = Answer::text("Unfit for work.");
  gated.gate = held;
  serve_file("sick.txt", gated);

  auto install = std::async(std::launch::async, [this] {
    return install_library_pack(services_, "Clinic Basics", base());
  });
  ASSERT_TRUE(held->wait_arrival(wait_limit));
  ASSERT_TRUE(store::save_template(store_, "My Letter", "Written meanwhile"));
  held->open();
  ASSERT_EQ(install.wait_for(wait_limit), std::future_status::ready);
  auto answer = install.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Installed 4 templates from Clinic Basics.");
  EXPECT_EQ(templates(), (std::vector<Template>{{"soap note", "Subjective:\nObjective:"},
                                                {"My Letter", "Written meanwhile"},
                                                {"Referral", "Dear colleague,"},
                                                {"Sick Note", "Unfit for work."},
                                                {"Follow-up", "Review in two weeks."}}));
}

}  // namespace
}  // namespace kestrova::backup
