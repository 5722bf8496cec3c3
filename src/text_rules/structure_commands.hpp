#pragma once
// Spoken layout commands ("new paragraph", "new line", "full stop") turned into the characters
// they stand for. The break commands act only in the cleanup mode "professional".

#include <string>
#include <string_view>
#include <utility>

#include "store/store.hpp"

namespace kestrova::text_rules {

// The mode word that switches the break commands on, compared byte for byte.
inline constexpr std::string_view professional_mode = "professional";

// Line and paragraph break commands anywhere in the text, unless they follow a guard word
// ("literal", "the word", "the words"). Reads the cleanup mode from the store.
std::string convert_structure_commands(const store::Store& store, std::string_view text);
// The same with the mode given; any mode but "professional" gives an exact copy.
std::string convert_structure_commands_in_mode(std::string_view text, std::string_view mode);

// Break commands at the very end of the text, split off as (remaining text, their line feeds in
// spoken order). Reads the cleanup mode from the store.
std::pair<std::string, std::string> strip_trailing_structure_commands(const store::Store& store,
                                                                      std::string text);
// The same with the mode given; any mode but "professional" gives (text, empty suffix).
std::pair<std::string, std::string> strip_trailing_structure_commands_in_mode(
    std::string text, std::string_view mode);

// "full stop" turned into ".", never doubling a full stop that is already there.
std::string convert_spoken_full_stops(std::string_view text);

}  // namespace kestrova::text_rules
