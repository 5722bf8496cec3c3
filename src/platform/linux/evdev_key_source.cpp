#include "platform/linux/evdev_key_source.hpp"

#include <fcntl.h>
#include <grp.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/files.hpp"
#include "platform/linux/chord_keys.hpp"

namespace kestrova::platform {

std::uint64_t modifier_flag_of_key(std::uint16_t code) {
  switch (code) {
    case KEY_FN:
      return modifier_flag_secondary_fn;
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
      return modifier_flag_shift;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
      return modifier_flag_control;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
      return modifier_flag_alternate;
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
      return modifier_flag_command;
    default:
      return 0;
  }
}

void DeviceModifiers::set_key(std::uint16_t code, bool down) {
  if (watched_key != 0 && code == watched_key) watched_down = down;
  for (std::size_t i = 0; i < modifier_keys.size(); ++i) {
    if (modifier_keys[i] != code) continue;
    const auto bit = static_cast<std::uint16_t>(1u << i);
    keys_down = static_cast<std::uint16_t>(down ? (keys_down | bit) : (keys_down & ~bit));
  }
}

std::uint64_t DeviceModifiers::flags() const {
  std::uint64_t flags = caps_lock ? modifier_flag_caps_lock : 0;
  if (watched_down) flags |= modifier_flag_watched_key;
  for (std::size_t i = 0; i < modifier_keys.size(); ++i) {
    if ((keys_down >> i) & 1u) flags |= modifier_flag_of_key(modifier_keys[i]);
  }
  return flags;
}

void ModifierDecoder::add_device(int device, DeviceModifiers now, const Changed& changed) {
  now.watched_key = watched_key_;
  devices_[device].keys = now;
  report_if_changed(changed);
}

void ModifierDecoder::remove_device(int device, const Changed& changed) {
  devices_.erase(device);
  report_if_changed(changed);
}

void ModifierDecoder::feed(int device, std::span<const std::byte> bytes,
                           const ReadState& read_state, const Changed& changed) {
  auto [found, added] = devices_.try_emplace(device);
  if (added) found->second.keys.watched_key = watched_key_;
  auto& state = found->second;
  state.partial.insert(state.partial.end(), bytes.begin(), bytes.end());
  std::size_t used = 0;
  while (state.partial.size() - used >= sizeof(input_event)) {
    input_event record{};
    std::memcpy(&record, state.partial.data() + used, sizeof record);
    used += sizeof record;
    apply(state, record.type, record.code, record.value, read_state, changed);
  }
  state.partial.erase(state.partial.begin(),
                      state.partial.begin() + static_cast<std::ptrdiff_t>(used));
}

void ModifierDecoder::apply(Device& device, std::uint16_t type, std::uint16_t code,
                            std::int32_t value, const ReadState& read_state,
                            const Changed& changed) {
  if (type == EV_SYN && code == SYN_DROPPED) {
    device.dropping = true;
    return;
  }
  if (type == EV_SYN && code == SYN_REPORT) {
    if (device.dropping) {
      // The kernel's queue overflowed: what was lost is unknown, so ask for the keys held now.
      device.dropping = false;
      device.keys = read_state();
      device.keys.watched_key = watched_key_;
    }
    report_if_changed(changed);
    return;
  }
  if (device.dropping) return;
  if (type == EV_KEY) {
    // 1 is a press, 2 an autorepeat of a held key, 0 the release.
    device.keys.set_key(code, value != 0);
  } else if (type == EV_LED && code == LED_CAPSL) {
    device.keys.caps_lock = value != 0;
  }
}

void ModifierDecoder::report_if_changed(const Changed& changed) {
  std::uint64_t combined = 0;
  for (const auto& [id, device] : devices_) combined |= device.keys.flags();
  if (combined == reported_) return;
  reported_ = combined;
  changed(combined);
}

ChordFlagsHold::ChordFlagsHold(std::uint8_t chord_modifiers) : wanted_(0) {
  if (chord_modifiers & chord_ctrl) wanted_ |= modifier_flag_control;
  if (chord_modifiers & chord_alt) wanted_ |= modifier_flag_alternate;
  if (chord_modifiers & chord_shift) wanted_ |= modifier_flag_shift;
  if (chord_modifiers & chord_win) wanted_ |= modifier_flag_command;
}

std::optional<bool> ChordFlagsHold::on_flags(std::uint64_t flags) {
  constexpr std::uint64_t modifiers =
      modifier_flag_control | modifier_flag_alternate | modifier_flag_shift | modifier_flag_command;
  const bool key_down = (flags & modifier_flag_watched_key) != 0;
  const bool key_went_down = key_down && (last_ & modifier_flag_watched_key) == 0;
  last_ = flags;
  if (!held_ && key_went_down && (flags & modifiers) == wanted_) {
    held_ = true;
    return true;
  }
  if (held_ && (!key_down || (flags & wanted_) != wanted_)) {
    held_ = false;
    return false;
  }
  return std::nullopt;
}

// ---- the devices ----------------------------------------------------------------------------

namespace {

struct EvdevFree {
  void operator()(libevdev* device) const { libevdev_free(device); }
};

using files::FileDescriptor;

// One open device that reports the key it was opened for.
struct InputDevice {
  std::string name;  // the entry under the folder, e.g. "event3"
  FileDescriptor fd;
};

bool is_event_node(const std::string& name) {
  return name.rfind("event", 0) == 0;
}

// The nodes access was refused to, for the user's message.
struct Refusals {
  int count = 0;
  std::filesystem::path first;
  int error = 0;
  gid_t group = 0;  // the group owning the first one
};

// Opens the node when it is a readable evdev device that can report the key.
std::optional<InputDevice> open_key_device(const std::filesystem::path& path, std::uint16_t code,
                                           Refusals& refused) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == EACCES || errno == EPERM) {
      if (refused.count++ == 0) {
        refused.first = path;
        refused.error = errno;
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) refused.group = info.st_gid;
      }
    }
    return std::nullopt;
  }
  libevdev* raw = nullptr;
  if (libevdev_new_from_fd(fd.get(), &raw) != 0) return std::nullopt;
  std::unique_ptr<libevdev, EvdevFree> device(raw);
  if (libevdev_has_event_code(device.get(), EV_KEY, code) != 1) return std::nullopt;
  return InputDevice{path.filename().string(), std::move(fd)};
}

// The name of the group, when it is one a user may be told to join (never root's own).
std::optional<std::string> joinable_group(gid_t group) {
  if (group == 0) return std::nullopt;
  std::array<char, 4096> buffer{};
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->gr_name);
}

// Why the devices cannot be read, and what the user can do about it.
std::string refusal_sentence(const std::filesystem::path& folder, const Refusals& refused) {
  const std::string others =
      refused.count > 1 ? fmt::format(", and {} more", refused.count - 1) : std::string();
  const auto group = joinable_group(refused.group);
  const std::string how =
      group ? fmt::format("sudo usermod -aG {} $USER", *group)
            : fmt::format("ls -l {}/event* shows which group that is", folder.string());
  return fmt::format(
      "The input devices under {} cannot be read ({} on {}{}). Give your user read access to them, "
      "usually by joining the group that owns them ({}), then log out and in again.",
      folder.string(), files::error_text(refused.error), refused.first.string(), others, how);
}

// The keys the device holds now, from the kernel's own key and light state.
DeviceModifiers read_device_state(int fd, std::uint16_t watched_key) {
  DeviceModifiers now;
  now.watched_key = watched_key;
  std::array<unsigned char, KEY_MAX / 8 + 1> keys{};
  if (ioctl(fd, EVIOCGKEY(keys.size()), keys.data()) >= 0) {
    auto down = [&](std::uint16_t code) { return ((keys[code / 8] >> (code % 8)) & 1) != 0; };
    for (auto code : modifier_keys) {
      if (down(code)) now.set_key(code, true);
    }
    if (watched_key != 0 && down(watched_key)) now.set_key(watched_key, true);
  }
  std::array<unsigned char, LED_MAX / 8 + 1> lights{};
  if (ioctl(fd, EVIOCGLED(lights.size()), lights.data()) >= 0) {
    now.caps_lock = ((lights[LED_CAPSL / 8] >> (LED_CAPSL % 8)) & 1) != 0;
  }
  return now;
}

class EvdevTap final : public KeyEventTap {
 public:
  // The devices that report `key`; with a watched key, its state is in the word too.
  EvdevTap(std::filesystem::path folder, std::vector<InputDevice> devices,
           KeyEventCallback callback, std::uint16_t key = KEY_FN, std::uint16_t watched_key = 0)
      : folder_(std::move(folder)),
        devices_(std::move(devices)),
        callback_(std::move(callback)),
        key_(key),
        watched_key_(watched_key),
        decoder_(watched_key),
        stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Ends run() from any thread.
  void stop() {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
  }

  Status attach_to_current_loop() override {
    watch_ = FileDescriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_) return fail("cannot watch {}: {}", folder_.string(), std::strerror(errno));
    // New nodes, and nodes whose permissions udev sets just after creating them.
    if (inotify_add_watch(watch_.get(), folder_.c_str(), IN_CREATE | IN_ATTRIB) < 0) {
      return fail("cannot watch {}: {}", folder_.string(), std::strerror(errno));
    }
    for (auto& device : devices_) add_to_decoder(device);
    return {};
  }

  void enable(bool on) override { enabled_.store(on); }

  void run() override {
    while (true) {
      std::vector<pollfd> waits{{watch_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      for (const auto& device : devices_) waits.push_back({device.fd.get(), POLLIN, 0});
      if (poll(waits.data(), waits.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      // Devices first, by position, before the watch may change the list.
      for (std::size_t i = waits.size() - 1; i >= 2; --i) {
        if (waits[i].revents != 0) read_device(i - 2);
      }
      if ((waits[0].revents & POLLIN) != 0) follow_folder_changes();
    }
  }

 private:
  void deliver(std::uint64_t flags) {
    if (enabled_.load()) callback_(key_event_flags_changed, flags);
  }
  ModifierDecoder::Changed delivery() {
    return [this](std::uint64_t flags) { deliver(flags); };
  }

  void add_to_decoder(const InputDevice& device) {
    decoder_.add_device(device.fd.get(), read_device_state(device.fd.get(), watched_key_),
                        delivery());
  }

  void read_device(std::size_t index) {
    auto& device = devices_[index];
    std::array<std::byte, sizeof(input_event) * 64> buffer{};
    while (true) {
      const ssize_t got = read(device.fd.get(), buffer.data(), buffer.size());
      if (got > 0) {
        const int fd = device.fd.get();
        decoder_.feed(
            fd, std::span(buffer.data(), static_cast<std::size_t>(got)),
            [fd, watched = watched_key_] { return read_device_state(fd, watched); }, delivery());
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // ENODEV or end of file: the device was unplugged.
      drop_device(index);
      return;
    }
  }

  void drop_device(std::size_t index) {
    decoder_.remove_device(devices_[index].fd.get(), delivery());
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void follow_folder_changes() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (true) {
      const ssize_t got = read(watch_.get(), buffer.data(), buffer.size());
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const std::string name =
            event.len > 0 ? std::string(buffer.data() + at + sizeof event) : "";
        at += static_cast<ssize_t>(sizeof event + event.len);
        if (is_event_node(name) && (event.mask & (IN_CREATE | IN_ATTRIB)) != 0) open_new(name);
      }
    }
  }

  void open_new(const std::string& name) {
    for (const auto& device : devices_) {
      if (device.name == name) return;
    }
    Refusals ignored;
    if (auto device = open_key_device(folder_ / name, key_, ignored)) {
      devices_.push_back(std::move(*device));
      add_to_decoder(devices_.back());
    }
  }

  std::filesystem::path folder_;
  std::vector<InputDevice> devices_;
  KeyEventCallback callback_;
  std::uint16_t key_;
  std::uint16_t watched_key_;
  ModifierDecoder decoder_;
  FileDescriptor stop_;
  FileDescriptor watch_;
  std::atomic<bool> enabled_{false};
};

// The readable devices under the folder that can report the key.
std::vector<InputDevice> open_devices(const std::filesystem::path& folder, std::uint16_t code,
                                      Refusals& refused) {
  std::vector<InputDevice> devices;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!is_event_node(entry.path().filename().string())) continue;
    if (auto device = open_key_device(entry.path(), code, refused))
      devices.push_back(std::move(*device));
  }
  return devices;
}

// The chord watched on the devices that have its key, each watch on a thread of its own. A new
// chord gets a new watch (it may need other devices), which replaces the old one once it runs.
class EvdevChordRoute final : public HotkeyRoute {
 public:
  EvdevChordRoute(std::filesystem::path folder, HotkeyEdgeCallback on_edge)
      : folder_(std::move(folder)), on_edge_(std::move(on_edge)) {}
  ~EvdevChordRoute() override { stop(std::move(watch_)); }
  EvdevChordRoute(const EvdevChordRoute&) = delete;
  EvdevChordRoute& operator=(const EvdevChordRoute&) = delete;

  std::string label() const override {
    std::lock_guard guard(mutex_);
    return label_;
  }

  Result<std::string> rebind(const Chord& chord) override {
    KESTROVA_TRY(watch, start_watch(chord));
    auto old = std::exchange(watch_, std::move(watch));
    stop(std::move(old));
    std::lock_guard guard(mutex_);
    label_ = chord_spec(chord);
    return label_;
  }

 private:
  struct Watch {
    std::unique_ptr<EvdevTap> tap;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> held;
  };

  Result<std::unique_ptr<Watch>> start_watch(const Chord& chord) {
    const auto code = evdev_code_of_key(chord.key);
    if (!code) return fail("The key {} has no key code on this system.", chord.key);
    Refusals refused;
    auto devices = open_devices(folder_, *code, refused);
    if (devices.empty()) {
      if (refused.count > 0) return fail(refusal_sentence(folder_, refused));
      return fail("No input device under {} has the key {}.", folder_.string(), chord.key);
    }
    auto watch = std::make_unique<Watch>();
    watch->held = std::make_shared<std::atomic<bool>>(false);
    auto hold = std::make_shared<ChordFlagsHold>(chord.modifiers);
    watch->tap = std::make_unique<EvdevTap>(
        folder_, std::move(devices),
        [hold, held = watch->held, on_edge = on_edge_](std::uint32_t, std::uint64_t flags) {
          if (auto edge = hold->on_flags(flags)) {
            held->store(*edge);
            on_edge(*edge);
          }
        },
        *code, *code);
    KESTROVA_TRY_STATUS(watch->tap->attach_to_current_loop());
    watch->tap->enable(true);
    try {
      watch->thread = std::thread([tap = watch->tap.get()] {
        (void)pthread_setname_np(pthread_self(), "kestrova-hotkey");
        tap->run();
      });
    } catch (const std::system_error& error) {
      return fail("Could not start the shortcut's thread: {}", error.code().message());
    }
    return watch;
  }

  // A hold of the old chord cannot be let go once its watch is gone.
  void stop(std::unique_ptr<Watch> watch) {
    if (!watch) return;
    watch->tap->stop();
    if (watch->thread.joinable()) watch->thread.join();
    if (watch->held->load()) on_edge_(false);
  }

  std::filesystem::path folder_;
  HotkeyEdgeCallback on_edge_;
  std::unique_ptr<Watch> watch_;
  mutable std::mutex mutex_;
  std::string label_;
};

}  // namespace

bool EvdevKeySource::readable_device_reports(std::uint16_t code,
                                             const std::filesystem::path& folder) {
  Refusals refused;
  return !open_devices(folder, code, refused).empty();
}

Result<std::unique_ptr<HotkeyRoute>> start_evdev_chord(const Chord& chord,
                                                       HotkeyEdgeCallback on_edge,
                                                       const std::filesystem::path& folder) {
  auto route = std::make_unique<EvdevChordRoute>(folder, std::move(on_edge));
  KESTROVA_TRY(label, route->rebind(chord));
  (void)label;
  return std::unique_ptr<HotkeyRoute>(std::move(route));
}

Result<std::unique_ptr<KeyEventTap>> EvdevKeySource::create_modifier_tap(
    KeyEventCallback callback) {
  Refusals refused;
  std::vector<InputDevice> devices = open_devices(folder_, KEY_FN, refused);
  if (devices.empty()) {
    if (refused.count > 0) return fail(refusal_sentence(folder_, refused));
    return fail(
        "No input device under {} reports the Fn key (some keyboards handle Fn inside the "
        "keyboard); a dictation can still be started with the record button of the settings "
        "window.",
        folder_.string());
  }
  return std::make_unique<EvdevTap>(folder_, std::move(devices), std::move(callback));
}

}  // namespace kestrova::platform
