#include "platform/linux/wayland/uinput_keyboard.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/linux/wayland/evdev_chord.hpp"

namespace kestrova::platform {
namespace {

using wayland::EvdevChord;

// Every key of a full keyboard, so the desktop classes the device as one and any layout's chord
// keys are on it.
constexpr int first_key = KEY_ESC;
constexpr int last_key = KEY_MICMUTE;
// The desktop adds a new keyboard when udev has announced it, and nothing tells this process
// when that happened; the device is made once, so this wait is paid once.
constexpr std::chrono::milliseconds device_settle{250};

std::string open_failure(const std::filesystem::path& path, int error) {
  if (error == ENOENT) {
    return fmt::format(
        "there is no {}: this system's kernel offers no uinput device (load it with \"sudo "
        "modprobe uinput\")",
        path.string());
  }
  if (error == EACCES || error == EPERM || error == EROFS) {
    return fmt::format(
        "{} cannot be written ({}): let your user write it, for example with the udev rule "
        "KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\" and your user in the input group "
        "(sudo usermod -aG input $USER, then log out and in again)",
        path.string(), files::error_text(error));
  }
  return fmt::format("{} cannot be opened: {}", path.string(), files::error_text(error));
}

Status refused(const char* step) {
  return fail("the kernel refused to make the virtual keyboard ({}: {})", step,
              files::error_text(errno));
}

Status set_up_keyboard(int fd) {
  if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) return refused("UI_SET_EVBIT EV_KEY");
  if (ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0) return refused("UI_SET_EVBIT EV_SYN");
  for (int key = first_key; key <= last_key; ++key) {
    if (ioctl(fd, UI_SET_KEYBIT, key) < 0) return refused("UI_SET_KEYBIT");
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  std::snprintf(setup.name, sizeof setup.name, "Kestrova paste keyboard");
  if (ioctl(fd, UI_DEV_SETUP, &setup) < 0) return refused("UI_DEV_SETUP");
  if (ioctl(fd, UI_DEV_CREATE) < 0) return refused("UI_DEV_CREATE");
  return {};
}

input_event event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event made{};
  made.type = type;
  made.code = code;
  made.value = value;
  return made;
}

class UinputSession final : public KeyboardSession {
 public:
  UinputSession(std::unique_lock<std::mutex> turn, int fd, EvdevChord keys)
      : turn_(std::move(turn)), fd_(fd), keys_(keys) {}

  Status press(PasteKey key) override { return send(key, 1); }
  Status release(PasteKey key) override { return send(key, 0); }

 private:
  // The key change and its report in one write, so a reader never sees one without the other.
  Status send(PasteKey key, std::int32_t value) {
    const auto code = static_cast<std::uint16_t>(keys_.code(key));
    const std::array<input_event, 2> events{event(EV_KEY, code, value),
                                            event(EV_SYN, SYN_REPORT, 0)};
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t written = 0;
    while (written < sizeof events) {
      const ssize_t step = write(fd_, bytes + written, sizeof events - written);
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) {
        return fail("the virtual keyboard's key could not be sent: {}",
                    files::error_text(step < 0 ? errno : EIO));
      }
      written += static_cast<std::size_t>(step);
    }
    return {};
  }

  std::unique_lock<std::mutex> turn_;
  int fd_;
  EvdevChord keys_;
};

}  // namespace

UinputKeyboard::UinputKeyboard(std::filesystem::path device) : path_(std::move(device)) {}

UinputKeyboard::UinputKeyboard(files::FileDescriptor events) : device_(std::move(events)) {}

UinputKeyboard::~UinputKeyboard() {
  if (created_) (void)ioctl(device_.get(), UI_DEV_DESTROY);
}

bool UinputKeyboard::writable(const std::filesystem::path& device) {
  return access(device.c_str(), W_OK) == 0;
}

Status UinputKeyboard::start() {
  std::lock_guard lock(mutex_);
  return start_locked();
}

Status UinputKeyboard::start_locked() {
  if (device_) return {};
  files::FileDescriptor fd(open(path_->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(open_failure(*path_, errno));
  KESTROVA_TRY_STATUS(set_up_keyboard(fd.get()));
  device_ = std::move(fd);
  created_ = true;
  std::this_thread::sleep_for(device_settle);
  return {};
}

Result<std::unique_ptr<KeyboardSession>> UinputKeyboard::create_session() {
  std::unique_lock turn(mutex_);
  KESTROVA_TRY_STATUS(start_locked());
  KESTROVA_TRY(keys, wayland::seat_evdev_chord());
  return std::make_unique<UinputSession>(std::move(turn), device_.get(), keys);
}

}  // namespace kestrova::platform
