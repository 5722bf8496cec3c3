#pragma once
// Audio input through the PulseAudio client library (also served by PipeWire's compatible
// server): the server's default source, reported as 32-bit float at the source's own rate and
// channel count (the server converts), and record streams whose read callback hands each
// fragment to the caller. Callbacks run on the client library's own
// thread.
//
// Connecting, asking for the default source, and building and starting a stream from it share one
// deadline of 2 s from the connection's start: a server that stopped answering fails them in time
// (no device, or a stream error with the device's stopped_answering() set). A stream the server
// drops while it runs (the server ended) is reported once to the error callback and reads ended().

#include <memory>
#include <string>
#include <string_view>

#include "platform/audio_input.hpp"

namespace kestrova::platform {

class PulseAudioHost final : public AudioHost {
 public:
  // The application name is what the sound server shows for the recording client.
  explicit PulseAudioHost(std::string application_name);

  [[nodiscard]] std::string_view name() const override { return "PulseAudio"; }
  // Opens a connection of its own for every device it hands out; none when the server cannot be
  // reached (it is never spawned) or has no default source.
  [[nodiscard]] std::unique_ptr<InputDevice> default_input_device() override;

 private:
  std::string application_name_;
};

}  // namespace kestrova::platform
