#pragma once
// A chord route in memory: binds whatever chord is not marked taken, and lets a test press it.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/hotkey.hpp"

namespace kestrova::platform::fake {

// What the route and the test share; the route itself goes to its owner.
class FakeHotkeyDesk {
 public:
  // Chords in the spec form that another program holds.
  void take(std::string spec);
  [[nodiscard]] std::string bound() const;
  [[nodiscard]] std::vector<std::string> binds() const;
  // The chord held and let go, as the desktop would report it (repeats included).
  void press(int repeats = 1);
  void release();

 private:
  friend class FakeHotkeyRoute;
  mutable std::mutex mutex_;
  std::set<std::string> taken_;
  std::string bound_;
  std::vector<std::string> binds_;
  HotkeyEdgeCallback on_edge_;
};

class FakeHotkeyRoute final : public HotkeyRoute {
 public:
  // Binds `chord` at once; an initial chord that is taken leaves the route unbound.
  FakeHotkeyRoute(std::shared_ptr<FakeHotkeyDesk> desk, const Chord& chord,
                  HotkeyEdgeCallback on_edge);
  [[nodiscard]] std::string label() const override;
  [[nodiscard]] Result<std::string> rebind(const Chord& chord) override;

 private:
  std::shared_ptr<FakeHotkeyDesk> desk_;
};

// The sentence for a chord another program holds.
[[nodiscard]] std::string taken_sentence(const std::string& spec);

}  // namespace kestrova::platform::fake
