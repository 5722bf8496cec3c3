#pragma once
// Spoken doses ("two point five milligrams") rewritten as digits and the unit's abbreviation
// ("2.5 mg").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::text_rules {

std::string convert_spoken_doses(std::string_view text);

// The value of a lowered number word from "zero" to "ninety"; none for any other word.
std::optional<std::uint64_t> small(std::string_view word);

}  // namespace kestrova::text_rules
