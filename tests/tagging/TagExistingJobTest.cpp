/*
 * Checks the job that applies a newly made tag to existing sounds. Construction puts up the
 * overlay's progress dialog. setTag lowercases the name, keeps the id and logs the name as given.
 * runJob fills matchingIds with the candidate ids whose file names hold the tag as a whole word,
 * in any case. HeldTagExistingJob counts progress posts and parks the job thread at a chosen
 * count. That lets the cancel test press Cancel from the message thread at a known candidate and
 * then compare the ids kept against those computed up front.
 */
#include "ui/OverlayTestSupport.h"

#include "tagging/TagExistingJob.h"

#include <atomic>

namespace kavo::test
{

namespace
{
/** Holds its thread after the candidate holdAfter until it is asked to stop, so that a test
    cancels at a known point of the work. */
class HeldTagExistingJob : public TagExistingJob
{
public:
    // The candidate map is moved into the base job. The hold count is kept as given; a count that
    // is never reached means the job never parks.
    HeldTagExistingJob (JobHost* host, std::map<int, std::string> files, int after)
        : TagExistingJob (host, std::move (files)), holdAfter (after)
    {
    }

    // The wait sits in the derived destructor because the base is destroyed after these members,
    // and the overridden setProgress still reads them while the thread runs.
    ~HeldTagExistingJob() override { waitForJobToEnd(); }

    // The cancel test relies on this being called once per candidate, after that candidate has
    // been examined, so the call count equals the number of candidates done.
    void setProgress (double value) override
    {
        // The base call comes first so the progress is posted before the thread parks. The cancel
        // lambda waits for a non-zero progress on the overlay.
        TagExistingJob::setProgress (value);

        // Pre-increment makes the first call count 1. With holdAfter 1500 the thread parks on the
        // 1500th call; every other call passes straight through.
        if (++examined != holdAfter)
            return;

        // This is set before parking so the message thread can see that the job has reached the
        // hold.
        held = true;

        // The job's poll wakes the thread when it asks it to stop.
        while (! threadShouldExit())
            wait (-1);
    }

    // Atomic because the job thread writes it and the message-thread lambda reads it.
    std::atomic<bool> held { false };

private:
    const int holdAfter;
    // Only the job thread touches this, inside setProgress.
    int examined = 0;
};

struct TagExistingJobTest : public OverlayTest
{
    // A fresh job is built for each case, always with tag id 10001. It runs to the end with the
    // default hiding of the dialog, and a copy of the ids it found is returned.
    std::vector<int> matches (const juce::String& tag, const std::map<int, std::string>& candidates)
    {
        TagExistingJob job (modals.get(), candidates);
        job.setTag (tag, 10001);
        EXPECT_TRUE (job.runJob());
        return job.matchingIds;
    }
};
} // namespace

TEST_F (TagExistingJobTest, ShowsItsDialogAndLogsTheStart)
{
    LogCapture log;
    TagExistingJob job (modals.get(), { { 1, "Kick.wav" } });

    // Before setTag the job holds no tag: its id is -1.
    EXPECT_EQ (job.tagId, -1);
    EXPECT_TRUE (job.matchingIds.empty());
    EXPECT_EQ (modals->titleLabel.getText(), "Applying new tag");
    EXPECT_TRUE (modals->progressBar->isVisible());
    EXPECT_TRUE (modals->cancelButton.isVisible());
    EXPECT_EQ (modals->cancelButton.getText(), "Cancel");
    EXPECT_FALSE (modals->spinner.isVisible());

    // The name is stored lowercased, while the log line quotes it exactly as passed.
    job.setTag ("KICK", 10006);
    EXPECT_EQ (job.tagName, "kick");
    EXPECT_EQ (job.tagId, 10006);
    EXPECT_TRUE (log.contains ("TagExistingJob:: add \"KICK\" tag to existing sounds."));
}

TEST_F (TagExistingJobTest, TagsCandidatesHoldingTheNameAsAWord)
{
    struct Case { juce::String tag; std::map<int, std::string> candidates; std::vector<int> expected; };
    // The expected ids come from the words of each name. "Drumloop" is one word, so it does not
    // match "drum". "HHClosed" gives "HH", and the two single letters of "hH" join into one word.
    // Digits are never words, so "808" matches nothing. A tag with a space cannot equal a single
    // word. "mp" comes from "mp3". An empty map gives no ids.
    const Case cases[] = {
        { "drum",   { { 1, "KickDrum_01.wav" }, { 2, "Drumloop.wav" } },         { 1 } },
        { "hh",     { { 3, "HHClosed.wav" }, { 5, "hH.wav" }, { 9, "hhat.wav" } }, { 3, 5 } },
        { "808",    { { 1, "808 Kick.wav" }, { 2, "Kick808.wav" } },            {} },
        { "hi hat", { { 1, "Hi Hat.wav" }, { 2, "hi hat 2.wav" } },             {} },
        { "wav",    { { 4, "A.wav" }, { 6, "Kick.WAV" }, { 8, "Snare.aif" } },  { 4, 6 } },
        { "KICK",   { { 2, "KICK.wav" }, { 7, "Kick.wav" }, { 8, "kicks.wav" } }, { 2, 7 } },
        { "mp",     { { 1, "Bass.mp3" } },                                      { 1 } },
        { "kick",   {},                                                         {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tag);
        EXPECT_EQ (matches (c.tag, c.candidates), c.expected);
        // Each run hides its dialog when it ends, so the next case starts with none shown.
        EXPECT_FALSE (modals->isVisible());
    }
}

TEST_F (TagExistingJobTest, NoCandidatesPostNoProgress)
{
    modals->progress = 0.25;
    TagExistingJob job (modals.get(), {});
    modals->progress = 0.25;   // showModal reset it; a posted progress would overwrite this
    // The dialog is kept so the progress it last received can still be read after the run.
    job.hideModalWhenDone = false;
    job.setTag ("kick", 10001);
    ASSERT_TRUE (job.runJob());

    // The value set by hand survives, so a run over zero candidates posted no progress at all.
    EXPECT_EQ (modals->progress, 0.25);
    EXPECT_TRUE (job.matchingIds.empty());
}

TEST_F (TagExistingJobTest, ProgressReachesOneOverTheCandidates)
{
    TagExistingJob job (modals.get(), { { 1, "Kick.wav" }, { 2, "Snare.wav" }, { 3, "Kick 2.wav" } });
    job.hideModalWhenDone = false;
    job.setTag ("kick", 10001);
    ASSERT_TRUE (job.runJob());

    // With three candidates the last post is 1.0, and "Kick 2.wav" matches because "Kick" is a
    // separate word.
    EXPECT_EQ (modals->progress, 1.0);
    EXPECT_EQ (job.matchingIds, (std::vector<int> { 1, 3 }));
}

TEST_F (TagExistingJobTest, CancelStopsBetweenCandidatesAndKeepsTheIdsFound)
{
    // The job is held after the candidate holdAfter until Cancel has asked it to stop.
    constexpr int numCandidates = 3000, holdAfter = 1500;
    std::map<int, std::string> candidates;
    std::vector<int> everyMatch, matchesUpToHold;

    for (int id = 1; id <= numCandidates; ++id)
    {
        // Only every third name has a capital L, which makes "Loop" its own word. The others spell
        // one word, "Shakerloop", that never matches "loop".
        candidates[id] = (id % 3 == 0 ? "ShakerLoop_" : "Shakerloop_") + std::to_string (id) + ".wav";

        if (id % 3 == 0)
            everyMatch.push_back (id);

        // Ids 3, 6, ... 1500 are collected: 500 of the 1000 matches, the ones up to and including
        // the candidate the job parks after.
        if (id % 3 == 0 && id <= holdAfter)
            matchesUpToHold.push_back (id);
    }

    HeldTagExistingJob job (modals.get(), candidates, holdAfter);
    job.setTag ("loop", 10001);

    auto* overlay = modals.get();
    bool cancelled = false;
    // A std::function is used so the lambda can reschedule itself. It runs on the message thread
    // every millisecond until the job is parked, its progress has arrived and the dialog is up;
    // only then does it click Cancel.
    std::function<void()> cancelWhenHeld;
    cancelWhenHeld = [&, overlay]
    {
        if (job.held && overlay->progress > 0.0 && overlay->isVisible())
        {
            overlay->cancelButton.triggerClick();
            cancelled = true;
            return;
        }

        if (! cancelled)
            juce::Timer::callAfterDelay (1, cancelWhenHeld);
    };
    juce::Timer::callAfterDelay (1, cancelWhenHeld);

    ASSERT_TRUE (job.runJob());
    // Set after runJob returns, so a callback still queued does not schedule another one.
    cancelled = true;

    // Every id up to the candidate it stopped after, and none from the next one on.
    ASSERT_LT (matchesUpToHold.size(), everyMatch.size());
    // The job stopped right after the parked candidate: 500 ids, none beyond 1500.
    EXPECT_EQ (job.matchingIds, matchesUpToHold);
    EXPECT_EQ (modals->answer, Modals::cancelAnswer);
}

} // namespace kavo::test
