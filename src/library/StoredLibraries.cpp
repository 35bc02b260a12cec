/*
 * Reads each row of a filesources query into the library state and collects every row's id. The
 * columns are taken by position: id, name, path, status, then the file, tagged and analysed
 * counts. A row with an empty path becomes a library without a folder. A row with a relative path
 * is logged after the caller's prefix and skipped, but its id is still returned.
 */
#include "library/StoredLibraries.h"

#include <stdexcept>

namespace kavo
{

std::set<int> StoredLibraries::load (SQLite::Statement& query, LibraryState& state, const juce::String& failurePrefix)
{
    const juce::SharedResourcePointer<KavoLogger> logger;
    std::set<int> ids;

    while (query.executeStep())
    {
        const int id = query.getColumn (0).getInt();
        const auto name = juce::String::fromUTF8 (query.getColumn (1).getText());
        const auto path = juce::String::fromUTF8 (query.getColumn (2).getText());
        const int status = query.getColumn (3).getInt();
        const int fileCount = query.getColumn (4).getInt();
        const int taggedCount = query.getColumn (5).getInt();
        const int analysedCount = query.getColumn (6).getInt();
        // The id is added before the checks, so a row that fails still counts among the ids read.
        ids.insert (id);

        try
        {
            // An empty path is a library whose folder is missing; a relative one names no folder.
            if (path.isNotEmpty() && ! juce::File::isAbsolutePath (path))
                throw std::invalid_argument ("not an absolute path: " + path.toStdString());

            const auto folder = path.isEmpty() ? juce::File() : juce::File (path);
            state.createFileSource (id, folder, name, fileCount, status, taggedCount, analysedCount);
        }
        catch (const std::exception& e)
        {
            logger->logMessage (failurePrefix + juce::String (e.what()));
        }
    }

    return ids;
}

} // namespace kavo
