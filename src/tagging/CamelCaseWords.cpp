/*
 * Splits text into camel-case words with an ASCII-only scan: wordEnd finds where one word ends,
 * and splitCamelCaseWords skips non-letters and gathers one-letter words into runs.
 */
#include "tagging/CamelCaseWords.h"

namespace kavo
{

namespace
{
bool isLower (char c) noexcept { return c >= 'a' && c <= 'z'; }
bool isUpper (char c) noexcept { return c >= 'A' && c <= 'Z'; }

/** The end of the word that starts with the letter at start. */
size_t wordEnd (std::string_view text, size_t start) noexcept
{
    const auto size = text.size();
    auto end = start + 1;

    if (isLower (text[start]))
    {
        while (end < size && isLower (text[end]))
            ++end;

        return end;
    }

    while (end < size && isUpper (text[end]))
        ++end;

    // For "HTMLParser" from 0, the capital run stops at index 5 where 'a' follows, so the word
    // ends at 4 as "HTML"; from 'P' the single capital then takes its lower run, "Parser".
    if (end == size || ! isLower (text[end]))
        return end;

    // Lower case follows: the last capital begins a word of its own with it.
    if (end - start > 1)
        return end - 1;

    while (end < size && isLower (text[end]))
        ++end;

    return end;
}
} // namespace

std::vector<std::string> splitCamelCaseWords (std::string_view text)
{
    std::vector<std::string> words;
    std::string letters;

    for (size_t start = 0; start < text.size();)
    {
        if (! isLower (text[start]) && ! isUpper (text[start]))
        {
            ++start;
            continue;
        }

        const auto end = wordEnd (text, start);

        // One-letter words collect in letters until a longer word or the end flushes them, so "a B
        // cd" gives "aB" and "cd".
        if (end - start == 1)
        {
            letters += text[start];
        }
        else
        {
            if (! letters.empty())
            {
                words.push_back (std::move (letters));
                letters.clear();
            }

            words.emplace_back (text.substr (start, end - start));
        }

        start = end;
    }

    if (! letters.empty())
        words.push_back (std::move (letters));

    return words;
}

} // namespace kavo
