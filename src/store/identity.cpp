#include "store/identity.hpp"

#include "common/text.hpp"

namespace kestrova::store {

bool same_text_case_insensitive(std::string_view a, std::string_view b) {
  return text::full_lower(a) == text::full_lower(b);
}

std::string snippet_key(std::string_view trigger) {
  return text::full_lower(text::trim(trigger));
}

}  // namespace kestrova::store
