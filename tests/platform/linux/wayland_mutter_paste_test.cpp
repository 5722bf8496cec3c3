// The engine's paste on the headless mutter that scripts/test starts, into a native Wayland text
// entry of another program, through the remote-desktop session's clipboard and keys.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "dictation/paste.hpp"
#include "platform/linux/wayland_mutter_session.hpp"
#include "platform/linux/wayland_session.hpp"

namespace kestrova {
namespace {

using wayland_test::another_client_copies;
using wayland_test::selection_seen_by_others;

constexpr const char* sessions_path = "/org/gnome/Mutter/RemoteDesktop/Session";

// The object names of the remote-desktop sessions mutter holds: the children of its sessions'
// path on the bus.
std::vector<std::string> remote_desktop_session_names() {
  auto tree =
      desktop_test::run_program({"gdbus", "introspect", "--session", "--dest",
                                 "org.gnome.Mutter.RemoteDesktop", "--object-path", sessions_path});
  std::vector<std::string> names;
  if (!tree) return names;
  // The first node is the sessions' path itself.
  auto at = tree->find("node ");
  while (at != std::string::npos && (at = tree->find("node ", at + 1)) != std::string::npos) {
    const auto start = at + 5;
    names.push_back(tree->substr(start, tree->find(' ', start) - start));
  }
  return names;
}

std::size_t remote_desktop_sessions() {
  return remote_desktop_session_names().size();
}

class MutterWaylandPaste : public mutter_test::MutterPaste {
 protected:
  void SetUp() override {
    MutterPaste::SetUp();
    if (IsSkipped()) return;
    // The window takes the focus only once the session's keyboard is on the seat, which the
    // start's first key puts there: each test's first paste is the session's first.
    ASSERT_NO_FATAL_FAILURE(start_desktop());
    ASSERT_NO_FATAL_FAILURE(open_entry());
  }
};

TEST_F(MutterWaylandPaste, TextReachesTheEntryAndTheEarlierClipboardComesBack) {
  expect_text_reaches_the_entry_and_the_earlier_clipboard_comes_back();
}

TEST_F(MutterWaylandPaste, AnotherClientsCopyIsNotOverwritten) {
  expect_another_clients_copy_is_not_overwritten();
}

TEST_F(MutterWaylandPaste, WithoutEarlierTextThePastedTextStays) {
  expect_the_pasted_text_stays_without_earlier_text();
}

// The application keeps one keyboard for the whole run: pastes after the first go through the
// session it opened at start-up.
TEST_F(MutterWaylandPaste, PastesOneAfterAnotherEachReachTheEntry) {
  auto paste = services();
  std::string entry;
  for (const char* text : {"first ", "second ", "third"}) {
    ASSERT_TRUE(dictation::paste_text(paste, text));
    entry += text;
    ASSERT_TRUE(window_->wait_for_text(entry)) << window_->last_text().value_or("");
  }
}

// GNOME Shell shows its screen-sharing indicator for every session: one runs from a dictation's
// start until its paste and the clipboard's restore are over, and after that only while it holds
// the clipboard (mutter drops a closed session's selection).
class MutterDictationSession : public mutter_test::MutterPaste {
 protected:
  // A dictation's paste over the earlier clipboard, holding the session as the pipeline does;
  // gives the dictation's hold. Copying needs a keyboard on the seat: the session's.
  std::shared_ptr<void> dictate(const std::string& text, const std::string& earlier) {
    auto prepared = keyboard_.prepare();
    EXPECT_TRUE(desktop_test::pump_until([] { return remote_desktop_sessions() == 1; }))
        << "the dictation's start opened no session";
    if (!window_) open_entry();
    EXPECT_TRUE(another_client_copies(earlier));
    auto paste = services();
    paste.keep_until_restored = prepared;
    auto pasted = dictation::paste_text(paste, text);
    EXPECT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(window_->wait_for_text(text)) << window_->last_text().value_or("");
    return prepared;
  }
};

TEST_F(MutterDictationSession, RunsFromTheDictationsStartUntilItsRestoreIsOver) {
  EXPECT_TRUE(desktop_test::pump_until([] { return remote_desktop_sessions() == 0; }))
      << "a session runs before any dictation";
  auto prepared = dictate("Held for one dictation", "earlier clipboard");
  // Another program copies before the restore: the restore leaves the clipboard to it.
  ASSERT_TRUE(another_client_copies("copied meanwhile"));
  prepared.reset();
  EXPECT_EQ(remote_desktop_sessions(), 1U) << "closed before the restore was over";
  ASSERT_TRUE(wait_restores_done());
  EXPECT_TRUE(desktop_test::pump_until([] { return remote_desktop_sessions() == 0; }))
      << "the session outlived the restore";
  // (What the clipboard holds now cannot be read here: the headless seat's only keyboard went
  // with the session, and a reader needs one.)
}

TEST_F(MutterDictationSession, StaysWhileItHoldsTheRestoredClipboard) {
  auto prepared = dictate("Pasted over the earlier text", "earlier clipboard");
  prepared.reset();
  ASSERT_TRUE(wait_restores_done());
  EXPECT_EQ(remote_desktop_sessions(), 1U);
  EXPECT_EQ(selection_seen_by_others(), "earlier clipboard");
}

}  // namespace
}  // namespace kestrova
