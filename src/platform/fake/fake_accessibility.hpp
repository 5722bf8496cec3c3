#pragma once
// An in-memory accessibility layer for tests: a focused text field with a caret, whose queries
// can each fail or answer nothing on demand. Records the ranges it was asked for.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"

namespace kestrova::platform::fake {

class FakeAccessibility final : public Accessibility {
 public:
  enum class Answer { Value, Nothing, Error };

  Result<std::unique_ptr<AccessibleElement>> focused_element() override;

  // The focused field's text and the caret's place in characters (Unicode scalar values).
  void set_field(std::string text, std::int64_t caret);
  // How each query answers; Value at first. With Nothing for the focus there is no field.
  void set_focus_answer(Answer answer);
  void set_range_answer(Answer answer);
  void set_string_answer(Answer answer);

  [[nodiscard]] std::vector<TextRange> string_queries() const;
  [[nodiscard]] std::size_t focus_queries() const;

 private:
  class Element;
  mutable std::mutex mutex_;
  std::string text_;
  std::int64_t caret_ = 0;
  Answer focus_ = Answer::Value;
  Answer range_ = Answer::Value;
  Answer string_ = Answer::Value;
  std::vector<TextRange> string_queries_;
  std::size_t focus_queries_ = 0;
};

}  // namespace kestrova::platform::fake
