#pragma once
// Contents of text files damaged by a crash, a full disk or an editor, as the readers of the
// system's own files meet them: none of them may reach the framework's parsers.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kavo::test
{

struct DamagedContent
{
    const char* what;
    std::string bytes;
};

inline std::vector<DamagedContent> damagedContents()
{
    using namespace std::string_literals;

    return {
        // Made the XML parser read past its buffer.
        { "a stray lead byte and a NUL", "\x3c\x7a\x41\x79\xfa\x00\x01\x41\xf9\xf9"s },
        { "zeros where the text was", std::string (64, '\0') },
        { "a sequence cut off at the end", "<SETTINGS autoPlay=\"0\" name=\"caf\xc3"s },
        { "a lone continuation byte", "<SETTINGS autoPlay=\"0\"\x80/>"s },
        { "an overlong '<'", "\xc0\xbcSETTINGS autoPlay=\"0\"/>"s },
        { "a surrogate half", "<SETTINGS name=\"\xed\xa0\x80\"/>"s },
        { "a code point above U+10FFFF", "<SETTINGS name=\"\xf4\x90\x80\x80\"/>"s },
        { "UTF-16 text", "\xff\xfe<\0S\0/\0>\0"s },
    };
}

/** Valid UTF-8 that is still no file of the system's XML: nesting that would exhaust the parser's
    stack, references to characters or entities that do not exist, and what makes it loop. */
inline std::vector<DamagedContent> damagedXmlContents()
{
    auto contents = damagedContents();
    contents.push_back ({ "elements nested 5000 deep", "<events>" + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "<a>"; return s; }() });
    contents.push_back ({ "a reference beyond U+10FFFF", "<SETTINGS autoPlay=\"&#xFFFFFFFF;\"/>" });
    contents.push_back ({ "a reference to a surrogate half", "<SETTINGS autoPlay=\"&#55296;\"/>" });
    contents.push_back ({ "a processing instruction among the content", "<SETTINGS autoPlay=\"0\"><?p?>x</SETTINGS>" });
    contents.push_back ({ "an entity of a document type", "<!DOCTYPE s [<!ENTITY e \"&e;&e;\">]><SETTINGS autoPlay=\"&e;\"/>" });
    return contents;
}

/** Writes the bytes as they are, creating the folder. */
inline bool writeBytes (const juce::File& file, const std::string& bytes)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData (bytes.data(), bytes.size());
}

} // namespace kavo::test
