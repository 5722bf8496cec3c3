#pragma once
// Calls on the session bus through GDBus for the layers that drive a desktop service: a bus
// connection of the layer's own, the holder of a reply, and a failed call's text.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "common/result.hpp"
#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform::session_bus {

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A connection of its own to the session bus: what the services tie to their caller (a session
// that ends when its creator leaves the bus) lasts as long as it does, and no other part of the
// program can close it.
[[nodiscard]] Result<GObjectRef<GDBusConnection>> connect();

// The error's message without the D-Bus error name GDBus puts before a remote error's text.
[[nodiscard]] std::string error_text(GErrorSlot& error);

struct Call {
  const char* service;
  const char* path;
  const char* interface;
  const char* method;
};

// Calls the method and waits for its reply, which must have the type given (any when null);
// `parameters` is consumed when floating. The error is the service's message.
[[nodiscard]] Result<Variant> call(GDBusConnection* connection, const Call& call,
                                   GVariant* parameters, const GVariantType* reply_type,
                                   int timeout_ms);

// Calls a method whose reply is a file descriptor ("(h)"), and gives that descriptor.
[[nodiscard]] Result<files::FileDescriptor> call_for_file(GDBusConnection* connection,
                                                          const Call& call, GVariant* parameters,
                                                          int timeout_ms);

// Sends the call and does not wait: no reply is asked for, and none comes.
void call_without_reply(GDBusConnection* connection, const Call& call, GVariant* parameters);

// Calls sent one after another without waiting, their replies gathered once: the messages of one
// connection reach the service in the order sent, so a run of calls costs one wait rather than one
// each. Used by one thread; dropping it waits for what is outstanding.
class Pipeline {
 public:
  explicit Pipeline(GDBusConnection* connection);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // `parameters` is consumed when floating; the reply's content is not kept.
  void send(const Call& call, GVariant* parameters, int timeout_ms);

  struct Outcome {
    std::size_t sent = 0;
    std::size_t failed = 0;
    std::optional<std::string> first_error;  // of the earliest failed call, in the order sent
  };
  // Waits for the reply to every call sent since the last wait and tells how they went.
  [[nodiscard]] Outcome wait();

 private:
  struct Reply;
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data);

  GObjectRef<GDBusConnection> connection_;
  // Where the replies are dispatched: only while this waits, on the waiting thread.
  GMainContext* context_;
  std::size_t outstanding_ = 0;
  Outcome outcome_;
  std::size_t first_failed_ = 0;
};

// Runs the main context until `done` holds or the limit has passed; false at the limit. The
// caller must own the context (its thread's own, or one only it runs).
bool iterate_until(GMainContext* context, std::chrono::milliseconds limit,
                   const std::function<bool()>& done);

// The unique name of the connection that owns the well-known name now.
[[nodiscard]] Result<std::string> owner_of(GDBusConnection* connection, const char* name);

}  // namespace kestrova::platform::session_bus
