// The updater against a local HTTPS update server: a newer signed package installs into a
// temporary install tree; every refusal leaves that tree exactly as it was.

#include "shell/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "providers/provider_state.hpp"
#include "shell/config.hpp"
#include "shell/updater_signature.hpp"
#include "shell/updater_fixture.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"

namespace kestrova::shell {
namespace {

namespace fs = std::filesystem;
using test_support::FakeProviderServer;
using test_support::KeyPair;
using test_support::read_bytes;
using test_support::Reply;
using test_support::write_bytes;

// A package and the manifest that offers it, as the release script wrote them.
struct Published {
  std::string manifest;
  std::string package;
  std::string package_path;  // its path on the update server
};

void replace_once(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

class UpdaterTest : public ::testing::Test {
 public:  // the table rows below arrange the server through the fixture
  static providers::ProviderState::Options provider_options(const FakeProviderServer& server) {
    providers::ProviderState::Options options;
    options.http.ca_file = server.ca_file();
    return options;
  }

  void SetUp() override { write_tree(install_root, "0.4.7"); }

  // A tree as `cmake --install` lays it out, its contents naming the version.
  static void write_tree(const fs::path& root, std::string_view version) {
    write_bytes(root / "bin" / "kestrova", fmt::format("program {}", version));
    fs::permissions(root / "bin" / "kestrova", fs::perms(0755));
    write_bytes(root / "share" / "kestrova" / "notes.txt", fmt::format("notes of {}", version));
    write_bytes(root / "lib" / "libkestrova.so.1", fmt::format("library {}", version));
    fs::create_symlink("libkestrova.so.1", root / "lib" / "libkestrova.so");
  }

  fs::path fresh_folder(std::string_view name) {
    return work.path() / fmt::format("{}-{}", name, ++folders_made_);
  }

  Published make_package(std::string_view version, const KeyPair& key, fs::path tree = {}) {
    if (tree.empty()) {
      tree = fresh_folder("tree");
      write_tree(tree, version);
    }
    const fs::path out = fresh_folder("out");
    test_support::run_command(fmt::format(
        "'{}/scripts/make-update-package' --tree '{}' --version {} --key '{}' --url-base '{}' "
        "--out '{}' --date 2026-12-01 --notes 'Faster start-up' >/dev/null",
        KESTROVA_SOURCE_DIR, tree.string(), version, key.secret_file.string(),
        server.base_url() + "/updates", out.string()));
    Published published;
    published.manifest = read_bytes(out / "latest.json").value_or("");
    const fs::path package_file =
        out / fmt::format("kestrova-{}-linux-{}.tar.gz", version, machine());
    published.package = read_bytes(package_file).value_or("");
    published.package_path = "/updates/" + package_file.filename().string();
    EXPECT_FALSE(published.package.empty()) << package_file;
    return published;
  }

  static std::string machine() {
    std::string name;
    if (FILE* pipe = ::popen("uname -m", "r")) {
      char buffer[64] = {};
      if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) name = buffer;
      ::pclose(pipe);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  void publish(const Published& published) {
    server.set_reply("GET", "/updates/latest.json", Reply::json(200, published.manifest));
    Reply package;
    package.body = published.package;
    package.content_type = "application/gzip";
    server.set_reply("GET", published.package_path, package);
  }

  UpdaterOptions options() const {
    UpdaterOptions options;
    options.endpoint = server.base_url() + "/updates/latest.json";
    options.public_key = release.public_key_setting();
    options.install_root = install_root;
    return options;
  }

  void expect_install_untouched(const std::map<std::string, std::string>& before) {
    EXPECT_EQ(test_support::snapshot_tree(install_root), before);
    EXPECT_EQ(test_support::names_besides(install_parent, "kestrova"), std::vector<std::string>{});
  }

  test_support::TempFolder work{"kestrova-updater"};
  FakeProviderServer server;
  providers::ProviderState providers{provider_options(server)};
  KeyPair release = KeyPair::make(work.path() / "keys", "release");
  fs::path install_parent = work.path() / "opt";
  fs::path install_root = install_parent / "kestrova";

 private:
  int folders_made_ = 0;
};

TEST_F(UpdaterTest, NewerSignedPackageReplacesTheInstalledTree) {
  struct Case {
    const char* name;
    bool check_first;  // else the updater fetches the manifest itself
  };
  for (const Case& row : {Case{"after a check", true}, Case{"without a check first", false}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(install_root);
    write_tree(install_root, "0.4.7");
    const fs::path expected_tree = fresh_folder("expected");
    write_tree(expected_tree, "0.5.0");
    publish(make_package("0.5.0", release));
    PackageUpdater updater(providers, options());

    UpdateInfo update{"0.5.0", std::nullopt, std::nullopt};
    if (row.check_first) {
      const auto offered = updater.check();
      ASSERT_TRUE(offered.has_value()) << offered.error();
      ASSERT_TRUE(offered->has_value());
      EXPECT_EQ(**offered, (UpdateInfo{"0.5.0", "2026-12-01", "Faster start-up"}));
      update = **offered;
    }
    const Status installed = updater.download_and_install(update);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(test_support::snapshot_tree(install_root),
              test_support::snapshot_tree(expected_tree));
    EXPECT_EQ(test_support::names_besides(install_parent, "kestrova"), std::vector<std::string>{});
  }
}

TEST_F(UpdaterTest, BadPackagesAreRefusedAndTheInstalledTreeStaysAsItWas) {
  const KeyPair stranger = KeyPair::make(work.path() / "keys", "stranger");
  struct Case {
    const char* name;
    // Builds what the server offers (it publishes itself) and may narrow the options.
    std::function<void(UpdaterTest&, UpdaterOptions&)> arrange;
    const char* error;
    // The package is streamed, and the download stops long before the server has sent it all.
    bool cut_short = false;
  };
  constexpr std::size_t hundred_mb = 100u * 1024u * 1024u;
  const Case cases[] = {
      {"a byte of the package changed",
       [](UpdaterTest& t, UpdaterOptions&) {
         Published p = t.make_package("0.5.0", t.release);
         p.package[p.package.size() / 2] = static_cast<char>(p.package[p.package.size() / 2] ^ 1);
         t.publish(p);
       },
       "The update package does not match its signature."},
      {"signed with another key",
       [&stranger](UpdaterTest& t, UpdaterOptions&) {
         t.publish(t.make_package("0.5.0", stranger));
       },
       "The update package was signed with another key."},
      {"the download breaks off",
       [](UpdaterTest& t, UpdaterOptions&) {
         const Published p = t.make_package("0.5.0", t.release);
         t.publish(p);
         t.server.set_reply("GET", p.package_path,
                            Reply::break_off_body(200, p.package.substr(0, p.package.size() / 2)));
       },
       "The update package did not arrive whole"},
      {"an older signed package offered as a newer version",
       [](UpdaterTest& t, UpdaterOptions&) {
         Published p = t.make_package("0.4.5", t.release);
         replace_once(p.manifest, "\"version\": \"0.4.5\"", "\"version\": \"0.5.0\"");
         t.publish(p);
       },
       "The update package is signed as version 0.4.5, not 0.5.0; it was not installed."},
      {"the trusted comment altered",
       [](UpdaterTest& t, UpdaterOptions&) {
         Published p = t.make_package("0.5.0", t.release);
         replace_once(p.manifest, "file:kestrova", "file:other");
         t.publish(p);
       },
       "The trusted comment of the update package's signature has been altered."},
      {"a link leading out of the tree",
       [](UpdaterTest& t, UpdaterOptions&) {
         const fs::path tree = t.fresh_folder("tree");
         write_tree(tree, "0.5.0");
         fs::create_symlink("../../../../etc", tree / "lib" / "escape");
         t.publish(t.make_package("0.5.0", t.release, tree));
       },
       "The update package holds an entry that is not allowed: ./lib/escape"},
      {"a package over the size limit",
       [](UpdaterTest& t, UpdaterOptions& options) {
         t.publish(t.make_package("0.5.0", t.release));
         options.max_package_bytes = 64;
       },
       "The update package is larger than"},
      {"a 100 MB package without a length up front",
       [](UpdaterTest& t, UpdaterOptions& options) {
         const Published p = t.make_package("0.5.0", t.release);
         t.publish(p);
         t.server.set_reply("GET", p.package_path, Reply::stream_body(200, hundred_mb, true));
         options.max_package_bytes = std::uint64_t{4} << 20;
       },
       "The update package is larger than 4 MiB; it was not installed.", true},
  };
  const auto before = test_support::snapshot_tree(install_root);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    UpdaterOptions narrowed = options();
    row.arrange(*this, narrowed);
    PackageUpdater updater(providers, narrowed);
    const auto offered = updater.check();
    ASSERT_TRUE(offered.has_value() && offered->has_value());
    const Status installed = updater.download_and_install(**offered);
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find(row.error), std::string::npos) << installed.error();
    if (row.cut_short) {
      const auto sent = server.next_stream_sent(test_support::wait_limit);
      ASSERT_TRUE(sent.has_value()) << "the streamed package never ended";
      EXPECT_LT(*sent, hundred_mb / 2) << "the download read on past the limit";
    }
    expect_install_untouched(before);
  }
}

TEST_F(UpdaterTest, OlderOrSameVersionIsNeitherOfferedNorInstalled) {
  const auto before = test_support::snapshot_tree(install_root);
  for (const char* version : {"0.4.6", "0.4.7", "0.3.12"}) {
    SCOPED_TRACE(version);
    const Published published = make_package(version, release);
    publish(published);
    server.clear_requests();
    PackageUpdater updater(providers, options());

    const auto offered = updater.check();
    ASSERT_TRUE(offered.has_value()) << offered.error();
    EXPECT_FALSE(offered->has_value());
    const Status installed = updater.download_and_install(UpdateInfo{version, {}, {}});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(),
              fmt::format("Version {} is not newer than the installed version 0.4.7; it was not "
                          "installed.",
                          version));
    EXPECT_TRUE(server.requests_to(published.package_path).empty());
    expect_install_untouched(before);
  }
}

TEST_F(UpdaterTest, ManifestThatCannotBeUsedIsRefused) {
  const std::string good = make_package("0.5.0", release).manifest;
  std::string no_url = good;
  replace_once(no_url, "\"url\"", "\"address\"");
  std::string short_version = good;
  replace_once(short_version, "\"version\": \"0.5.0\"", "\"version\": \"0.5\"");
  std::string plain_http = good;
  replace_once(plain_http, "\"url\": \"https://", "\"url\": \"http://");
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
  };
  const Case cases[] = {
      {"not JSON", Reply::json(200, "{\"version\": "),
       "The update information could not be read: EOF while parsing a value at line 1 column 12"},
      {"a field missing", Reply::json(200, no_url),
       "The update information could not be read: missing field `url`"},
      {"a version that does not parse", Reply::json(200, short_version),
       "The update information names a version that is not valid: \"0.5\"."},
      {"a package address without TLS", Reply::json(200, plain_http),
       "The update information gives a package address that is not HTTPS"},
      {"the server refuses", Reply::json(404, "{}"),
       "Could not check for updates: the update server answered 404 Not Found."},
  };
  const auto before = test_support::snapshot_tree(install_root);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    server.set_reply("GET", "/updates/latest.json", row.reply);
    PackageUpdater updater(providers, options());
    const auto offered = updater.check();
    ASSERT_FALSE(offered.has_value());
    EXPECT_NE(offered.error().find(row.error), std::string::npos) << offered.error();
    const Status installed = updater.download_and_install(UpdateInfo{"0.5.0", {}, {}});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), offered.error());
    expect_install_untouched(before);
  }
}

TEST_F(UpdaterTest, TreeSharedWithOtherFilesIsNotSwapped) {
  write_bytes(install_root / "include" / "other.h", "someone else's");
  const auto before = test_support::snapshot_tree(install_root);
  publish(make_package("0.5.0", release));
  PackageUpdater updater(providers, options());
  const Status installed = updater.download_and_install(UpdateInfo{"0.5.0", {}, {}});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(),
            fmt::format("{} holds include besides Kestrova's own files, so it cannot update "
                        "itself there; install the new version from kestrova.app/download.",
                        install_root.string()));
  expect_install_untouched(before);
}

TEST(UpdaterSignature, CompiledInReleaseKeyReads) {
  const auto key = read_public_key(updater_settings.public_key);
  ASSERT_TRUE(key.has_value()) << key.error();
  // minisign prints the key id as a little-endian number.
  std::string id;
  for (auto byte = key->id.rbegin(); byte != key->id.rend(); ++byte) id += fmt::format("{:02X}", *byte);
  EXPECT_EQ(id, "B48FD169AE40473D");
  EXPECT_EQ(updater_settings.public_key.size(), 152u);
}

TEST(UpdaterSignature, BothSignatureFormsVerifyAndCatchAChangedMessage) {
  test_support::TempFolder work{"kestrova-signature"};
  const KeyPair pair = KeyPair::make(work.path(), "pair");
  const auto key = read_public_key(pair.public_key_setting());
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string message = "the package bytes\n";
  const fs::path file = work.path() / "message";
  write_bytes(file, message);
  struct Case {
    const char* name;
    const char* flag;
  };
  for (const Case& row : {Case{"prehashed", ""}, Case{"legacy", "-l"}}) {
    SCOPED_TRACE(row.name);
    test_support::run_command(fmt::format("minisign -S {} -s '{}' -m '{}' -t 'version:1.2.3' >/dev/null",
                                          row.flag, pair.secret_file.string(), file.string()));
    const std::string signature = read_bytes(file.string() + ".minisig").value_or("");
    const auto comment = verify_signature(message, signature, *key);
    ASSERT_TRUE(comment.has_value()) << comment.error();
    EXPECT_EQ(*comment, "version:1.2.3");
    const auto changed = verify_signature("the package bytes!\n", signature, *key);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), "The update package does not match its signature.");
  }
  const auto garbled = verify_signature(message, "untrusted comment: x\nnot base64\n", *key);
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(garbled.error(), "The update package's signature could not be read.");
}

}  // namespace
}  // namespace kestrova::shell
