/*
 * Matches stored file names against one tag name on the job thread, collecting the ids whose
 * camel-case words equal it.
 */
#include "tagging/TagExistingJob.h"

#include "tagging/CamelCaseWords.h"

namespace kavo
{

TagExistingJob::TagExistingJob (JobHost* host, std::map<int, std::string> files)
    : ThreadWithModal (TRANS ("Applying new tag"), true, true, host, stopWaitMs, {}),
      candidates (std::move (files))
{
}

TagExistingJob::~TagExistingJob()
{
    waitForJobToEnd();
}

void TagExistingJob::setTag (const juce::String& name, int id)
{
    logger->logMessage ("TagExistingJob:: add \"" + name + "\" tag to existing sounds.");
    // Lowered once here, so each word only needs its own lowering before the comparison.
    tagName = name.toLowerCase();
    tagId = id;
}

void TagExistingJob::run()
{
    try
    {
        const auto total = (double) candidates.size();
        int examined = 0;

        for (const auto& [fileId, fileName] : candidates)
        {
            if (threadShouldExit())
                return;

            for (const auto& word : splitCamelCaseWords (fileName))
            {
                if (juce::String::fromUTF8 (word.data(), (int) word.size()).toLowerCase() == tagName)
                {
                    matchingIds.push_back (fileId);
                    // One matching word is enough; the break keeps an id from being added twice.
                    break;
                }
            }

            // Progress counts the names examined, so with 4 candidates each name adds 0.25.
            setProgress (++examined / total);
        }
    }
    catch (const std::exception& e)
    {
        logger->logMessage ("TagExistingJob:: Exception matching names : " + juce::String (e.what()));
    }
}

} // namespace kavo
