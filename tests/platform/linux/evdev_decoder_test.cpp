// The evdev modifier decoder on recorded input_event records, and the key source's refusal when
// no device can be read: why, and what the user can do.

#include <grp.h>
#include <linux/input.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dictation/fn_edge.hpp"
#include "platform/linux/evdev_key_source.hpp"
#include "support/temp_folder.hpp"

namespace kestrova::platform {
namespace {

constexpr std::uint64_t fn = modifier_flag_secondary_fn;
constexpr std::uint64_t shift = modifier_flag_shift;

// One record as the kernel writes it to the device node.
std::vector<std::byte> record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  static long usec = 0;
  input_event event{};
  event.time.tv_sec = 1700000000;
  event.time.tv_usec = (usec += 8000) % 1000000;
  event.type = type;
  event.code = code;
  event.value = value;
  std::vector<std::byte> bytes(sizeof event);
  std::memcpy(bytes.data(), &event, sizeof event);
  return bytes;
}

// A keyboard's frame for one key: the scan code, the key, the end of the frame.
std::vector<std::byte> key_frame(std::uint16_t code, std::int32_t value) {
  std::vector<std::byte> bytes = record(EV_MSC, MSC_SCAN, 0x70000 + code);
  for (auto part : {record(EV_KEY, code, value), record(EV_SYN, SYN_REPORT, 0)}) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

std::vector<std::byte> joined(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

struct Step {
  enum class Kind { read, unplug, plug } kind = Kind::read;
  int device = 1;
  std::vector<std::byte> bytes = {};
  DeviceModifiers state = {};  // the kernel's answer to a state query, or a plugged device's keys
};

DeviceModifiers holding(std::initializer_list<std::uint16_t> codes, bool caps = false) {
  DeviceModifiers keys;
  for (auto code : codes) keys.set_key(code, true);
  keys.caps_lock = caps;
  return keys;
}

struct DecoderCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::uint64_t> reported;
};

std::vector<std::uint64_t> decode(const std::vector<Step>& steps, std::size_t chunk,
                                  std::uint16_t watched_key = 0) {
  ModifierDecoder decoder(watched_key);
  std::vector<std::uint64_t> reported;
  auto note = [&](std::uint64_t flags) { reported.push_back(flags); };
  decoder.add_device(1, {}, note);
  for (const auto& step : steps) {
    switch (step.kind) {
      case Step::Kind::plug:
        decoder.add_device(step.device, step.state, note);
        break;
      case Step::Kind::unplug:
        decoder.remove_device(step.device, note);
        break;
      case Step::Kind::read:
        for (std::size_t at = 0; at < step.bytes.size(); at += chunk) {
          const auto size = std::min(chunk, step.bytes.size() - at);
          decoder.feed(
              step.device, std::span(step.bytes).subspan(at, size), [&] { return step.state; },
              note);
        }
        break;
    }
  }
  return reported;
}

TEST(ModifierDecoder, RecordedSequences) {
  const DecoderCase cases[] = {
      {"Fn press and release",
       {{.bytes = key_frame(KEY_FN, 1)}, {.bytes = key_frame(KEY_FN, 0)}},
       {fn, 0}},
      {"autorepeat of a held Fn repeats nothing",
       {{.bytes = joined({key_frame(KEY_FN, 1), key_frame(KEY_FN, 2), key_frame(KEY_FN, 2)})},
        {.bytes = key_frame(KEY_FN, 0)}},
       {fn, 0}},
      {"Shift toggled twice while Fn is held",
       {{.bytes = key_frame(KEY_FN, 1)},
        {.bytes = joined({key_frame(KEY_LEFTSHIFT, 1), key_frame(KEY_LEFTSHIFT, 0),
                          key_frame(KEY_LEFTSHIFT, 1), key_frame(KEY_LEFTSHIFT, 0)})},
        {.bytes = key_frame(KEY_FN, 0)}},
       {fn, fn | shift, fn, fn | shift, fn, 0}},
      {"Fn released while Shift is held",
       {{.bytes = key_frame(KEY_FN, 1)},
        {.bytes = key_frame(KEY_RIGHTSHIFT, 1)},
        {.bytes = key_frame(KEY_FN, 0)},
        {.bytes = key_frame(KEY_RIGHTSHIFT, 0)}},
       {fn, fn | shift, shift, 0}},
      {"both Shift keys: the bit stays until the second is let go",
       {{.bytes = joined({key_frame(KEY_LEFTSHIFT, 1), key_frame(KEY_RIGHTSHIFT, 1),
                          key_frame(KEY_LEFTSHIFT, 0), key_frame(KEY_RIGHTSHIFT, 0)})}},
       {shift, 0}},
      {"every modifier and the Caps Lock light",
       {{.bytes = joined({key_frame(KEY_LEFTCTRL, 1), key_frame(KEY_RIGHTALT, 1),
                          key_frame(KEY_LEFTMETA, 1), record(EV_LED, LED_CAPSL, 1),
                          record(EV_SYN, SYN_REPORT, 0)})}},
       {modifier_flag_control, modifier_flag_control | modifier_flag_alternate,
        modifier_flag_control | modifier_flag_alternate | modifier_flag_command,
        modifier_flag_control | modifier_flag_alternate | modifier_flag_command |
            modifier_flag_caps_lock}},
      {"other keys while Fn is held change nothing",
       {{.bytes = joined({key_frame(KEY_FN, 1), key_frame(KEY_A, 1), key_frame(KEY_A, 0),
                          key_frame(KEY_F5, 1)})}},
       {fn}},
      {"a press and release in one frame report nothing",
       {{.bytes = joined({record(EV_KEY, KEY_FN, 1), record(EV_KEY, KEY_FN, 0),
                          record(EV_SYN, SYN_REPORT, 0)})}},
       {}},
      {"dropped events: the release is found in the device's key state",
       {{.bytes = key_frame(KEY_FN, 1)},
        {.bytes = joined({record(EV_SYN, SYN_DROPPED, 0), record(EV_KEY, KEY_LEFTSHIFT, 1),
                          record(EV_SYN, SYN_REPORT, 0)}),
         .state = {}}},
       {fn, 0}},
      {"dropped events: a press held meanwhile is found too",
       {{.bytes = joined({record(EV_SYN, SYN_DROPPED, 0), record(EV_SYN, SYN_REPORT, 0),
                          key_frame(KEY_LEFTSHIFT, 1)}),
         .state = holding({KEY_FN})}},
       {fn, fn | shift}},
      {"a device removed while Fn is held releases the bit",
       {{.device = 2, .bytes = key_frame(KEY_FN, 1)}, {.kind = Step::Kind::unplug, .device = 2}},
       {fn, 0}},
      {"Fn held on one device, released on another: still held",
       {{.device = 1, .bytes = key_frame(KEY_FN, 1)},
        {.device = 2, .bytes = key_frame(KEY_FN, 1)},
        {.device = 2, .bytes = key_frame(KEY_FN, 0)},
        {.device = 1, .bytes = key_frame(KEY_FN, 0)}},
       {fn, 0}},
      {"a device plugged in with Fn already down",
       {{.kind = Step::Kind::plug, .device = 3, .state = holding({KEY_FN})},
        {.device = 3, .bytes = key_frame(KEY_FN, 0)}},
       {fn, 0}},
  };
  for (const auto& row : cases) {
    // Whole reads, and the same bytes split at odd places as a reader may see them.
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{7}}) {
      EXPECT_EQ(decode(row.steps, chunk), row.reported) << row.name << ", pieces of " << chunk;
    }
  }
}

// The dictation shortcut Ctrl+Win+Space on the devices: the word with Space watched, through the
// chord's hold, as the route sees it.
struct ChordCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<bool> edges;  // true: held
};

std::vector<bool> chord_edges(const std::vector<Step>& steps, std::size_t chunk) {
  ChordFlagsHold hold(chord_ctrl | chord_win);
  std::vector<bool> edges;
  for (const auto flags : decode(steps, chunk, KEY_SPACE)) {
    if (auto edge = hold.on_flags(flags)) edges.push_back(*edge);
  }
  return edges;
}

std::vector<std::byte> lock_toggle(std::uint16_t key, std::uint16_t light, bool on) {
  return joined({key_frame(key, 1), record(EV_LED, light, on ? 1 : 0),
                 record(EV_SYN, SYN_REPORT, 0), key_frame(key, 0)});
}

std::vector<std::byte> chord_down() {
  return joined({key_frame(KEY_LEFTCTRL, 1), key_frame(KEY_LEFTMETA, 1), key_frame(KEY_SPACE, 1)});
}

TEST(ModifierDecoder, ChordSequences) {
  DeviceModifiers space_held;
  space_held.watched_key = KEY_SPACE;
  space_held.set_key(KEY_SPACE, true);
  space_held.set_key(KEY_LEFTCTRL, true);
  space_held.set_key(KEY_LEFTMETA, true);
  const ChordCase cases[] = {
      {"hold and release",
       {{.bytes = chord_down()}, {.bytes = key_frame(KEY_SPACE, 0)}},
       {true, false}},
      {"key repeat of the held key gives no edge",
       {{.bytes = chord_down()},
        {.bytes = joined({key_frame(KEY_SPACE, 2), key_frame(KEY_SPACE, 2), key_frame(KEY_SPACE, 2),
                          key_frame(KEY_LEFTMETA, 2)})},
        {.bytes = key_frame(KEY_SPACE, 0)}},
       {true, false}},
      {"letting go of a modifier first ends the hold",
       {{.bytes = chord_down()},
        {.bytes = key_frame(KEY_LEFTCTRL, 0)},
        {.bytes = key_frame(KEY_SPACE, 0)}},
       {true, false}},
      {"right-hand modifiers count as the left ones",
       {{.bytes = joined({key_frame(KEY_RIGHTCTRL, 1), key_frame(KEY_RIGHTMETA, 1),
                          key_frame(KEY_SPACE, 1), key_frame(KEY_SPACE, 0)})}},
       {true, false}},
      {"Caps Lock on before the chord",
       {{.bytes = lock_toggle(KEY_CAPSLOCK, LED_CAPSL, true)},
        {.bytes = chord_down()},
        {.bytes = key_frame(KEY_SPACE, 0)}},
       {true, false}},
      {"Num Lock on before the chord",
       {{.bytes = lock_toggle(KEY_NUMLOCK, LED_NUML, true)},
        {.bytes = chord_down()},
        {.bytes = key_frame(KEY_SPACE, 0)}},
       {true, false}},
      {"Caps Lock switched while the chord is held changes nothing",
       {{.bytes = chord_down()},
        {.bytes = lock_toggle(KEY_CAPSLOCK, LED_CAPSL, true)},
        {.bytes = key_frame(KEY_SPACE, 0)}},
       {true, false}},
      {"Space first, then the modifiers: no hold",
       {{.bytes = joined({key_frame(KEY_SPACE, 1), key_frame(KEY_LEFTCTRL, 1),
                          key_frame(KEY_LEFTMETA, 1), key_frame(KEY_SPACE, 2)})}},
       {}},
      {"an extra modifier held: another shortcut, no hold",
       {{.bytes = joined({key_frame(KEY_LEFTSHIFT, 1), chord_down(), key_frame(KEY_SPACE, 0)})}},
       {}},
      {"only some of the modifiers: no hold",
       {{.bytes = joined(
             {key_frame(KEY_LEFTCTRL, 1), key_frame(KEY_SPACE, 1), key_frame(KEY_SPACE, 0)})}},
       {}},
      {"two holds in a row with the modifiers kept down",
       {{.bytes = chord_down()},
        {.bytes =
             joined({key_frame(KEY_SPACE, 0), key_frame(KEY_SPACE, 1), key_frame(KEY_SPACE, 0)})}},
       {true, false, true, false}},
      {"modifiers on one keyboard, Space on another",
       {{.device = 1, .bytes = joined({key_frame(KEY_LEFTCTRL, 1), key_frame(KEY_LEFTMETA, 1)})},
        {.kind = Step::Kind::plug, .device = 2},
        {.device = 2, .bytes = key_frame(KEY_SPACE, 1)},
        {.device = 2, .bytes = key_frame(KEY_SPACE, 0)}},
       {true, false}},
      {"dropped events: the release is found in the device's key state",
       {{.bytes = chord_down()},
        {.bytes = joined({record(EV_SYN, SYN_DROPPED, 0), record(EV_KEY, KEY_SPACE, 0),
                          record(EV_SYN, SYN_REPORT, 0)}),
         .state = {}}},
       {true, false}},
      {"dropped events with the chord still held: no edge",
       {{.bytes = chord_down()},
        {.bytes = joined({record(EV_SYN, SYN_DROPPED, 0), record(EV_SYN, SYN_REPORT, 0)}),
         .state = space_held}},
       {true}},
      {"the keyboard unplugged during the hold",
       {{.device = 2, .bytes = chord_down()}, {.kind = Step::Kind::unplug, .device = 2}},
       {true, false}},
  };
  for (const auto& row : cases) {
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{7}}) {
      EXPECT_EQ(chord_edges(row.steps, chunk), row.edges) << row.name << ", pieces of " << chunk;
    }
  }
}

TEST(ModifierDecoder, FeedsTheTapLogicOnlyFnEdges) {
  auto [sender, receiver] = dictation::make_fn_edge_channel();
  auto cell = std::make_shared<dictation::TapCell>(nullptr);
  dictation::FnTapCallback tap(std::move(sender), cell);
  ModifierDecoder decoder;
  auto deliver = [&](std::uint64_t flags) { tap.on_event(key_event_flags_changed, flags); };
  decoder.add_device(1, {}, deliver);
  const auto bytes = joined({key_frame(KEY_FN, 1), key_frame(KEY_LEFTSHIFT, 1),
                             key_frame(KEY_FN, 0), key_frame(KEY_LEFTSHIFT, 0)});
  decoder.feed(
      1, bytes, [] { return DeviceModifiers{}; }, deliver);
  tap.close();
  EXPECT_EQ(receiver.receive(), dictation::FnEdge::Pressed);
  EXPECT_EQ(receiver.receive(), dictation::FnEdge::Released);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(EvdevKeySource, RefusesWhenNoDeviceReportsFn) {
  test_support::TempFolder empty;
  test_support::TempFolder not_devices;
  std::ofstream(not_devices.path() / "event0") << "not a device";
  std::ofstream(not_devices.path() / "mouse0") << "";
  struct Row {
    const char* name;
    std::filesystem::path folder;
  } rows[] = {{"an empty folder", empty.path()},
              {"files that are no input devices", not_devices.path()},
              {"a folder that does not exist", empty.path() / "missing"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EvdevKeySource source(row.folder);
    auto tap = source.create_modifier_tap([](std::uint32_t, std::uint64_t) {});
    ASSERT_FALSE(tap);
    EXPECT_EQ(tap.error(), "No input device under " + row.folder.string() +
                               " reports the Fn key (some keyboards handle Fn inside the "
                               "keyboard); a dictation can still be started with the record "
                               "button of the settings window.");
  }
  // The hotkey start puts the layer's reason after its own opening, and the app runs on.
  auto [sender, receiver] = dictation::make_fn_edge_channel();
  auto started = dictation::spawn_fn_hotkey_thread(std::make_shared<EvdevKeySource>(empty.path()),
                                                   std::move(sender));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Could not create the Fn event tap. No input device under " +
                                 empty.path().string() +
                                 " reports the Fn key (some keyboards handle Fn inside the "
                                 "keyboard); a dictation can still be started with the record "
                                 "button of the settings window.");
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

constexpr uid_t nobody = 65534;

// What `body` gives when run by a user who cannot open the test's files: this user unless it is
// root, whom file modes do not stop; then a child process that has become "nobody".
std::string as_user_without_access(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      ::_exit(2);
    }
    const std::string text = body();
    const bool written =
        ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return text;
}

TEST(EvdevKeySource, UnreadableDevicesAreNamedWithWhatToDo) {
  test_support::TempFolder folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  std::ofstream(folder.path() / "event0") << "readable, but no input device";
  // Owned by a group the reader is not in, with no access for it or for others.
  const gid_t owning_group = ::geteuid() == 0 ? gid_t{nobody} : ::getegid();
  for (const char* name : {"event3", "event4"}) {
    const auto node = folder.path() / name;
    std::ofstream(node) << "";
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(node.c_str(), 0, owning_group), 0);
    }
    std::filesystem::permissions(node, std::filesystem::perms::none);
  }
  const group* entry = ::getgrgid(owning_group);
  ASSERT_NE(entry, nullptr);
  const std::string group_name = entry->gr_name;

  const std::string sentence = as_user_without_access([&] {
    auto [sender, receiver] = dictation::make_fn_edge_channel();
    auto started = dictation::spawn_fn_hotkey_thread(
        std::make_shared<EvdevKeySource>(folder.path()), std::move(sender));
    return started ? std::string("started") : started.error();
  });
  const std::string opening = "Could not create the Fn event tap. The input devices under " +
                              folder.path().string() + " cannot be read (Permission denied on " +
                              folder.path().string() + "/event";
  EXPECT_EQ(sentence.substr(0, opening.size()), opening) << sentence;
  const std::string rest =
      ", and 1 more). Give your user read access to them, usually by joining "
      "the group that owns them (sudo usermod -aG " +
      group_name + " $USER), then log out and in again.";
  EXPECT_TRUE(sentence.ends_with(rest)) << sentence;
}

}  // namespace
}  // namespace kestrova::platform
