// The look-up a restored project makes for its sample (LocalDataService::checkFileExists) on the
// synthetic library of 100,000 files (and of 1,000,000 with KAVO_BENCH_1M set), all in one
// library, with the search index built as a real library has it. The state's id names another
// file, as where the database was made anew, so the file is found by its folder and name:
// `lookup_us`, beside the same look-up given the file's own id, which the primary key answers
// (`by_id_us`, the baseline), timed in the same iteration; `lookup_over_by_id` is the median of
// the iterations' own ratios, each time the median over the iterations. Case 0 looks up a name
// that only its file has, case 1 the name that most files share (a plain one such as
// "Kick 07.wav"); `files_of_that_name` says how many.
#include "BenchSupport.h"
#include "SyntheticLibrary.h"

#include "library/LocalDataService.h"
#include "library/SearchIndex.h"

#include <chrono>
#include <map>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

double microsecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - start).count();
}

const juce::String libraryRoot = "/samples/Library";

/** The generated library with its search index, made once per size. */
juce::File indexedLibrary (int numFiles)
{
    static std::map<int, juce::File> made;

    if (const auto found = made.find (numFiles); found != made.end())
        return found->second;

    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("restore-lookup-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("library-" + juce::String (numFiles) + ".db3");
    kavo::bench::SyntheticLibrary::create (file, numFiles);
    kavo::SearchIndex::install (file.getFullPathName());
    made.emplace (numFiles, file);
    return file;
}

struct Target
{
    int id = -1;
    juce::String path;
    int otherId = -1;
    int sharingItsName = 0;
};

/** A file about half way through the library, alone in its folder under its name, and the id of
    the file before it, as a state kept from before the database was made anew. Its name is its
    own, or (sharedName) the name most files share. The names are counted through the search
    index's. */
Target targetOf (SQLite::Database& db, bool sharedName)
{
    std::string mostShared;

    if (sharedName)
        mostShared = db.execAndGet ("SELECT file_name FROM search_files GROUP BY file_name COLLATE NOCASE "
                                    "ORDER BY count(*) DESC LIMIT 1").getString();

    SQLite::Statement query (db, "SELECT f.id, f.path, f.name, "
                                 "(SELECT count(*) FROM search_files s WHERE s.file_name = f.name COLLATE NOCASE) AS sharing "
                                 "FROM files f WHERE f.id >= (SELECT max(id) / 2 FROM files) "
                                 "AND (?1 = '' AND sharing = 1 OR f.name = ?1) "
                                 "AND NOT EXISTS (SELECT 1 FROM search_files s JOIN files g ON g.id = s.file_id "
                                                 "WHERE s.file_name = f.name COLLATE NOCASE AND g.id <> f.id "
                                                 "AND g.path = f.path AND g.name = f.name) "
                                 "ORDER BY f.id LIMIT 1");
    query.bind (1, mostShared);
    Target target;

    if (query.executeStep())
    {
        target.id = query.getColumn (0).getInt();
        target.path = libraryRoot + "/" + juce::String::fromUTF8 (query.getColumn (1).getText()) + "/"
                      + juce::String::fromUTF8 (query.getColumn (2).getText());
        target.otherId = target.id - 1;
        target.sharingItsName = query.getColumn (3).getInt();
    }

    return target;
}
} // namespace

static void BM_RestoreLookupByFolderAndName (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    const auto file = indexedLibrary (numFiles);

    Target target;
    {
        SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        target = targetOf (db, state.range (1) != 0);
    }

    kavo::LocalDataService service;
    service.startup (file.getFullPathName());

    if (! service.isUsable() || target.id < 0)
        state.SkipWithError ("the library could not be opened");

    std::vector<double> lookupUs, byIdUs, ratios;

    for (auto _ : state)
    {
        auto start = Clock::now();
        const auto byId = service.checkFileExists (target.path, target.id);
        byIdUs.push_back (microsecondsSince (start));

        start = Clock::now();
        const auto found = service.checkFileExists (target.path, target.otherId);
        lookupUs.push_back (microsecondsSince (start));

        if (! byId.found || ! found.found || found.measure.fileId != target.id || byId.measure.fileId != target.id)
            state.SkipWithError ("the look-up did not find the file");

        ratios.push_back (lookupUs.back() / byIdUs.back());
        state.SetIterationTime (lookupUs.back() / 1.0e6);
    }

    state.counters["lookup_us"] = kavo::bench::percentile (lookupUs, 0.5);
    state.counters["by_id_us"] = kavo::bench::percentile (byIdUs, 0.5);
    state.counters["lookup_over_by_id"] = kavo::bench::percentile (ratios, 0.5);
    state.counters["files_of_that_name"] = target.sharingItsName;
}

BENCHMARK (BM_RestoreLookupByFolderAndName)
    ->ArgNames ({ "files", "shared_name" })
    ->Apply ([] (benchmark::internal::Benchmark* b) { kavo::bench::librarySizesByCase (b, 2); })
    ->UseManualTime()->Unit (benchmark::kMicrosecond);
