#pragma once
// What every real clipboard layer promises about another program's clipboard that answers badly:
// a read of an owner that stalls, trickles or floods ends within the read limits while the main
// loop keeps turning, and a password marked secret is not read as text. The owner is a fixture
// program of the tests that answers as its mode says, once it owns the layer's clipboard; so the
// suite runs where such a program can own it at once (data-control, X11), not on GNOME's
// remote-desktop clipboard, which takes an X11 selection only after its owner answered.
//
// The layer's fixture is the one of the clipboard contract (platform/clipboard_contract.hpp),
// with in addition:
//   std::vector<std::string> owner(const char* mode);  // the owner program's command line
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ClipboardOwnerContract, Layer);

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/clipboard_contract.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/main_loop_probes.hpp"

namespace kestrova::clipboard_contract {

using desktop_test::LoopTicks;
using desktop_test::resident_kib;

template <class Layer>
class ClipboardOwnerContract : public ClipboardContract<Layer> {};

TYPED_TEST_SUITE_P(ClipboardOwnerContract);

// Unbounded, the silent owner holds the read for good, the trickle for 4 s a byte, and the
// flood's 1 GiB would all be kept; a password is read as no text at all.
TYPED_TEST_P(ClipboardOwnerContract,
             ReadsOfAStallingTricklingFloodingOrSecretOwnerEndInTimeAndSize) {
  struct Case {
    const char* mode;
    std::string answer;  // the text read, or the error
    bool stalls;         // the read waits out its whole time
  };
  const Case cases[] = {
      {"silent", "the program that owns the clipboard did not answer in time", true},
      {"trickle", "the program that owns the clipboard did not answer in time", true},
      {"huge", "the clipboard holds more text than 16 MiB", false},
      {"secret", std::string(platform::clipboard_secret_error), false},
      {"plain", "plain earlier text", false},
  };
  // Room for a loaded machine, well short of what an unbounded read takes.
  constexpr auto slack = std::chrono::milliseconds(2500);
  constexpr long memory_bound_kib = 256 * 1024;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.mode);
    desktop_test::FixtureProgram owner(this->layer_.owner(row.mode));
    ASSERT_TRUE(owner.wait_ready());
    LoopTicks ticks;
    const long resident_before = resident_kib();
    // As in a paste: on the thread of the main loop, inside its turn.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    const auto started = std::chrono::steady_clock::now();
    auto read = this->clipboard().read_text();
    const auto took = std::chrono::steady_clock::now() - started;
    g_main_context_release(nullptr);

    EXPECT_EQ(read ? *read : read.error(), row.answer);
    EXPECT_LT(took, platform::clipboard_read_limit + slack);
    if (row.stalls) {
      EXPECT_GE(ticks.ticks(), 5) << "the main loop stood still during the read";
    }
    EXPECT_LT(resident_kib() - resident_before, memory_bound_kib);
    ASSERT_TRUE(this->clipboard().write_text("taken back"));
  }
}

REGISTER_TYPED_TEST_SUITE_P(ClipboardOwnerContract,
                            ReadsOfAStallingTricklingFloodingOrSecretOwnerEndInTimeAndSize);

}  // namespace kestrova::clipboard_contract
