#pragma once
// Spoken headings ("heading plan colon", "title discharge summary") turned into heading lines
// where a heading can begin: at the start of the text, of a line, or of a sentence.

#include <string>
#include <string_view>

namespace kestrova::text_rules {

std::string convert_spoken_headings(std::string_view text);

// Words split at white space and joined with single spaces; a word without an upper-case letter
// gets its first character in upper case, any other word stays as spoken.
std::string title_case_phrase(std::string_view text);

}  // namespace kestrova::text_rules
