#pragma once

#include "tagging/ThreadWithModal.h"

#include <map>
#include <string>
#include <vector>

namespace kavo
{

/** Decides which stored files deserve a new user tag: those whose name holds the tag's name as a
    whole camel-case word ("KickDrum_01.wav" for "drum", not "Drumloop.wav"). It reads only its
    own copy of the candidates and writes nothing; the starter applies the ids it reports.

    A cancelled job stops before the next candidate and keeps the ids found so far. */
class TagExistingJob : public ThreadWithModal
{
public:
    /** Shows "Applying new tag" with a progress bar and Cancel. candidates maps file ids to stored
        file names (with extension). */
    TagExistingJob (JobHost* host, std::map<int, std::string> candidates);
    ~TagExistingJob() override;

    /** Sets the tag to look for (compared in lower case) and logs the start. Call before runJob(). */
    void setTag (const juce::String& name, int id);

    void run() override;

    std::map<int, std::string> candidates;
    /** The tag's name in lower case. */
    juce::String tagName;
    int tagId = -1;
    /** Candidates holding the tag name as a word, ascending by id; read after runJob(). */
    std::vector<int> matchingIds;

    static constexpr int stopWaitMs = 10000;
};

} // namespace kavo
