#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavo
{

/** Splits UTF-8 text into its camel-case words, left to right: a lower-case run, an upper-case run
    not followed by lower case, or a capital followed by its lower-case run (an upper-case run
    followed by lower case gives its last capital to the next word). Digits, separators and
    non-ASCII bytes belong to no word. Each run of one-letter words is then joined into one word
    ('A', 'B', 'Cd' give 'AB', 'Cd'), so initials such as "H H" read as "HH". */
std::vector<std::string> splitCamelCaseWords (std::string_view text);

} // namespace kavo
