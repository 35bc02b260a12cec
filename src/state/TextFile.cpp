#include "state/TextFile.h"

namespace kavo
{

namespace
{
bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue (char c) noexcept
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

/** The length of the well-formed entity at text[at] ('&'), through its ';', or 0. */
size_t entityLength (std::string_view text, size_t at) noexcept
{
    const auto rest = text.substr (at + 1);

    // The parser compares these names ignoring case.
    const auto startsWithName = [&rest] (std::string_view name)
    {
        if (rest.size() < name.size())
            return false;

        for (size_t i = 0; i < name.size(); ++i)
            if ((rest[i] >= 'A' && rest[i] <= 'Z' ? rest[i] | 0x20 : rest[i]) != name[i])
                return false;

        return true;
    };

    for (const std::string_view name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (startsWithName (name))
            return 1 + name.size();

    if (rest.empty() || rest[0] != '#')
        return 0;

    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const size_t firstDigit = hex ? 2 : 1;
    size_t i = firstDigit;
    juce::uint32 codePoint = 0;

    for (; i < rest.size() && rest[i] != ';'; ++i)
    {
        const auto c = rest[i];

        // At most 8 digits, as the parser reads them.
        if ((hex ? ! isHexDigit (c) : (c < '0' || c > '9')) || i - firstDigit == 8)
            return 0;

        codePoint = codePoint * (hex ? 16 : 10) + (juce::uint32) (hex ? hexValue (c) : c - '0');

        if (codePoint > 0x10ffff)
            return 0;
    }

    if (i == rest.size() || i == firstDigit || codePoint == 0 || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;

    return i + 2;
}

bool isSafeXml (std::string_view text, int maxElements) noexcept
{
    int elements = 0;

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '&' && entityLength (text, i) == 0)
            return false;

        if (text[i] != '<')
            continue;

        const auto next = i + 1 < text.size() ? text[i + 1] : '\0';

        // A processing instruction among an element's content makes the parser loop for ever:
        // only the header may come before the first element.
        if (next == '?' && elements > 0)
            return false;

        // Closing tags, comments and declarations never begin an element.
        if (next == '/' || next == '?' || next == '!')
            continue;

        if (++elements > maxElements)
            return false;
    }

    return true;
}

bool isSafeJson (std::string_view text, int maxDepth) noexcept
{
    int depth = 0, digits = 0;
    char quote = 0;

    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;

            continue;
        }

        // The parser gathers a number's digits (and an exponent's) in an integer without checking
        // for overflow: nine digits in a row at most.
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;

        if (digits > 9)
            return false;

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}
} // namespace

bool isValidUtf8 (const void* data, size_t size) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t i = 0;

    while (i < size)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The sequence's length and the range of its second byte, which rules out overlong
        // forms, surrogate halves and code points above U+10FFFF.
        size_t length = 0;
        juce::uint8 low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       length = 2;
        else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xec)  length = 3;
        else if (lead == 0xed)                  { length = 3; high = 0x9f; }
        else if (lead >= 0xee && lead <= 0xef)  length = 3;
        else if (lead == 0xf0)                  { length = 4; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3)  length = 4;
        else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
        else                                    return false;

        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

bool isSafeToParse (std::string_view text, TextFormat format, int maxNesting) noexcept
{
    return format == TextFormat::xml ? isSafeXml (text, maxNesting) : isSafeJson (text, maxNesting);
}

std::optional<juce::String> readTextFile (const juce::File& file, TextFormat format, juce::int64 maxBytes, int maxNesting)
{
    if (file.isDirectory())
        return juce::String();

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return juce::String();

    // One byte more than allowed tells a file that is too large, whatever its size said before.
    juce::MemoryOutputStream bytes;
    bytes.writeFromInputStream (in, maxBytes + 1);

    std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getDataSize());

    if ((juce::int64) text.size() > maxBytes || ! isValidUtf8 (text.data(), text.size()))
        return std::nullopt;

    if (text.size() >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text.data()))
        text.remove_prefix (3);

    if (! isSafeToParse (text, format, maxNesting))
        return std::nullopt;

    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

} // namespace kavo
