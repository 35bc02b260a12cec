// A host process of the multi-host tests and benchmark: it opens the library engine on the HOME it
// is given, as a plug-in instance in a music host does, and runs one scripted action. Several are
// started at once on one database; they meet through files.
//
//   kavo_library_host --home DIR [--ready FILE] [--go FILE] [--mark STATUS FILE] [--done FILE]
//                     [--report FILE] [--analyse] ACTION [ARGUMENTS]
//
//   first-open          opens the engine once the go file is there, so that several starts race;
//                       prints "usable" or "unusable"
//   open                opens the engine and does nothing more; with --analyse, waits until
//                       nothing is left to measure (at most a minute) and prints "analysed"
//   add FOLDER          adds the folder as a library; when the summary is shown, prints
//                       "summary status STATUS" with the library's stored status at that moment
//   refresh             refreshes every library
//   remove FOLDER       removes the library of the folder
//   rename FOLDER NAME  renames the library of the folder, as the library manager does
//   search-loop STOP OUT
//                       searches every 100 ms, cycling through four searches, until the file STOP
//                       is there; then writes the time of each search in milliseconds to OUT
//   delete-tag NAME     deletes the tag of that name, as the user does
//   set-tempo NAME BPM  stores the tempo for the stored file of that name, as the user types it in
//                       the sample table
//   tag-file NAME TAG   links the tag of that name to the stored file of that name, as the user
//                       does in the sample panel
//   store-unreadable NAME
//                       stores the unmeasured file of that name as unreadable, as the analysis
//                       does with a file it cannot read
//   create-tag NAME     makes a user tag of that name, linking the stored files whose names hold it;
//                       prints "tag ID"
//   follow-tags GONE MADE
//                       runs the message loop for at most a second until the tag GONE has left
//                       this host's tags and completions offer the tag MADE, printing "followed"
//                       or "not followed"; then refreshes every library
//
//   --ready FILE        made once the host is about to wait for the go file
//   --go FILE           the host waits for it before its action
//   --mark STATUS FILE  made when a job shows the status text STATUS
//   --done FILE         made once the action has ended
//   --report FILE       after the action, the host goes on (its message loop running) until the
//                       file is there, then until its libraries in memory hold the counts stored
//                       (at most a minute), and prints "counts FOLDER FILES TAGGED" for each
//   --analyse           the host's analysis runs from the start, as the analysing instance's
//                       does; after an add, the host waits until nothing is left to measure (at
//                       most a minute) and prints "analysed status STATUS" for the library
//
// What the job host is asked to show is printed, one line each. The exit code is 0 when the action
// ran, 1 when it could not, 2 for a wrong command line.
#include "audio/SampleMeasure.h"
#include "library/AudioLibraryItem.h"
#include "multihost/HostAnalysis.h"
#include "multihost/HostServices.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <utility>

namespace
{
using namespace kavo;
using kavo::test::hosts::HostAnalysis;
using kavo::test::hosts::HostServices;

struct CommandLine
{
    juce::String home, action;
    juce::File ready, go, markFile, done, report;
    juce::String markStatus;
    juce::StringArray arguments;
    bool analyse = false;

    static bool parse (int argc, char** argv, CommandLine& line)
    {
        for (int i = 1; i < argc; ++i)
        {
            const juce::String argument (argv[i]);
            const auto next = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

            if (argument == "--home")
                line.home = next();
            else if (argument == "--ready")
                line.ready = juce::File (next());
            else if (argument == "--go")
                line.go = juce::File (next());
            else if (argument == "--done")
                line.done = juce::File (next());
            else if (argument == "--report")
                line.report = juce::File (next());
            else if (argument == "--analyse")
                line.analyse = true;
            else if (argument == "--mark")
            {
                line.markStatus = next();
                line.markFile = juce::File (next());
            }
            else if (line.action.isEmpty())
                line.action = argument;
            else
                line.arguments.add (argument);
        }

        return juce::File::isAbsolutePath (line.home) && line.action.isNotEmpty();
    }
};

void print (const juce::String& text)
{
    std::cout << text << std::endl;
}

void waitForGo (const CommandLine& line)
{
    // Hosts started together race to make the folder, and the one whose mkdir finds it made
    // already is told that it failed: once more, or that host never says it is ready.
    if (line.ready != juce::File() && line.ready.create().failed() && line.ready.create().failed())
        print ("cannot make " + line.ready.getFullPathName());

    if (line.go == juce::File())
        return;

    while (! line.go.exists())
        juce::Thread::sleep (1);
}

/** Searches every 100 ms until the stop file is there; the time of each search in ms. */
juce::StringArray searchUntilStopped (HostServices& host, const juce::File& stop)
{
    const auto tagNamed = [&host] (const juce::String& name)
    {
        std::vector<std::shared_ptr<TagNode>> found;

        for (const auto& tag : host.tagsModel->getTags())
            if (tag->name.equalsIgnoreCase (name))
                found.push_back (tag);

        return found;
    };

    struct Search
    {
        juce::String text;
        std::vector<std::shared_ptr<TagNode>> tags;
    };

    const std::vector<Search> searches { { {}, {} }, { {}, tagNamed ("Kick") }, { "snare", {} }, { "hard", tagNamed ("Bass") } };
    juce::StringArray times;

    for (size_t i = 0; ! stop.exists(); ++i)
    {
        const auto& search = searches[i % searches.size()];
        auto& filter = *host.model->searchFilterState;
        filter.searchText = search.text;
        filter.setTags (search.tags);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        host.search->getMatchingSamples (0);
        times.add (juce::String (juce::Time::getMillisecondCounterHiRes() - start, 3));

        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    return times;
}

std::shared_ptr<TagNode> tagNamed (HostServices& host, const juce::String& name)
{
    for (const auto& tag : host.tagsModel->getTags())
        if (tag->name == name)
            return tag;

    return {};
}

/** Runs the message loop until this host's tags have followed the other host's edits; true when
    they did. Gives up only after a minute, far above any real wait: it then hung. */
bool followTags (HostServices& host, const juce::String& gone, const juce::String& made)
{
    const auto followed = [&]
    {
        if (tagNamed (host, gone) != nullptr)
            return false;

        for (const auto& result : host.data.tagMatcher->complete (made, {}, {}))
            if (result.tag->name == made)
                return true;

        return false;
    };

    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (! followed() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return followed();
}

/** Library id -> (file count, tagged count) as stored. */
std::map<int, std::pair<int, int>> storedCounts()
{
    std::map<int, std::pair<int, int>> counts;

    try
    {
        SQLite::Database database (kavo::test::hosts::databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        database.setBusyTimeout (1000);
        SQLite::Statement query (database, "SELECT id, file_count, tagged_count FROM filesources");

        while (query.executeStep())
            counts[query.getColumn (0).getInt()] = { query.getColumn (1).getInt(), query.getColumn (2).getInt() };
    }
    catch (const std::exception& e)
    {
        print ("cannot read the stored counts: " + juce::String (e.what()));
    }

    return counts;
}

/** The first value of a stored file's row that the query reads by the bound value; empty when
    there is none or it cannot be read. */
std::optional<juce::String> storedFileField (const char* sql, const juce::var& value)
{
    try
    {
        SQLite::Database database (kavo::test::hosts::databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        database.setBusyTimeout (1000);
        SQLite::Statement query (database, sql);

        if (value.isString())
            query.bind (1, value.toString().toStdString());
        else
            query.bind (1, (int) value);

        if (query.executeStep())
            return juce::String::fromUTF8 (query.getColumn (0).getText());
    }
    catch (const std::exception& e)
    {
        print ("cannot read the stored files: " + juce::String (e.what()));
    }

    return std::nullopt;
}

/** The id of the stored file of that name, or -1. */
int storedFileId (const juce::String& name)
{
    const auto id = storedFileField ("SELECT id FROM files WHERE name = ?", name);
    return id.has_value() ? id->getIntValue() : -1;
}

/** The folder of the stored file, relative to its library's root. */
juce::String storedFolderOf (int fileId)
{
    return storedFileField ("SELECT path FROM files WHERE id = ?", fileId).value_or (juce::String());
}

int storedStatus (const juce::File& folder)
{
    try
    {
        SQLite::Database database (kavo::test::hosts::databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        database.setBusyTimeout (1000);
        SQLite::Statement query (database, "SELECT status FROM filesources WHERE path = ?");
        query.bind (1, folder.getFullPathName().toStdString());
        return query.executeStep() ? query.getColumn (0).getInt() : -1;
    }
    catch (const std::exception& e)
    {
        print ("cannot read the stored status: " + juce::String (e.what()));
        return -1;
    }
}

/** Runs the message loop until the analysis has nothing left to do, for at most a minute. */
bool waitForAnalysis (HostAnalysis& analysis)
{
    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (! analysis.isIdle())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Runs the message loop until the report file is there, then until the libraries in memory
    hold the stored counts, and prints them. */
void report (HostServices& host, const juce::File& file)
{
    const auto inMemory = [&host]
    {
        std::map<int, std::pair<int, int>> counts;

        for (const auto& source : host.libraryState->getSources())
            counts[source->id] = { source->fileCount.load(), source->taggedCount.load() };

        return counts;
    };

    while (! file.exists())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (inMemory() != storedCounts() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    for (const auto& source : host.libraryState->getSources())
        print ("counts " + source->folder.getFullPathName() + " " + juce::String (source->fileCount.load()) + " "
               + juce::String (source->taggedCount.load()));
}

int runAction (const CommandLine& line)
{
    const auto fileArgument = [&line] (int index)
    {
        return juce::File::isAbsolutePath (line.arguments[index]) ? juce::File (line.arguments[index]) : juce::File();
    };

    if (line.action == "first-open")
    {
        waitForGo (line);
        HostServices host;
        const bool usable = host.isUsable();
        print (usable ? "usable" : "unusable");
        return usable ? 0 : 1;
    }

    HostServices host;
    std::unique_ptr<HostAnalysis> analysis;

    if (line.analyse)
        analysis = std::make_unique<HostAnalysis> (host);

    if (line.markFile != juce::File())
        host.jobHost.onStatus = [&line] (const juce::String& status)
        {
            if (status == line.markStatus)
                line.markFile.create();
        };

    const auto printSaid = [&host]
    {
        for (const auto& said : host.jobHost.said)
            print (said);
    };

    if (line.action == "open")
    {
        waitForGo (line);

        if (analysis != nullptr)
            print (waitForAnalysis (*analysis) ? "analysed" : "the analysis did not end");
    }
    else if (line.action == "add")
    {
        const auto folder = fileArgument (0);

        host.jobHost.onTell = [folder] (const juce::String& title)
        {
            if (title == "Library Scan Results")
                print ("summary status " + juce::String (storedStatus (folder)));
        };

        waitForGo (line);
        host.actions->addSource (folder);

        if (analysis != nullptr)
        {
            if (! waitForAnalysis (*analysis))
                print ("the analysis did not end");

            print ("analysed status " + juce::String (storedStatus (folder)));
        }
    }
    else if (line.action == "refresh")
    {
        waitForGo (line);
        host.refresh();
    }
    else if (line.action == "remove")
    {
        waitForGo (line);
        const auto library = host.libraryAt (fileArgument (0));

        if (library == nullptr)
        {
            print ("no library at " + line.arguments[0]);
            return 1;
        }

        host.actions->removeSource (library->id);
    }
    else if (line.action == "rename")
    {
        waitForGo (line);
        const auto library = host.libraryAt (fileArgument (0));

        if (library == nullptr || ! host.data.writeSourceName (library->id, line.arguments[1]))
        {
            print ("cannot rename the library at " + line.arguments[0]);
            return 1;
        }

        host.libraryState->renameSource (library->id, line.arguments[1]);
    }
    else if (line.action == "delete-tag")
    {
        waitForGo (line);
        const auto tag = tagNamed (host, line.arguments[0]);

        if (tag == nullptr || ! host.data.deleteTags ({ { tag->id, tag->name } }).has_value())
        {
            print ("cannot delete the tag " + line.arguments[0]);
            return 1;
        }
    }
    else if (line.action == "set-tempo")
    {
        waitForGo (line);
        const auto id = storedFileId (line.arguments[0]);

        try
        {
            if (id < 0)
                throw std::runtime_error ("no stored file of that name");

            host.data.writeSampleTempo (id, line.arguments[1].getDoubleValue());
        }
        catch (const std::exception& e)
        {
            print ("cannot set the tempo of " + line.arguments[0] + ": " + e.what());
            return 1;
        }
    }
    else if (line.action == "tag-file")
    {
        waitForGo (line);
        const auto id = storedFileId (line.arguments[0]);
        const auto tag = tagNamed (host, line.arguments[1]);
        const AudioLibraryItem item (id, line.arguments[0]);

        if (id < 0 || tag == nullptr || ! host.data.linkTag (item, storedFolderOf (id), tag->id).has_value())
        {
            print ("cannot tag " + line.arguments[0] + " with " + line.arguments[1]);
            return 1;
        }
    }
    else if (line.action == "store-unreadable")
    {
        waitForGo (line);
        const auto id = storedFileId (line.arguments[0]);

        if (id < 0 || ! host.data.writeAnalysisResult (AudioFileAnalyser::resultForLength (id, -2.0, SampleMeasure::defaultMinLoopLengthMs)))
        {
            print ("cannot store " + line.arguments[0] + " as unreadable");
            return 1;
        }
    }
    else if (line.action == "create-tag")
    {
        waitForGo (line);

        const auto tag = host.createUserTag (line.arguments[0]);

        if (tag == nullptr)
        {
            print ("cannot create the tag " + line.arguments[0]);
            return 1;
        }

        print ("tag " + juce::String (tag->id));
    }
    else if (line.action == "follow-tags")
    {
        waitForGo (line);
        print (followTags (host, line.arguments[0], line.arguments[1]) ? "followed" : "not followed");
        host.refresh();
    }
    else if (line.action == "search-loop")
    {
        waitForGo (line);
        const auto times = searchUntilStopped (host, fileArgument (0));
        return fileArgument (1).replaceWithText (times.joinIntoString ("\n")) ? 0 : 1;
    }
    else
    {
        print ("unknown action " + line.action);
        return 2;
    }

    printSaid();

    if (line.done != juce::File())
        line.done.create();

    if (line.report != juce::File())
        report (host, line.report);

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    CommandLine line;

    if (! CommandLine::parse (argc, argv, line))
    {
        std::cerr << "usage: kavo_library_host --home DIR [--ready FILE] [--go FILE] [--mark STATUS FILE] ACTION [ARGUMENTS]\n";
        return 2;
    }

    // Before anything asks for the data folder or opens the log.
    ::setenv ("HOME", line.home.toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    return runAction (line);
}
