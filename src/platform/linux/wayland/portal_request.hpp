#pragma once
// The desktop portal's request pattern over GDBus: a call names its request object with a token
// of the caller's, the reply gives that object's path, and the answer comes later as its Response
// signal (at once, or once the user answered the desktop's dialog).

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "common/result.hpp"
#include "platform/linux/wayland/session_bus.hpp"

namespace kestrova::platform::portal {

inline constexpr const char* service = "org.freedesktop.portal.Desktop";
inline constexpr const char* object_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* request_interface = "org.freedesktop.portal.Request";
inline constexpr const char* session_interface = "org.freedesktop.portal.Session";

// A request's response codes.
inline constexpr std::uint32_t response_success = 0;
inline constexpr std::uint32_t response_cancelled = 1;

// A string or object path in the results, or empty.
[[nodiscard]] std::string text_in(GVariant* results, const char* key);

// The a{sv} options of a portal call.
class Options {
 public:
  Options() { g_variant_builder_init(&builder_, G_VARIANT_TYPE_VARDICT); }
  ~Options() { g_variant_builder_clear(&builder_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  Options& add(const char* key, GVariant* value) {
    g_variant_builder_add(&builder_, "{sv}", key, value);
    return *this;
  }
  // The options as a floating value; the builder is spent.
  GVariant* end() { return g_variant_builder_end(&builder_); }

 private:
  GVariantBuilder builder_;
};

struct Answer {
  std::uint32_t code = 0;
  session_bus::Variant results;
};

// How long a request's answer may take, and the sentence when none came.
struct AnswerWait {
  std::chrono::milliseconds limit;
  const char* unanswered;
};
// Requests without a dialog are answered at once.
inline constexpr AnswerWait prompt_answer{std::chrono::seconds(30),
                                          "the desktop portal did not answer in time"};

struct Method {
  const char* interface;
  const char* name;
  // Put before the service's message when the call itself fails.
  const char* unavailable;
};

// The requests of one connection. The answers are dispatched in `context`, which its owner runs
// while a request waits (made, used and dropped on that owner's thread).
class Requests {
 public:
  Requests(GDBusConnection* connection, GMainContext* context);
  ~Requests();
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  // Sends the request, its parameters the `leading` ones (a tuple, consumed) then the options with
  // a handle token of its own, and waits for its answer.
  [[nodiscard]] Result<Answer> send(const Method& method, const AnswerWait& wait, GVariant* leading,
                                    Options& options);

  // Calls Close on a request or session object of the portal.
  void close(const std::string& path, const char* interface);

 private:
  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar*, GVariant* parameters, gpointer data);

  GDBusConnection* connection_;
  GMainContext* context_;
  std::string path_base_;
  guint subscription_ = 0;
  unsigned sent_ = 0;
  std::map<std::string, Answer> answers_;
};

}  // namespace kestrova::platform::portal
