#include "state/StateBlob.h"

#include "state/TextFile.h"

namespace kavo
{

namespace
{
// The value-tree stream format, walked without building anything. Every read must stay inside
// the data, so each loop step consumes at least one byte and the walk is linear in the size.
class BlobChecker
{
public:
    BlobChecker (const void* data, size_t size)
        : bytes (static_cast<const juce::uint8*> (data)), remaining (size) {}

    bool checkTree (int depth)
    {
        if (depth > maxDepth)
            return false;

        bool emptyType = false;

        if (! checkString (emptyType))
            return false;

        if (emptyType)
            return true; // JUCE stops reading this branch here

        int numProps = 0;

        if (! readCompressedInt (numProps))
            return false;

        if (numProps < 0)
            return true; // JUCE returns the tree so far and reads no further at this level

        for (int i = 0; i < numProps; ++i)
        {
            bool emptyName = false;

            if (! checkString (emptyName))
                return false;

            if (! emptyName && ! checkVar (depth))
                return false;
        }

        int numChildren = 0;

        // JUCE reserves room for every child before reading any; each needs a byte at least.
        if (! readCompressedInt (numChildren) || numChildren > (int) juce::jmin (remaining, (size_t) 0x7fffffff))
            return false;

        for (int i = 0; i < numChildren; ++i)
        {
            // An empty child type ends the parent, exactly as JUCE's reader does.
            if (remaining > 0 && bytes[0] == 0)
            {
                skip (1);
                return true;
            }

            if (! checkTree (depth + 1))
                return false;
        }

        return true;
    }

    bool checkVar (int depth)
    {
        if (depth > maxDepth)
            return false;

        int numBytes = 0;

        if (! readCompressedInt (numBytes))
            return false;

        if (numBytes <= 0)
            return true;

        juce::uint8 marker = 0;

        if (! readByte (marker))
            return false;

        switch (marker)
        {
            case 1:  return skip (4); // int
            case 6:  return skip (8); // int64
            case 2:
            case 3:  return true;     // bools
            case 4:                   // double: JUCE's conversions to int are undefined for NaN and infinity
            {
                if (remaining < 8)
                    return false;

                // Little-endian IEEE 754: an exponent of all ones is NaN or infinity.
                const auto highBits = (juce::uint16) (bytes[7] << 8 | bytes[6]);
                return (highBits & 0x7ff0) != 0x7ff0 && skip (8);
            }
            case 5:                   // string: its text, up to a terminator, becomes a juce::String
            {
                const auto size = (size_t) numBytes - 1;

                if (size > remaining)
                    return false;

                const auto* end = static_cast<const juce::uint8*> (std::memchr (bytes, 0, size));
                return isValidUtf8 (bytes, end != nullptr ? (size_t) (end - bytes) : size) && skip (size);
            }
            case 7:                   // array
            {
                int count = 0;

                if (! readCompressedInt (count))
                    return false;

                for (int i = 0; i < count; ++i)
                    if (! checkVar (depth + 1))
                        return false;

                return true;
            }
            default: return skip ((size_t) numBytes - 1); // binary and unknown markers
        }
    }

    bool atEnd() const noexcept { return remaining == 0; }

private:
    bool readByte (juce::uint8& b)
    {
        if (remaining == 0)
            return false;

        b = *bytes;
        return skip (1);
    }

    bool skip (size_t n)
    {
        if (n > remaining)
            return false;

        bytes += n;
        remaining -= n;
        return true;
    }

    bool readCompressedInt (int& value)
    {
        juce::uint8 sizeByte = 0;

        if (! readByte (sizeByte))
            return false;

        value = 0;

        if (sizeByte == 0)
            return true;

        const int numBytes = sizeByte & 0x7f;

        if (numBytes > 4 || (size_t) numBytes > remaining)
            return false;

        juce::uint32 v = 0;

        for (int i = 0; i < numBytes; ++i)
            v |= (juce::uint32) bytes[i] << (8 * i);

        skip ((size_t) numBytes);
        const bool negative = (sizeByte & 0x80) != 0;

        // JUCE's reader negates the value as an int: the one value without a negation is refused.
        if (negative && v == 0x80000000u)
            return false;

        value = negative ? -(int) v : (int) v;
        return true;
    }

    bool checkString (bool& isEmpty)
    {
        const auto* end = static_cast<const juce::uint8*> (std::memchr (bytes, 0, remaining));

        if (end == nullptr)
            return false;

        // Type and property names become juce::Strings, read as UTF-8.
        if (! isValidUtf8 (bytes, (size_t) (end - bytes)))
            return false;

        isEmpty = end == bytes;
        return skip ((size_t) (end - bytes) + 1);
    }

    static constexpr int maxDepth = 64;
    const juce::uint8* bytes;
    size_t remaining;
};
} // namespace

juce::ValueTree readStateBlob (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes == 0)
        return {};

    BlobChecker checker (data, sizeInBytes);

    if (! checker.checkTree (0))
        return {};

    return juce::ValueTree::readFromData (data, sizeInBytes);
}

} // namespace kavo
