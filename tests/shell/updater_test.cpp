// The updater against a local HTTPS update server: a newer signed package installs into a
// temporary install tree; every refusal leaves that tree exactly as it was.

#include "shell/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "providers/provider_state.hpp"
#include "shell/config.hpp"
#include "shell/updater_fixture.hpp"
#include "shell/updater_signature.hpp"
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

  // A tree as `cmake --install` lays it out, its contents naming the version, with its list of
  // installed files.
  static void write_tree(const fs::path& root, std::string_view version) {
    write_bytes(root / "bin" / "kestrova", fmt::format("program {}", version));
    fs::permissions(root / "bin" / "kestrova", fs::perms(0755));
    write_bytes(root / "share" / "applications" / "kestrova.desktop",
                fmt::format("launcher of {}", version));
    write_bytes(root / "share" / "icons" / "hicolor" / "32x32" / "apps" / "kestrova.png",
                fmt::format("icon of {}", version));
    write_bytes(root / "share" / "kestrova" / "notes.txt", fmt::format("notes of {}", version));
    write_bytes(root / "lib" / "libkestrova.so.1", fmt::format("library {}", version));
    fs::create_symlink("libkestrova.so.1", root / "lib" / "libkestrova.so");
    list_every_entry(root);
  }

  // Writes the list of installed files naming every file and link the tree holds now, as the
  // install does for what it put there.
  static void list_every_entry(const fs::path& root) {
    std::set<std::string> names{std::string(installed_files_list)};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.symlink_status().type() != fs::file_type::directory) {
        names.insert(entry.path().lexically_relative(root).string());
      }
    }
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    write_bytes(root / installed_files_list, list);
  }

  static std::set<std::string> listed_in(const fs::path& root) {
    std::set<std::string> names;
    std::istringstream lines(read_bytes(root / installed_files_list).value_or(""));
    for (std::string line; std::getline(lines, line);) names.insert(line);
    return names;
  }

  fs::path fresh_folder(std::string_view name) {
    return work.path() / fmt::format("{}-{}", name, ++folders_made_);
  }

  static std::string package_name(std::string_view version) {
    return fmt::format("kestrova-{}-linux-{}.tar.gz", version, machine());
  }

  std::string release_command(const fs::path& tree, std::string_view version, const KeyPair& key,
                              const fs::path& out) const {
    return fmt::format(
        "'{}/scripts/make-update-package' --tree '{}' --version {} --key '{}' --url-base '{}' "
        "--out '{}' --date 2026-12-01 --notes 'Faster start-up'",
        KESTROVA_SOURCE_DIR, tree.string(), version, key.secret_file.string(),
        server.base_url() + "/updates", out.string());
  }

  Published make_package(std::string_view version, const KeyPair& key, fs::path tree = {}) {
    if (tree.empty()) {
      tree = fresh_folder("tree");
      write_tree(tree, version);
    }
    const fs::path out = fresh_folder("out");
    test_support::run_command(release_command(tree, version, key, out) + " >/dev/null");
    Published published;
    published.manifest = read_bytes(out / "latest.json").value_or("");
    const fs::path package_file = out / package_name(version);
    published.package = read_bytes(package_file).value_or("");
    published.package_path = "/updates/" + package_file.filename().string();
    EXPECT_FALSE(published.package.empty()) << package_file;
    return published;
  }

  // A package of a tree that the release script refuses, packed and signed the way it does.
  Published pack_unchecked(const fs::path& tree, std::string_view version) {
    const fs::path out = fresh_folder("out");
    fs::create_directories(out);
    const std::string name = package_name(version);
    const fs::path package = out / name;
    test_support::run_command(fmt::format(
        "tar -czf '{0}' -C '{1}' . && minisign -S -s '{2}' -m '{0}' -t 'version:{3} file:{4}' "
        ">/dev/null",
        package.string(), tree.string(), release.secret_file.string(), version, name));
    std::string signature = read_bytes(package.string() + ".minisig").value_or("");
    for (std::size_t at = 0; (at = signature.find('\n', at)) != std::string::npos; at += 2) {
      signature.replace(at, 1, "\\n");
    }
    Published published;
    published.manifest =
        fmt::format(R"({{"version": "{}", "url": "{}/updates/{}", "signature": "{}"}})", version,
                    server.base_url(), name, signature);
    published.package = read_bytes(package).value_or("");
    published.package_path = "/updates/" + name;
    return published;
  }

  static std::string machine() {
    std::string name = test_support::run_capturing("uname -m").output;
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
    EXPECT_EQ(test_support::names_besides(install_parent, install_root.filename().string()),
              std::vector<std::string>{});
  }

  std::string not_own_tree_sentence(std::string_view named) const {
    return fmt::format(
        "{} holds {} besides Kestrova's own files, so it cannot update itself there; install the "
        "new version from kestrova.app/download.",
        install_root.string(), named);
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
         list_every_entry(tree);
         t.publish(t.make_package("0.5.0", t.release, tree));
       },
       "The update package holds an entry that is not allowed: ./lib/escape"},
      {"a package without its list of installed files",
       [](UpdaterTest& t, UpdaterOptions&) {
         const fs::path tree = t.fresh_folder("tree");
         write_tree(tree, "0.5.0");
         fs::remove(tree / installed_files_list);
         t.publish(t.pack_unchecked(tree, "0.5.0"));
       },
       "The update package holds no share/kestrova/installed-files; it was not installed."},
      {"a package holding a file its list does not name",
       [](UpdaterTest& t, UpdaterOptions&) {
         const fs::path tree = t.fresh_folder("tree");
         write_tree(tree, "0.5.0");
         write_bytes(tree / "bin" / "stray", "not on the list");
         t.publish(t.pack_unchecked(tree, "0.5.0"));
       },
       "The update package holds bin/stray, which its share/kestrova/installed-files does not "
       "name; it was not installed."},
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

TEST_F(UpdaterTest, FolderHoldingAnythingItsListDoesNotNameIsNotSwapped) {
  struct Case {
    const char* name;
    // Changes the installed tree; `elsewhere` is a folder outside it.
    std::function<void(const fs::path& root, const fs::path& elsewhere)> arrange;
    const char* named;  // the entry the refusal names
  };
  const Case cases[] = {
      {"another folder at the top",
       [](const fs::path& root, const fs::path&) {
         write_bytes(root / "include" / "other.h", "someone else's");
       },
       "include"},
      {"another program in bin/",
       [](const fs::path& root, const fs::path&) {
         write_bytes(root / "bin" / "other-tool", "another program");
       },
       "bin/other-tool"},
      {"the application's data folder under share/",
       [](const fs::path& root, const fs::path&) {
         write_bytes(root / "share" / "app.kestrova.desktop" / "settings.json", "{}");
       },
       "share/app.kestrova.desktop"},
      {"a file deep inside a folder of ours",
       [](const fs::path& root, const fs::path&) {
         write_bytes(root / "share" / "icons" / "hicolor" / "32x32" / "apps" / "other-tool.png",
                     "another icon");
       },
       "share/icons/hicolor/32x32/apps/other-tool.png"},
      {"an empty folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "share" / "empty");
       },
       "share/empty"},
      {"a link the list does not name",
       [](const fs::path& root, const fs::path&) {
         fs::create_symlink("kestrova", root / "bin" / "kestrova-latest");
       },
       "bin/kestrova-latest"},
      {"a folder of ours replaced by a link to one elsewhere",
       [](const fs::path& root, const fs::path& elsewhere) {
         fs::rename(root / "lib", elsewhere / "lib");
         fs::create_directory_symlink(elsewhere / "lib", root / "lib");
       },
       "lib"},
      {"no list of installed files",
       [](const fs::path& root, const fs::path&) { fs::remove(root / installed_files_list); },
       "bin"},
      {"the list is a link to a list elsewhere",
       [](const fs::path& root, const fs::path& elsewhere) {
         fs::rename(root / installed_files_list, elsewhere / "installed-files");
         fs::create_symlink(elsewhere / "installed-files", root / installed_files_list);
       },
       "bin"},
  };
  publish(make_package("0.5.0", release));
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(install_root);
    write_tree(install_root, "0.4.7");
    const fs::path elsewhere = fresh_folder("elsewhere");
    fs::create_directories(elsewhere);
    row.arrange(install_root, elsewhere);
    const auto before = test_support::snapshot_tree(install_root);
    PackageUpdater updater(providers, options());
    const Status installed = updater.download_and_install(UpdateInfo{"0.5.0", {}, {}});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), not_own_tree_sentence(row.named));
    expect_install_untouched(before);
  }
}

// The real install rules, run with DESTDIR into a prefix of its own and into a shared one.
TEST_F(UpdaterTest, InstallListsWhatItInstalledAndOnlyAFolderOfItsOwnIsUpdated) {
#ifndef KESTROVA_INSTALL_BUILD_DIR
  GTEST_SKIP() << "the application is not part of this build, so there is nothing to install";
#else
  struct Case {
    const char* name;
    const char* prefix;
    std::map<std::string, std::string> already_there;  // other programs' files and folders
    const char* refused;  // the entry the refusal names; none: the update installs
  };
  const Case cases[] = {
      {"a folder of its own", "/opt/kestrova", {}, nullptr},
      {"a prefix shared with other programs",
       "/home/user/.local",
       {{"bin/other-tool", "another program"},
        {"share/app.kestrova.desktop/settings.json", "{\"cleanup_mode\": \"exact\"}"},
        {"share/applications/other-tool.desktop", "[Desktop Entry]"}},
       "bin/other-tool"},
  };
  publish(make_package("0.5.0", release));
  const fs::path expected_tree = fresh_folder("expected");
  write_tree(expected_tree, "0.5.0");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path destdir = fresh_folder("destdir");
    install_root = destdir / fs::path(row.prefix).relative_path();
    install_parent = install_root.parent_path();
    fs::create_directories(install_root);
    for (const auto& [path, content] : row.already_there) write_bytes(install_root / path, content);
    const auto before = test_support::snapshot_tree(install_root);

    test_support::run_command(
        fmt::format("DESTDIR='{}' '{}' --install '{}' --prefix '{}' >/dev/null", destdir.string(),
                    KESTROVA_CMAKE, KESTROVA_INSTALL_BUILD_DIR, row.prefix));
    const auto installed = test_support::snapshot_tree(install_root);
    std::set<std::string> added;
    for (const auto& [path, entry] : installed) {
      if (!before.contains(path) && !entry.starts_with("folder")) added.insert(path);
    }
    EXPECT_TRUE(added.contains("bin/kestrova"));
    EXPECT_EQ(listed_in(install_root), added) << "the list names exactly what the install added";

    PackageUpdater updater(providers, options());
    const Status updated = updater.download_and_install(UpdateInfo{"0.5.0", {}, {}});
    if (row.refused == nullptr) {
      ASSERT_TRUE(updated.has_value()) << updated.error();
      EXPECT_EQ(test_support::snapshot_tree(install_root),
                test_support::snapshot_tree(expected_tree));
      EXPECT_EQ(test_support::names_besides(install_parent, "kestrova"),
                std::vector<std::string>{});
    } else {
      ASSERT_FALSE(updated.has_value());
      EXPECT_EQ(updated.error(), not_own_tree_sentence(row.refused));
      expect_install_untouched(installed);
    }
  }
#endif
}

TEST_F(UpdaterTest, ReleaseScriptRefusesATreeThatCouldNeverUpdateAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tree)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"no list of installed files",
       [](const fs::path& tree) { fs::remove(tree / installed_files_list); },
       "share/kestrova/installed-files is missing; pack a tree made by cmake --install"},
      {"entries the list does not name",
       [](const fs::path& tree) {
         write_bytes(tree / "bin" / "stray", "not on the list");
         fs::create_directories(tree / "share" / "empty");
       },
       "holds entries that share/kestrova/installed-files does not name, so the release could "
       "never update itself:\n  bin/stray\n  share/empty/\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path tree = fresh_folder("tree");
    write_tree(tree, "0.5.0");
    row.arrange(tree);
    const fs::path out = fresh_folder("out");
    const auto made = test_support::run_capturing(release_command(tree, "0.5.0", release, out) +
                                                  " 2>&1 >/dev/null");
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.output.find(row.message), std::string::npos) << made.output;
    EXPECT_FALSE(fs::exists(out / package_name("0.5.0")));
  }
}

TEST(UpdaterSignature, CompiledInReleaseKeyReads) {
  const auto key = read_public_key(updater_settings.public_key);
  ASSERT_TRUE(key.has_value()) << key.error();
  // minisign prints the key id as a little-endian number.
  std::string id;
  for (auto byte = key->id.rbegin(); byte != key->id.rend(); ++byte)
    id += fmt::format("{:02X}", *byte);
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
    test_support::run_command(
        fmt::format("minisign -S {} -s '{}' -m '{}' -t 'version:1.2.3' >/dev/null", row.flag,
                    pair.secret_file.string(), file.string()));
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
