// The sample panel's waveform of long files in the real window of an instance: the message thread
// neither opens nor reads the file, a newer selection drops the older one's reading, and the
// window closes cleanly in the middle of a reading.
#include "ui/LongAudioFiles.h"
#include "ui/PixelTestSupport.h"
#include "ui/WindowTestSupport.h"

#include "library/TagNode.h"
#include "library/TagsModel.h"
#include "ui/PluginEditor.h"
#include "ui/Colours.h"
#include "ui/RightPanelView.h"
#include "ui/SampleView.h"

#include <set>

namespace kavo::test
{

namespace
{

/** Holds the thumbnail cache's thread in a slice of its own until released, so that what the
    message thread does on a selection shows before the thread has touched the file. */
class ThreadGate : public juce::TimeSliceClient
{
public:
    explicit ThreadGate (juce::TimeSliceThread& threadToHold) : thread (threadToHold)
    {
        thread.addTimeSliceClient (this);
    }

    ~ThreadGate() override
    {
        release();
        thread.removeTimeSliceClient (this);
    }

    bool waitUntilHolding() { return holding.wait (hangMs); }
    void release() { released.signal(); }

    int useTimeSlice() override
    {
        holding.signal();

        while (! released.wait (5))
            if (juce::Thread::currentThreadShouldExit())
                break;

        return -1;
    }

private:
    juce::TimeSliceThread& thread;
    juce::WaitableEvent holding { true }, released { true };
};

/** Every total length the thumbnail had when it announced a change. */
struct LengthsSeen : public juce::ChangeListener
{
    explicit LengthsSeen (AudioThumbnailGradient& t) : thumbnail (t) { thumbnail.addChangeListener (this); }
    ~LengthsSeen() override { thumbnail.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { lengths.insert (juce::roundToInt (thumbnail.getTotalLength())); }

    AudioThumbnailGradient& thumbnail;
    std::set<int> lengths;
};

class WaveformLoadingTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        processor->prepareToPlay (44100.0, 512);
        openWindow();
    }

    SampleView& panel() { return editor->rightPanel->sampleView; }
    WaveformView& view() { return panel().waveform; }
    AudioThumbnailGradient& thumbnail() { return view().thumbnail; }

    /** Selects the file through the controller, as a click on its row does. */
    void select (const juce::File& file, int id, std::shared_ptr<TagNode> tag = {})
    {
        auto item = makeItem (file, id);

        if (tag != nullptr)
            item->tags.push_back (tag);

        actions().libraryItemSelected (item, false);
        drainMessages();
    }

    bool waitForWaveform (int seconds)
    {
        return pumpUntil ([this, seconds]
        {
            return thumbnail().getNumChannels() == 2 && thumbnail().isFullyLoaded()
                && juce::roundToInt (thumbnail().getTotalLength()) == seconds;
        });
    }

    /** The hash the view's thumbnail sources give the file. */
    static juce::int64 hashOf (const juce::File& file) { return juce::FileInputSource (file, false).hashCode(); }

    /** True when some pixel of the waveform band differs from its background. */
    bool showsWaveform()
    {
        const auto picture = view().createComponentSnapshot (view().getLocalBounds(), true, 1.0f);
        const auto background = ColourScheme::Grey4.darker (0.4f);

        for (int y = 1; y < picture.getHeight() - 1; ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (! coloursNear (picture.getPixelAt (x, y), background, 3))
                    return true;

        return false;
    }
};

} // namespace

TEST_F (WaveformLoadingTest, ASelectionShowsNameAndChipsAtOnceAndTheWaveformOnceReadInTheBackground)
{
    for (const auto kind : { Kind::mp3, Kind::flac, Kind::wav })
    {
        SCOPED_TRACE (nameOf (kind));
        const auto file = longFileOnDisk (kind);
        ASSERT_TRUE (file.existsAsFile());

        // With the cache's thread held, whatever the window shows comes from the message thread.
        ThreadGate gate (view().thumbnailCache.getTimeSliceThread());
        ASSERT_TRUE (gate.waitUntilHolding());

        const auto tag = actions().getModel().tagsModel->getTagById (60 + (int) kind);
        ASSERT_NE (tag, nullptr);
        select (file, 20 + (int) kind, tag);
        EXPECT_TRUE (panel().sampleShown);
        EXPECT_EQ (panel().nameLabel.getText(), file.getFileName());
        ASSERT_EQ (panel().tagButtons.tags.size(), 1u);
        EXPECT_EQ (panel().tagButtons.tags.front()->name, tag->name);

        EXPECT_EQ (thumbnail().getNumChannels(), 0);
        EXPECT_EQ (thumbnail().getTotalLength(), 0.0);
        EXPECT_FALSE (showsWaveform());

        gate.release();
        ASSERT_TRUE (waitForWaveform (longFile (kind).seconds));
        EXPECT_TRUE (showsWaveform());
        EXPECT_EQ (thumbnail().getHashCode(), hashOf (file));
    }
}

TEST_F (WaveformLoadingTest, ANewerSelectionDropsTheOlderOnesWaveform)
{
    struct Case { Kind first, second; };
    const Case cases[] = { { Kind::mp3, Kind::wav }, { Kind::flac, Kind::mp3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (nameOf (c.first)) + " then " + nameOf (c.second));
        const auto first = longFileOnDisk (c.first), second = longFileOnDisk (c.second);
        ASSERT_TRUE (first.existsAsFile() && second.existsAsFile());

        // Something else first, so that neither comes from the thumbnail cache.
        const auto other = writeTestWav (home->getHome().getChildFile ("Samples/Other.wav"), 0.5);
        select (other, 30);
        ASSERT_TRUE (pumpUntil ([this] { return thumbnail().getNumChannels() > 0 && thumbnail().isFullyLoaded(); }));

        LengthsSeen seen (thumbnail());
        {
            ThreadGate gate (view().thumbnailCache.getTimeSliceThread());
            ASSERT_TRUE (gate.waitUntilHolding());
            select (first, 31);
            select (second, 32);
        }

        ASSERT_TRUE (waitForWaveform (longFile (c.second).seconds));
        drainMessages();
        EXPECT_EQ (seen.lengths.count (longFile (c.first).seconds), 0u);
        EXPECT_EQ (thumbnail().getHashCode(), hashOf (second));
        EXPECT_TRUE (showsWaveform());

        // Nothing of the dropped file was read, nor kept as its summary.
        AudioThumbnailGradient probe (512, view().formats.getFormatManager(), view().thumbnailCache);
        EXPECT_TRUE (view().thumbnailCache.loadThumb (probe, hashOf (second)));
        EXPECT_FALSE (view().thumbnailCache.loadThumb (probe, hashOf (first)));
    }
}

TEST_F (WaveformLoadingTest, TheWindowClosesCleanlyInTheMiddleOfAReading)
{
    const auto file = longFileOnDisk (Kind::mp3);
    ASSERT_TRUE (file.existsAsFile());

    // Closed while the thread opens the file, and again once levels have arrived.
    for (const bool afterFirstLevels : { false, true })
    {
        SCOPED_TRACE (afterFirstLevels ? "reading" : "opening");

        if (editor == nullptr)
            openWindow();

        select (file, 40 + (int) afterFirstLevels);

        if (afterFirstLevels)
        {
            ASSERT_TRUE (pumpUntil ([this] { return thumbnail().getNumSamplesFinished() > 0; }));
        }

        editor.reset();
        drainMessages();
        pumpFor (50);
    }

    // The instance goes on: a new window reads the file whole.
    openWindow();
    select (file, 42);
    EXPECT_TRUE (waitForWaveform (longFile (Kind::mp3).seconds));
}

} // namespace kavo::test
