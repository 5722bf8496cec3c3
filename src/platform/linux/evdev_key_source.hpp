#pragma once
// The Fn key watch over the kernel's input devices (evdev): every device under /dev/input that can
// report KEY_FN, followed as devices come and go. Their modifier keys are folded into one
// modifier-flags word, and each change of it is delivered as a flags-changed event.
//
// Reading a device needs read access to /dev/input/event*, usually membership of the group that
// owns them ("input"). Keyboards whose Fn key is handled inside the keyboard never report KEY_FN.

#include <linux/input-event-codes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/hotkey.hpp"
#include "platform/key_events.hpp"

namespace kestrova::platform {

// Bits of the flags word besides the secondary-function bit (the same values as the interface's).
inline constexpr std::uint64_t modifier_flag_caps_lock = 0x10000;
inline constexpr std::uint64_t modifier_flag_shift = 0x20000;
inline constexpr std::uint64_t modifier_flag_control = 0x40000;
inline constexpr std::uint64_t modifier_flag_alternate = 0x80000;
inline constexpr std::uint64_t modifier_flag_command = 0x100000;
// A bit of our own, outside the interface's: the one other key a decoder is told to watch (the
// dictation shortcut's key).
inline constexpr std::uint64_t modifier_flag_watched_key = 0x1;

// The evdev key codes that make up the flags word; left and right keys share a bit.
inline constexpr std::array<std::uint16_t, 9> modifier_keys = {
    KEY_FN,      KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL, KEY_RIGHTCTRL,
    KEY_LEFTALT, KEY_RIGHTALT,  KEY_LEFTMETA,   KEY_RIGHTMETA};

// The flag bit of an evdev key code, or 0 when the key is not one of the modifiers.
[[nodiscard]] std::uint64_t modifier_flag_of_key(std::uint16_t code);

// What one device reports of the keys the flags word is made of.
struct DeviceModifiers {
  std::uint16_t keys_down = 0;    // one bit per entry of modifier_keys
  bool caps_lock = false;         // the Caps Lock light
  std::uint16_t watched_key = 0;  // an evdev key code besides the modifiers, 0 for none
  bool watched_down = false;

  // Records a press or release; keys other than the modifiers are ignored.
  void set_key(std::uint16_t code, bool down);
  [[nodiscard]] std::uint64_t flags() const;
  friend bool operator==(const DeviceModifiers&, const DeviceModifiers&) = default;
};

// Folds the input_event records of every watched device into the modifier-flags word. Pure: the
// device reading is left to the caller, who passes the bytes it read and a way to read a device's
// current key state (needed after the kernel dropped events).
class ModifierDecoder {
 public:
  using Changed = std::function<void(std::uint64_t flags)>;
  using ReadState = std::function<DeviceModifiers()>;

  // With a watched key, its state is the word's modifier_flag_watched_key bit.
  explicit ModifierDecoder(std::uint16_t watched_key = 0) : watched_key_(watched_key) {}

  // A device that starts being watched, with the keys it holds right now.
  void add_device(int device, DeviceModifiers now, const Changed& changed);
  // Bytes read from the device: whole input_event records, possibly split anywhere. Each frame
  // (ended by SYN_REPORT) after which the combined word differs gives one `changed` call.
  void feed(int device, std::span<const std::byte> bytes, const ReadState& read_state,
            const Changed& changed);
  // A device that went away: whatever it held is released.
  void remove_device(int device, const Changed& changed);

  [[nodiscard]] std::uint64_t flags() const { return reported_; }

 private:
  struct Device {
    DeviceModifiers keys;
    bool dropping = false;  // events were lost; ignore all until the next SYN_REPORT
    std::vector<std::byte> partial;
  };
  void apply(Device& device, std::uint16_t type, std::uint16_t code, std::int32_t value,
             const ReadState& read_state, const Changed& changed);
  void report_if_changed(const Changed& changed);

  std::uint16_t watched_key_;
  std::map<int, Device> devices_;
  std::uint64_t reported_ = 0;
};

// The hold of a chord in the flags word: it begins when the chord's key goes down while exactly
// the chord's modifiers are held (the lock lights do not count), and ends when the key or any of
// those modifiers is let go. Key repeat changes nothing in the word, so it gives no edge.
class ChordFlagsHold {
 public:
  explicit ChordFlagsHold(std::uint8_t chord_modifiers);
  // The edge this change of the word makes: true held, false let go, none for no change.
  std::optional<bool> on_flags(std::uint64_t flags);

 private:
  std::uint64_t wanted_;
  std::uint64_t last_ = 0;
  bool held_ = false;
};

class EvdevKeySource final : public KeyEventSource {
 public:
  explicit EvdevKeySource(std::filesystem::path folder = "/dev/input")
      : folder_(std::move(folder)) {}

  // Whether some device under the folder that can report the key can be read.
  [[nodiscard]] static bool readable_device_reports(
      std::uint16_t code, const std::filesystem::path& folder = "/dev/input");

  // Fails when no device under the folder that can report KEY_FN can be read; the sentence says
  // why (the devices cannot be read, or none reports the key) and what the user can do.
  Result<std::unique_ptr<KeyEventTap>> create_modifier_tap(KeyEventCallback callback) override;

 private:
  std::filesystem::path folder_;
};

// The dictation shortcut watched on every readable device under the folder that has its key,
// on a thread of its own; the error says why no device can be watched.
[[nodiscard]] Result<std::unique_ptr<HotkeyRoute>> start_evdev_chord(
    const Chord& chord, HotkeyEdgeCallback on_edge,
    const std::filesystem::path& folder = "/dev/input");

}  // namespace kestrova::platform
