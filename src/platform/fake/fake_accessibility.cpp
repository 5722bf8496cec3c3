#include "platform/fake/fake_accessibility.hpp"

#include "common/text.hpp"

namespace kestrova::platform::fake {

class FakeAccessibility::Element final : public AccessibleElement {
 public:
  explicit Element(FakeAccessibility& owner) : owner_(owner) {}

  Result<std::optional<TextRange>> selected_text_range() override {
    std::lock_guard guard(owner_.mutex_);
    if (owner_.range_ == Answer::Error) return fail("the element has no selection attribute");
    if (owner_.range_ == Answer::Nothing) return std::optional<TextRange>();
    return std::optional<TextRange>(TextRange{owner_.caret_, 0});
  }

  Result<std::optional<std::string>> string_for_range(TextRange range) override {
    std::lock_guard guard(owner_.mutex_);
    owner_.string_queries_.push_back(range);
    if (owner_.string_ == Answer::Error) return fail("the element gave no text for the range");
    if (owner_.string_ == Answer::Nothing) return std::optional<std::string>();
    // Walk to the range by characters.
    std::string out;
    std::size_t pos = 0;
    std::int64_t index = 0;
    const auto& t = owner_.text_;
    while (pos < t.size() && index < range.location + range.length) {
      auto decoded = text::decode_at(t, pos);
      if (index >= range.location) out.append(t, pos, decoded.length);
      pos += decoded.length;
      ++index;
    }
    return std::optional<std::string>(std::move(out));
  }

 private:
  FakeAccessibility& owner_;
};

Result<std::unique_ptr<AccessibleElement>> FakeAccessibility::focused_element() {
  std::lock_guard guard(mutex_);
  ++focus_queries_;
  if (focus_ == Answer::Error) return fail("the accessibility service is not reachable");
  if (focus_ == Answer::Nothing) return std::unique_ptr<AccessibleElement>();
  return std::unique_ptr<AccessibleElement>(std::make_unique<Element>(*this));
}

void FakeAccessibility::set_field(std::string text, std::int64_t caret) {
  std::lock_guard guard(mutex_);
  text_ = std::move(text);
  caret_ = caret;
}

void FakeAccessibility::set_focus_answer(Answer answer) {
  std::lock_guard guard(mutex_);
  focus_ = answer;
}

void FakeAccessibility::set_range_answer(Answer answer) {
  std::lock_guard guard(mutex_);
  range_ = answer;
}

void FakeAccessibility::set_string_answer(Answer answer) {
  std::lock_guard guard(mutex_);
  string_ = answer;
}

std::vector<TextRange> FakeAccessibility::string_queries() const {
  std::lock_guard guard(mutex_);
  return string_queries_;
}

std::size_t FakeAccessibility::focus_queries() const {
  std::lock_guard guard(mutex_);
  return focus_queries_;
}

}  // namespace kestrova::platform::fake
