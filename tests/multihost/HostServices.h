#pragma once
// One host's share of the library engine, opened the way a plug-in instance opens it on the first
// opening of its window: the read-write service, the search service, the shared models loaded from
// the database and kept in line with it (the libraries' counts, status and names, and the tags) by
// the watcher, and the library actions behind a job host that records what it is asked to show.
// The multi-host tests open it in the test process and in each host process they start.

#include "library/LibraryCountsWatcher.h"
#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "library/LocalSearchService.h"
#include "library/SampleListModel.h"
#include "state/AppDataFolder.h"
#include "state/KavoModel.h"
#include "tagging/JobHost.h"
#include "tagging/LibraryActions.h"

#include <functional>
#include <memory>
#include <set>

namespace kavo::test::hosts
{

/** A job host without a window: jobs run behind it as behind the dialog overlay, every message
    and question is recorded ("tell <title>: <body>", "ask <title>"), and a question is answered
    with its first answer ("Keep" for missing libraries). */
class RecordingJobHost : public JobHost
{
public:
    int showJob (const juce::String&, bool, bool, const juce::String&) override
    {
        open.insert (++lastId);
        return lastId;
    }

    void setJobProgress (int, double) override {}
    void setJobDetail (int, const juce::String&) override {}
    void onJobCancelled (int, std::function<void()>) override {}
    bool isJobCancelled (int job) const override { return open.count (job) == 0; }
    void hideJob (int job) override { open.erase (job); }

    void setJobStatus (int, const juce::String& text) override
    {
        if (onStatus)
            onStatus (text);
    }

    void ask (const juce::String& title, const juce::String&, const juce::String&, const juce::String&, bool,
              std::function<void (bool)> answer) override
    {
        said.add ("ask " + title);
        answer (true);
    }

    void tell (const juce::String& title, const juce::String& body, bool) override
    {
        said.add ("tell " + title + ": " + body.replace ("\n", " ").trim());

        if (onTell)
            onTell (title);
    }

    /** Called with each status text a job shows. */
    std::function<void (const juce::String&)> onStatus;

    /** Called with the title of each message, once it is recorded. */
    std::function<void (const juce::String&)> onTell;

    juce::StringArray said;
    /** The job dialogs open. */
    std::set<int> open;
    int lastId = 0;
};

/** The database file of the data folder in HOME. */
inline juce::File databaseFile()
{
    return AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
}

class HostServices
{
public:
    /** Opens the services on the database of the data folder in HOME and loads the shared models,
        as a window's first opening does. */
    HostServices()
    {
        const auto path = databaseFile().getFullPathName();
        data.startup (path);

        try
        {
            search->open (path);
        }
        catch (const std::exception&)
        {
            search->close();
        }

        model->createOrUpdateState();

        if (tagsModel->getTagsById().size() <= 1)
            data.getAllTags();

        data.getAllFileSources();
        data.getFavourites();
        countsWatcher.start (path);
        list.setLibrarySize (search->countAllFiles());

        actions = std::make_unique<LibraryActions> (model, data, [this]() -> JobHost* { return &jobHost; });
    }

    ~HostServices()
    {
        countsWatcher.stop();
        actions.reset();
        search.reset();
        data.close();
    }

    /** True when both connections are open, the tag tree is loaded and a search runs. */
    bool isUsable()
    {
        if (! data.isUsable() || ! search->isOpen() || tagsModel->getTagsById().size() <= 1)
            return false;

        search->getMatchingSamples (0);
        return true;
    }

    /** The library at the folder in this host's library state, or null. */
    std::shared_ptr<FileSource> libraryAt (const juce::File& folder) const
    {
        for (const auto& source : libraryState->getSources())
            if (source->folder == folder)
                return source;

        return {};
    }

    /** A user tag made as the window's controller makes it, any job of it behind this host's
        recording dialog; other writes keep failing at once when the database is busy. */
    std::shared_ptr<TagNode> createUserTag (const juce::String& name)
    {
        data.setJobHost ([this]() -> JobHost* { return &jobHost; });
        auto tag = data.createUserTag (name, false);
        data.setJobHost ({});
        return tag;
    }

    /** Runs a refresh of every library to its end. */
    void refresh()
    {
        actions->refresh();

        while (libraryState->refreshing)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    LocalDataService data;
    LibraryCountsWatcher countsWatcher;
    SampleListModel list;
    std::shared_ptr<KavoModel> model = std::make_shared<KavoModel> (&list);
    std::unique_ptr<LocalSearchService> search = std::make_unique<LocalSearchService> (model, &list);
    RecordingJobHost jobHost;
    std::unique_ptr<LibraryActions> actions;
    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<TagsModel> tagsModel;

    JUCE_DECLARE_NON_COPYABLE (HostServices)
};

} // namespace kavo::test::hosts
