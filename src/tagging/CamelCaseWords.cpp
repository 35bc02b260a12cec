#include "tagging/CamelCaseWords.h"

namespace kavo
{

std::vector<std::string> splitCamelCaseWords (const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> words;
    std::string letters;

    for (std::sregex_iterator it (text.begin(), text.end(), pattern), end; it != end; ++it)
    {
        auto word = it->str();

        if (word.size() == 1)
        {
            letters += word;
            continue;
        }

        if (! letters.empty())
        {
            words.push_back (std::move (letters));
            letters.clear();
        }

        words.push_back (std::move (word));
    }

    if (! letters.empty())
        words.push_back (std::move (letters));

    return words;
}

} // namespace kavo
