#pragma once
// The backup commands over a real store on a fake keychain and clipboard in a temporary data
// folder, the providers' state, and a fake desktop whose Downloads folder lies in the same folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/services.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_desktop_services.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "providers/provider_state.hpp"
#include "store/settings_store.hpp"
#include "store/store.hpp"
#include "store/user_data.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace kestrova::backup::testing {

using store::Correction;
using store::Snippet;
using store::Template;
using store::Vocabulary;

class BackupTest : public ::testing::Test {
 protected:
  explicit BackupTest(providers::ProviderState::Options provider_options = {})
      : providers_(std::move(provider_options)) {}

  std::filesystem::path file(std::string_view name) const { return data_ / name; }
  void write_file(std::string_view name, std::string_view content) const {
    test_support::write_bytes(file(name), content);
  }
  void clear_log() const {
    std::error_code ignored;
    std::filesystem::remove(file("kestrova.log"), ignored);
  }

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

  test_support::TempFolder temp_{"kestrova-backup"};
  std::filesystem::path data_ = temp_.path() / "data";
  platform::fake::FakeKeychain keychain_;
  platform::fake::FakeClipboard clipboard_;
  store::Store store_{
      store::Store::Options{keychain_, clipboard_, data_, temp_.path() / "machine-id"}};
  providers::ProviderState providers_;
  Services services_{store_, clipboard_, providers_};
  std::filesystem::path downloads_ = temp_.path() / "Downloads";
  platform::fake::FakeDesktopServices desktop_{downloads_};
};

}  // namespace kestrova::backup::testing
