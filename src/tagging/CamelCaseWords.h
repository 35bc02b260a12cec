#pragma once

#include <regex>
#include <string>
#include <vector>

namespace kavo
{

/** Words of a name: a lower-case run at the start, an upper-case run not followed by lower case,
    a capital followed by lower case, or a lower-case run. Digits, separators and non-ASCII bytes
    belong to no word. */
inline constexpr const char* camelCaseWordPattern = "(^[a-z]+|[A-Z]+(?![a-z])|[A-Z][a-z]+|[a-z]+)";

/** Splits UTF-8 text into its camel-case words with the compiled pattern above, left to right,
    then joins each run of one-letter words into one word ('A', 'B', 'Cd' give 'AB', 'Cd'), so
    initials such as "H H" read as "HH". */
std::vector<std::string> splitCamelCaseWords (const std::string& text, const std::regex& pattern);

} // namespace kavo
