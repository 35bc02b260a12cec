#pragma once
// Helpers of the analysis tests: a started read-write service with the analysis data service on
// its own read-only connection, an analyser on a real "analysis" thread, libraries of real audio
// files stored through the read-write service, and readers of what the database holds.

#include "library/OperationsTestSupport.h"

#include "library/AnalysisDataService.h"
#include "library/SampleListModel.h"
#include "tagging/AudioFileAnalyser.h"

#include <map>
#include <string>
#include <vector>

namespace kavo::test::analysis
{

using ops::writeAudio;

/** A started read-write service, the analysis data service opened on the same file, and an
    enabled analyser on an unstarted "analysis" thread, wired as the controller wires them. */
class AnalysisTest : public ops::ServiceTest
{
protected:
    void SetUp() override
    {
        ops::ServiceTest::SetUp();

        listModel = std::make_unique<SampleListModel>();
        analysisService = std::make_unique<AnalysisDataService> (nullptr, *service, *listModel);
        thread = std::make_unique<juce::TimeSliceThread> ("analysis");
        analyser = std::make_unique<AudioFileAnalyser> (*thread, *analysisService);
        analysisService->setAnalyser (analyser.get());
        analysisService->open (db::dataFile().getFullPathName());
        ASSERT_TRUE (analysisService->isOpen());
        analyser->enabled = true;
    }

    void TearDown() override
    {
        analyser->stopAnalysing();
        thread->stopThread (-1);
        analysisService->stop();
        analyser.reset();
        thread.reset();
        analysisService.reset();
        listModel.reset();
        ops::ServiceTest::TearDown();
    }

    /** A library holding the given files (relative paths), each written with the frames given and
        stored at length -1. Returns the file ids in the order given. */
    std::vector<int> storeLibrary (const juce::File& root, const std::vector<std::pair<juce::String, int>>& files,
                                   double sampleRate = 44100.0)
    {
        auto& library = makeLibrary (root, (int) files.size());
        libraryIds.push_back (library.id);
        std::vector<int> ids;

        for (const auto& [path, frames] : files)
        {
            const auto file = root.getChildFile (path);
            writeAudio (file, frames, sampleRate);
            EXPECT_TRUE (service->addNewTaggedFileFromDisk (file, library, {}));
            ids.push_back ((int) scalar ("SELECT max(id) FROM files"));
        }

        return ids;
    }

    /** Stores a file row (any content) for a library, at length -1. */
    int storeFileRow (FileSource& library, const juce::File& file)
    {
        EXPECT_TRUE (service->addNewTaggedFileFromDisk (file, library, {}));
        return (int) scalar ("SELECT max(id) FROM files");
    }

    juce::File root (const juce::String& name) const
    {
        return home->getHome().getChildFile ("Samples").getChildFile (name);
    }

    /** What the database holds for one file: "length|loop" in files, the same for every file_tags
        row, and "tempo|length|loop" in sample_meta (empty when there is no row). */
    std::string fileRow (int id) const { return text ("SELECT length || '|' || loop FROM files WHERE id = " + std::to_string (id)); }

    std::string tagRows (int id) const
    {
        return text ("SELECT group_concat(length || '|' || loop, ',') FROM file_tags WHERE file_id = " + std::to_string (id));
    }

    std::string metaRow (int id) const
    {
        return text ("SELECT coalesce((SELECT tempo || '|' || length || '|' || loop FROM sample_meta WHERE id = "
                     + std::to_string (id) + "), '')");
    }

    double lengthOf (int id) const
    {
        SQLite::Database db (db::pathOf (db::dataFile()), SQLite::OPEN_READONLY);
        return db.execAndGet ("SELECT length FROM files WHERE id = " + std::to_string (id)).getDouble();
    }

    long long unanalysedCount() const { return scalar ("SELECT count(*) FROM files WHERE length = -1"); }

    int sourceStatus (int id) const { return (int) scalar ("SELECT status FROM filesources WHERE id = " + std::to_string (id)); }

    /** Short pauses, so a test does not wait 1.5 s between slices. */
    void useShortIntervals()
    {
        analyser->config.analysisIntervalMs = 10;
        analysisService->config.resultRetryMs = 5;
    }

    /** The controller's analysis check: start the analyser and its thread when files wait. */
    bool runAnalysisIfRequired()
    {
        if (! analysisService->hasUnanalysedFiles())
            return false;

        analyser->startAnalysing();
        thread->startThread (juce::Thread::Priority::low);
        return true;
    }

    /** Runs the analysis until no result is left to write and the analyser has left its thread. */
    bool analyseUntilIdle()
    {
        runAnalysisIfRequired();
        return pumpUntil ([this]
        {
            return thread->getNumClients() == 0 && ! analyser->hasResults() && analysisService->getPendingResults().empty();
        });
    }

    std::unique_ptr<SampleListModel> listModel;
    std::unique_ptr<AnalysisDataService> analysisService;
    std::unique_ptr<juce::TimeSliceThread> thread;
    std::unique_ptr<AudioFileAnalyser> analyser;
    std::vector<int> libraryIds;
};

/** Records the analyser's number of results at each of its change messages. */
class ResultCounter : public juce::ChangeListener
{
public:
    explicit ResultCounter (AudioFileAnalyser& a) : analyser (a) { analyser.addChangeListener (this); }
    ~ResultCounter() override { analyser.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        const juce::ScopedLock sl (analyser.lock);
        sizes.push_back ((int) analyser.results.size());
    }

    AudioFileAnalyser& analyser;
    std::vector<int> sizes;
};

} // namespace kavo::test::analysis
