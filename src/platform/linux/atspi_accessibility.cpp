#include "platform/linux/atspi_accessibility.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <array>
#include <optional>
#include <string>

#include "platform/linux/gobject_ref.hpp"

namespace kestrova::platform {
namespace {

using Clock = std::chrono::steady_clock;

using Accessible = GObjectRef<AtspiAccessible>;

// The time left of one query; each D-Bus call waits at most that long.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds total) : until_(Clock::now() + total) {}

  // Sets the D-Bus timeout to what is left; an error once nothing is.
  Status next_call() const {
    const auto left = left_ms();
    if (left <= 0) return fail("the accessibility query took too long");
    atspi_set_timeout(static_cast<gint>(left), static_cast<gint>(left));
    return {};
  }

  [[nodiscard]] long left_ms() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now()).count());
  }

 private:
  Clock::time_point until_;
};

std::string error_text(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state, const Budget& budget) {
  if (!budget.next_call()) return false;
  auto states = GObjectRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), state);
}

Result<Accessible> child_at(AtspiAccessible* parent, gint index, const Budget& budget) {
  KESTROVA_TRY_STATUS(budget.next_call());
  GError* error = nullptr;
  auto child = Accessible::adopt(atspi_accessible_get_child_at_index(parent, index, &error));
  if (!child) return fail(error_text(error, "the accessible object has no such child"));
  return child;
}

Result<gint> child_count(AtspiAccessible* parent, const Budget& budget) {
  KESTROVA_TRY_STATUS(budget.next_call());
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(parent, &error);
  if (error != nullptr) return fail(error_text(error, ""));
  return count;
}

// The focused object inside a window, asked of the application in one call.
Accessible focused_inside(AtspiAccessible* window, const Budget& budget) {
  if (!budget.next_call()) return {};
  auto collection =
      GObjectRef<AtspiCollection>::adopt(atspi_accessible_get_collection_iface(window));
  if (!collection) return {};
  auto focused = GObjectRef<AtspiStateSet>::adopt(atspi_state_set_new(nullptr));
  atspi_state_set_add(focused.get(), ATSPI_STATE_FOCUSED);
  auto rule = GObjectRef<AtspiMatchRule>::adopt(atspi_match_rule_new(
      focused.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  if (!budget.next_call()) return {};
  GError* error = nullptr;
  GArray* matches = atspi_collection_get_matches(
      collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  if (matches == nullptr) {
    if (error != nullptr) g_error_free(error);
    return {};
  }
  Accessible found;
  if (matches->len > 0) found = Accessible::adopt(g_array_index(matches, AtspiAccessible*, 0));
  for (guint i = 1; i < matches->len; ++i)
    g_object_unref(g_array_index(matches, AtspiAccessible*, i));
  g_array_free(matches, TRUE);
  return found;
}

// The focused object of the application whose window is active.
Result<Accessible> focused_on_desktop(const Budget& budget) {
  KESTROVA_TRY_STATUS(budget.next_call());
  auto desktop = Accessible::adopt(atspi_get_desktop(0));
  if (!desktop) return fail("the accessibility bus shows no desktop");
  KESTROVA_TRY(applications, child_count(desktop.get(), budget));
  for (gint a = 0; a < applications; ++a) {
    auto application = child_at(desktop.get(), a, budget);
    if (!application) continue;
    auto windows = child_count(application->get(), budget);
    if (!windows) continue;
    for (gint w = 0; w < *windows; ++w) {
      auto window = child_at(application->get(), w, budget);
      if (!window || !has_state(window->get(), ATSPI_STATE_ACTIVE, budget)) continue;
      if (auto found = focused_inside(window->get(), budget)) return found;
    }
  }
  return fail("no application has the keyboard focus");
}

struct MessageDeleter {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

struct PendingDeleter {
  void operator()(DBusPendingCall* pending) const { dbus_pending_call_unref(pending); }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingDeleter>;

constexpr const char* text_interface = "org.a11y.atspi.Text";

// The selection questions straight on the object's bus connection. libatspi waits for each
// answer before it asks the next question; these three do not depend on one another, so they go
// out together and cost the target one round trip instead of three.
class SelectionQuestions {
 public:
  SelectionQuestions(AtspiAccessible* accessible, const Budget& budget)
      : object_(ATSPI_OBJECT(accessible)), budget_(budget) {}

  Result<std::optional<TextRange>> ask() {
    if (object_->app == nullptr || object_->app->bus == nullptr || object_->path == nullptr)
      return fail("the accessible object has no bus connection");
    const dbus_int32_t first = 0;
    Message caret(dbus_message_new_method_call(object_->app->bus_name, object_->path,
                                               DBUS_INTERFACE_PROPERTIES, "Get"));
    const char* property = "CaretOffset";
    if (caret) {
      dbus_message_append_args(caret.get(), DBUS_TYPE_STRING, &text_interface, DBUS_TYPE_STRING,
                               &property, DBUS_TYPE_INVALID);
    }
    Message count = method("GetNSelections");
    Message selection = method("GetSelection");
    if (selection) {
      dbus_message_append_args(selection.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
    }
    if (!caret || !count || !selection) return fail("the accessibility question cannot be made");
    KESTROVA_TRY(count_pending, send(count.get()));
    KESTROVA_TRY(selection_pending, send(selection.get()));
    KESTROVA_TRY(caret_pending, send(caret.get()));

    // Every answer is awaited, so none is left to arrive after the question has ended; only the
    // ones that count can fail it.
    auto count_reply = reply(count_pending.get());
    auto selection_reply = reply(selection_pending.get());
    auto caret_reply = reply(caret_pending.get());
    if (!count_reply) return fail(std::move(count_reply).error());
    dbus_int32_t selections = 0;
    KESTROVA_TRY_STATUS(read_args(count_reply->get(), DBUS_TYPE_INT32, &selections));
    if (selections > 0) {
      if (!selection_reply) return fail(std::move(selection_reply).error());
      dbus_int32_t start = 0;
      dbus_int32_t end = 0;
      KESTROVA_TRY_STATUS(
          read_args(selection_reply->get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end));
      return std::optional<TextRange>{TextRange{start, end - start}};
    }
    if (!caret_reply) return fail(std::move(caret_reply).error());
    KESTROVA_TRY(caret_offset, read_variant_int(caret_reply->get()));
    if (caret_offset < 0) return std::optional<TextRange>{};
    return std::optional<TextRange>{TextRange{caret_offset, 0}};
  }

 private:
  Message method(const char* name) const {
    return Message(
        dbus_message_new_method_call(object_->app->bus_name, object_->path, text_interface, name));
  }

  Result<Pending> send(DBusMessage* message) const {
    const long left = budget_.left_ms();
    if (left <= 0) return fail("the accessibility query took too long");
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(object_->app->bus, message, &pending,
                                         static_cast<int>(left)) ||
        pending == nullptr) {
      return fail("the accessibility bus connection is closed");
    }
    return Pending(pending);
  }

  static Result<Message> reply(DBusPendingCall* pending) {
    dbus_pending_call_block(pending);
    Message answer(dbus_pending_call_steal_reply(pending));
    if (!answer) return fail("the accessibility query took too long");
    if (dbus_message_get_type(answer.get()) == DBUS_MESSAGE_TYPE_ERROR) {
      const char* name = dbus_message_get_error_name(answer.get());
      const char* text = nullptr;
      dbus_message_get_args(answer.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      return fail("{}", text != nullptr ? text : (name != nullptr ? name : "an error"));
    }
    return answer;
  }

  template <class... Args>
  static Status read_args(DBusMessage* message, Args... args) {
    DBusError error;
    dbus_error_init(&error);
    if (dbus_message_get_args(message, &error, args..., DBUS_TYPE_INVALID)) return {};
    std::string text = error.message != nullptr ? error.message : "an answer of the wrong type";
    dbus_error_free(&error);
    return fail(std::move(text));
  }

  static Result<dbus_int32_t> read_variant_int(DBusMessage* message) {
    DBusMessageIter outer;
    DBusMessageIter inner;
    if (!dbus_message_iter_init(message, &outer) ||
        dbus_message_iter_get_arg_type(&outer) != DBUS_TYPE_VARIANT)
      return fail("an answer of the wrong type");
    dbus_message_iter_recurse(&outer, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INT32)
      return fail("an answer of the wrong type");
    dbus_int32_t value = 0;
    dbus_message_iter_get_basic(&inner, &value);
    return value;
  }

  AtspiObject* object_;
  const Budget& budget_;
};

class AtspiElement final : public AccessibleElement {
 public:
  AtspiElement(Accessible accessible, Budget budget)
      : accessible_(std::move(accessible)), budget_(budget) {}

  Result<std::optional<TextRange>> selected_text_range() override {
    KESTROVA_TRY_STATUS(budget_.next_call());
    auto text = GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible_.get()));
    if (!text) return std::optional<TextRange>{};
    return SelectionQuestions(accessible_.get(), budget_).ask();
  }

  Result<std::optional<std::string>> string_for_range(TextRange range) override {
    KESTROVA_TRY_STATUS(budget_.next_call());
    auto text = GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible_.get()));
    if (!text) return std::optional<std::string>{};
    KESTROVA_TRY_STATUS(budget_.next_call());
    GError* error = nullptr;
    gchar* part = atspi_text_get_text(text.get(), static_cast<gint>(range.location),
                                      static_cast<gint>(range.location + range.length), &error);
    if (part == nullptr) return fail(error_text(error, "the text cannot be read"));
    std::string copy(part);
    g_free(part);
    return std::optional<std::string>{std::move(copy)};
  }

 private:
  Accessible accessible_;
  Budget budget_;
};

}  // namespace

struct AtspiAccessibility::State {
  bool connected = false;
  // The last object that reported getting the focus; checked again before use.
  Accessible last_focused;
  AtspiEventListener* listener = nullptr;
};

namespace {

void on_focus_event(AtspiEvent* event, void* data) {
  auto* state = static_cast<AtspiAccessibility::State*>(data);
  if (event->source != nullptr && event->detail1 == 1) {
    state->last_focused = Accessible::share(ATSPI_ACCESSIBLE(event->source));
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

AtspiAccessibility::AtspiAccessibility() : state_(std::make_shared<State>()) {
  // 0 is a fresh connection, 1 one made earlier in the process; anything else means no bus.
  const int init = atspi_init();
  state_->connected = init == 0 || init == 1;
  if (!state_->connected) return;
  Budget budget(query_budget);
  if (!budget.next_call()) return;
  state_->listener = atspi_event_listener_new(on_focus_event, state_.get(), nullptr);
  GError* error = nullptr;
  if (!atspi_event_listener_register(state_->listener, "object:state-changed:focused", &error)) {
    // Without focus events the desktop is searched on every query instead.
    if (error != nullptr) g_error_free(error);
  }
}

AtspiAccessibility::~AtspiAccessibility() {
  if (state_->listener != nullptr) {
    atspi_event_listener_deregister(state_->listener, "object:state-changed:focused", nullptr);
    g_object_unref(state_->listener);
  }
}

Result<std::unique_ptr<AccessibleElement>> AtspiAccessibility::focused_element() {
  if (!state_->connected) return fail("the accessibility bus cannot be reached");
  Budget budget(query_budget);
  if (state_->last_focused && has_state(state_->last_focused.get(), ATSPI_STATE_FOCUSED, budget)) {
    return std::make_unique<AtspiElement>(Accessible::share(state_->last_focused.get()), budget);
  }
  KESTROVA_TRY(found, focused_on_desktop(budget));
  return std::make_unique<AtspiElement>(std::move(found), budget);
}

bool AtspiAccessibility::focused_is_terminal() {
  if (!state_->connected) return false;
  Budget budget(query_budget);
  Accessible focused;
  if (state_->last_focused && has_state(state_->last_focused.get(), ATSPI_STATE_FOCUSED, budget)) {
    focused = Accessible::share(state_->last_focused.get());
  } else if (auto found = focused_on_desktop(budget)) {
    focused = std::move(*found);
  }
  if (!focused || !budget.next_call()) return false;
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(focused.get(), &error);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return role == ATSPI_ROLE_TERMINAL;
}

}  // namespace kestrova::platform
