#include "platform/linux/atspi_accessibility.hpp"

#include <atspi/atspi.h>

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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now()).count();
    if (left <= 0) return fail("the accessibility query took too long");
    atspi_set_timeout(static_cast<gint>(left), static_cast<gint>(left));
    return {};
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

class AtspiElement final : public AccessibleElement {
 public:
  AtspiElement(Accessible accessible, Budget budget)
      : accessible_(std::move(accessible)), budget_(budget) {}

  Result<std::optional<TextRange>> selected_text_range() override {
    KESTROVA_TRY_STATUS(budget_.next_call());
    auto text = GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible_.get()));
    if (!text) return std::optional<TextRange>{};
    KESTROVA_TRY_STATUS(budget_.next_call());
    GError* error = nullptr;
    const gint selections = atspi_text_get_n_selections(text.get(), &error);
    if (error != nullptr) return fail(error_text(error, ""));
    if (selections > 0) {
      KESTROVA_TRY_STATUS(budget_.next_call());
      AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
      if (range == nullptr) return fail(error_text(error, "the selection cannot be read"));
      TextRange selected{range->start_offset, range->end_offset - range->start_offset};
      g_free(range);
      return std::optional<TextRange>{selected};
    }
    KESTROVA_TRY_STATUS(budget_.next_call());
    const gint caret = atspi_text_get_caret_offset(text.get(), &error);
    if (error != nullptr) return fail(error_text(error, ""));
    if (caret < 0) return std::optional<TextRange>{};
    return std::optional<TextRange>{TextRange{caret, 0}};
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
    return std::make_unique<AtspiElement>(
        Accessible::share(state_->last_focused.get()), budget);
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
