#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace kavo
{

/** The parser that a file's text is meant for. */
enum class TextFormat
{
    xml,
    json
};

/** True when the bytes are well-formed UTF-8 text: every sequence complete, shortest form, no
    surrogate halves, nothing above U+10FFFF, and no NUL byte (a file zero-filled by a crash). */
bool isValidUtf8 (const void* data, size_t size) noexcept;

/** True when the framework's parser for the format can be given the (valid UTF-8) text without
    risk: its XML and JSON parsers recurse once per nesting level, its XML parser turns a
    character reference into whatever code point it names and loops for ever on a processing
    instruction inside an element, and its JSON parser overflows on long numbers.
    - xml: at most maxNesting places where an element may begin (each '<' not followed by '/',
      '?' or '!', wherever it stands: the parser recovers from errors, so no context is trusted),
      no processing instruction after the first of them, and every '&' begins "amp;", "lt;",
      "gt;", "quot;", "apos;" or a reference to a code point of U+0001 to U+10FFFF other than a
      surrogate half (no entity of a document type);
    - json: brackets nested at most maxNesting deep and no more than nine digits in a row, strings
      aside (the parser stops at the first error, so this mirrors it exactly). */
bool isSafeToParse (std::string_view text, TextFormat format, int maxNesting) noexcept;

/** The text of one of the system's files that a crash, a full disk or a user's edit may have
    damaged (settings, unsent events, a tag tree), for the framework's parsers, which trust their
    input: a stray UTF-8 lead byte makes them read past the end of their buffer, deep nesting
    exhausts the stack. Nothing when the file is larger than maxBytes, or its bytes are not valid
    UTF-8 or not safe to parse as the format; a missing, unreadable or folder entry gives empty
    text. A leading byte-order mark is dropped. */
std::optional<juce::String> readTextFile (const juce::File& file, TextFormat format, juce::int64 maxBytes, int maxNesting);

} // namespace kavo
