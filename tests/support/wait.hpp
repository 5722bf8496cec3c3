#pragma once
// How long a test waits for an expected state, and a wait for states that nothing signals (a
// file's content, the process's thread list): asked again and again until it holds or the time
// is up. The limit is generous so that a loaded machine passes as surely as an idle one.

#include <chrono>
#include <thread>

namespace kestrova::test_support {

inline constexpr std::chrono::milliseconds wait_limit{30000};

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = wait_limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // The interval between two looks, not a wait for the result: the deadline bounds the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kestrova::test_support
