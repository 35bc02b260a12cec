/*
 * Checks readStateBlob, which turns raw bytes in JUCE's binary ValueTree format into a tree and
 * returns an invalid tree when it rejects them. The helpers write real trees with JUCE's own
 * writer and build one tree that carries every kind of value. The tests then feed it the exact
 * output, every shorter prefix, hand-made headers with impossible counts, bad text, non-finite
 * doubles, deep nesting and random noise.
 */
#include "support/TestSupport.h"

#include "state/StateBlob.h"

namespace kavo::test
{

namespace
{
// Uses the framework's own writer, so the bytes are exactly what writeToStream produces for the
// tree.
juce::MemoryBlock write (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    return block;
}

// One tree with an int, an empty string, a 64-bit int, a double, a bool, multi-byte UTF-8 text, a
// nested array, binary data, a grandchild and an empty child, so each kind of value is read at
// least once.
juce::ValueTree richTree()
{
    juce::ValueTree root ("WAVE");
    root.setProperty ("version", 2, nullptr);
    root.setProperty ("tooltip", juce::String(), nullptr);
    // 2^40 does not fit an int, so this value is stored as a 64-bit integer.
    root.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("ratio", 0.25, nullptr);
    root.setProperty ("flag", true, nullptr);
    root.setProperty ("text", juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\xa5\x81"), nullptr);
    root.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    // The zero in the middle shows that binary data is read by its length, not up to a terminator.
    const char bytes[] = { 1, 2, 3, 0, 5 };
    root.setProperty ("blob", juce::var (juce::MemoryBlock (bytes, sizeof (bytes))), nullptr);

    juce::ValueTree layout ("LAYOUT");
    layout.setProperty ("uiWidth", 889, nullptr);
    layout.appendChild (juce::ValueTree ("DEEPER").setProperty ("x", 1, nullptr), nullptr);
    root.appendChild (layout, nullptr);
    root.appendChild (juce::ValueTree ("MIDI"), nullptr);
    return root;
}
} // namespace

TEST (StateBlob, WhatJuceWritesReadsBackUnchanged)
{
    const auto tree = richTree();
    const auto block = write (tree);
    const auto read = readStateBlob (block.getData(), block.getSize());

    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (tree));
}

TEST (StateBlob, TruncatedBlobsAreRejected)
{
    const auto block = write (richTree());

    // Every prefix, from zero bytes up to one byte short, must be rejected rather than read past
    // the given size.
    for (size_t size = 0; size < block.getSize(); ++size)
        EXPECT_FALSE (readStateBlob (block.getData(), size).isValid()) << size;
}

TEST (StateBlob, CountsBeyondTheDataAreRejected)
{
    auto blobWith = [] (std::initializer_list<int> bytes)
    {
        juce::MemoryBlock block;
        // Five bytes take the type name together with its terminating NUL.
        block.append ("WAVE", 5);
        for (auto b : bytes)
        {
            // The cast keeps the low eight bits, so values such as 0xff become single raw bytes.
            const auto byte = (char) b;
            block.append (&byte, 1);
        }
        return block;
    };

    // Two billion properties; a binary value of 2 GB; an array of two billion entries;
    // two billion children; room reserved for 1.6 billion children ended by an empty one; a
    // count of minus 2^31, which has no negation as an int.
    const juce::MemoryBlock cases[] = {
        blobWith ({ 0x84, 0x00, 0x00, 0x00, 0x80 }),
        blobWith ({ 4, 0xff, 0xff, 0xff, 0x7f }),
        blobWith ({ 1, 'b', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8 }),
        blobWith ({ 1, 'a', 0, 1, 9, 7, 4, 0xff, 0xff, 0xff, 0x7f }),
        blobWith ({ 0, 4, 0xff, 0xff, 0xff, 0x7f }),
        blobWith ({ 0, 4, 0x00, 0x00, 0x00, 0x60, 0 }),
    };

    for (const auto& block : cases)
        EXPECT_FALSE (readStateBlob (block.getData(), block.getSize()).isValid());
}

TEST (StateBlob, TextThatIsNotUtf8IsRejected)
{
    using namespace std::string_literals;

    // Type, property count, name, value (size, string marker, text with its terminator), child count.
    const std::vector<std::pair<std::string, bool>> cases {
        { "WA\xd8VE\0"s + "\0"s + "\0"s, false },
        { "WAVE\0"s + "\1\1"s + "t\xff\0"s + "\1\3"s + "\5"s + "x\0"s + "\0"s, false },
        { "WAVE\0"s + "\1\1"s + "t\0"s + "\1\4"s + "\5"s + "\xd8\xff\0"s + "\0"s, false },
        { "WAVE\0"s + "\1\1"s + "t\0"s + "\1\4"s + "\5"s + "\xc3\xa9\0"s + "\0"s, true },
    };

    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ (readStateBlob (bytes.data(), bytes.size()).isValid(), valid)
            << juce::String::toHexString (bytes.data(), (int) bytes.size());
}

TEST (StateBlob, DoublesThatAreNotNumbersAreRejected)
{
    for (const auto value : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity() })
    {
        auto tree = juce::ValueTree ("WAVE").setProperty ("startPoint", value, nullptr);
        const auto block = write (tree);
        EXPECT_FALSE (readStateBlob (block.getData(), block.getSize()).isValid()) << value;
    }

    // A very large but finite negative double is accepted, so the rejection is about NaN and
    // infinity, not about magnitude.
    const auto block = write (juce::ValueTree ("WAVE").setProperty ("startPoint", -1.0e308, nullptr));
    EXPECT_TRUE (readStateBlob (block.getData(), block.getSize()).isValid());
}

TEST (StateBlob, AbsurdNestingIsRejected)
{
    juce::ValueTree root ("WAVE");
    auto current = root;

    // Reassigning current to the new child makes each of the 200 nodes one level deeper than the
    // last.
    for (int i = 0; i < 200; ++i)
    {
        juce::ValueTree child ("C");
        current.appendChild (child, nullptr);
        current = child;
    }

    const auto block = write (root);
    EXPECT_FALSE (readStateBlob (block.getData(), block.getSize()).isValid());
}

TEST (StateBlob, RandomBytesNeverHang)
{
    // A fixed seed makes the noise repeatable; the result is ignored, and the test passes as long
    // as every call returns.
    juce::Random random (99);

    for (int i = 0; i < 2000; ++i)
    {
        // Sizes run from 0 to 399 bytes, empty blocks included.
        juce::MemoryBlock block ((size_t) random.nextInt (400));
        random.fillBitsRandomly (block.getData(), block.getSize());
        readStateBlob (block.getData(), block.getSize());
    }
}

} // namespace kavo::test
