#pragma once
// The backup commands over a real application handle on the engine's fakes, with a fake desktop
// whose Downloads folder lies in the test's temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/engine_fixture.hpp"
#include "platform/fake/fake_desktop_services.hpp"
#include "store/settings_store.hpp"
#include "store/user_data.hpp"

namespace kestrova::backup::testing {

using store::Correction;
using store::Snippet;
using store::Template;
using store::Vocabulary;

class BackupTest : public dictation::testing::EngineTest {
 protected:
  explicit BackupTest(providers::ProviderState::Options provider_options = {})
      : EngineTest(dictation::testing::test_timings(), std::move(provider_options)) {}

  std::vector<Template> templates() const { return store::load_templates(store_).value(); }
  std::vector<Snippet> snippets() const { return store::load_snippets(store_).value(); }
  Vocabulary vocabulary() const { return store::load_vocabulary(store_).value(); }
  void set_templates(const std::vector<Template>& list) const {
    ASSERT_TRUE(store::save_templates(store_, list));
  }
  void set_key(std::string_view account, std::string_view value) const {
    ASSERT_TRUE(store::save_key(store_, account, value));
  }
  std::optional<std::string> key(std::string_view account) const {
    return store::load_key(store_, account).value();
  }
  // The three data files' bytes, none for a missing one.
  std::vector<std::optional<std::string>> data_files() const {
    return {test_support::read_bytes(file("templates.json")),
            test_support::read_bytes(file("snippets.json")),
            test_support::read_bytes(file("vocabulary.json"))};
  }

  std::filesystem::path downloads_ = temp_.path() / "Downloads";
  platform::fake::FakeDesktopServices desktop_{downloads_};
};

}  // namespace kestrova::backup::testing
