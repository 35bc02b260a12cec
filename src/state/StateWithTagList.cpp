/*
 * Stores tag selections in a value-tree branch as one string of tag ids joined with "|", and
 * builds two branch wrappers on it: one for the search filter and one for the selected sample.
 * setTags and getTags convert between TagNode lists and that string, looking each id up in the
 * shared tags model. Both wrappers subscribe to the shared favourites model at the end of their
 * constructors and copy what it reports into their own properties. Their resetToDefault removes
 * properties, so each one reads its default again, then clears the tags and broadcasts.
 */
#include "state/StateWithTagList.h"

#include "library/TagNode.h"
#include "state/Identifiers.h"

namespace kavo
{

StateWithTagList::StateWithTagList (const juce::ValueTree& b, juce::UndoManager* um)
    : ValueTreeWrapper (b, um)
{
    // The empty default means a branch without the property reads as having no tags.
    tagList.referTo (branch, ID::tagList, undoManager, {});
}

StateWithTagList::~StateWithTagList() = default;

void StateWithTagList::setTags (const std::vector<std::shared_ptr<TagNode>>& tags)
{
    juce::StringArray ids;

    for (const auto& tag : tags)
        ids.add (juce::String (tag->id));

    // Example: tags with ids 3, 12 and 3 give "3|12|3".
    tagList = ids.joinIntoString ("|");
    sendChangeMessage();
}

std::vector<std::shared_ptr<TagNode>> StateWithTagList::getTags() const
{
    const auto text = tagList.get();
    std::vector<std::shared_ptr<TagNode>> result;

    if (text.isEmpty())
        return result;

    // Split at every bar: "12|" gives "12" and an empty token, which reads as id 0.
    juce::StringArray tokens;
    tokens.addTokens (text, "|", {});
    result.reserve ((size_t) tokens.size());

    // std::atoi gives 0 for a token that is not a number; a null result from getTagById drops the
    // token instead of adding an empty entry.
    for (const auto& token : tokens)
        if (auto tag = tagsModel->getTagById (std::atoi (token.toRawUTF8())))
            result.push_back (tag);

    return result;
}

void StateWithTagList::clearTags()
{
    // Removing the property reads as the empty default and leaves a reset branch without properties.
    tagList.resetToDefault();
    sendChangeMessage();
}

//==============================================================================
SearchFilterState::SearchFilterState (const juce::ValueTree& b, juce::UndoManager* um)
    : StateWithTagList (b, um)
{
    searchText.referTo (branch, ID::searchText, undoManager, {});
    onlyShowFavouriteSounds.referTo (branch, ID::onlyShowFavouriteSounds, undoManager, false);
    showLoops.referTo (branch, ID::showLoops, undoManager, 0);
    anyFavouritesInLibrary.referTo (branch, ID::anyFavouritesInLibrary, undoManager, false);
    favouriteCount.referTo (branch, ID::favouriteCount, undoManager, 0);
    favouritesListening = std::make_unique<MessageThreadSubscription> ([this] { favouritesModel->addChangeListener (this); },
                                                                       [this] { favouritesModel->removeChangeListener (this); });
}

SearchFilterState::~SearchFilterState()
{
}

void SearchFilterState::resetToDefault()
{
    // The replacement count goes up before any value changes, so a view reacting to the removals
    // below already sees a count it has not shown.
    searchReplaced();

    // Removed properties read their referTo defaults: empty text, false, 0, false and 0.
    for (const auto& property : { ID::searchText, ID::onlyShowFavouriteSounds, ID::showLoops,
                                  ID::anyFavouritesInLibrary, ID::favouriteCount })
        branch.removeProperty (property, undoManager);

    clearTags();
    sendChangeMessage();
}

void SearchFilterState::searchReplaced()
{
    ++replacements;
    sendChangeMessage();
}

void SearchFilterState::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Messages from any other broadcaster are ignored.
    if (source != &*favouritesModel)
        return;

    // Example: with no favourites, anyFavouritesInLibrary becomes false and favouriteCount 0.
    const auto n = favouritesModel->getNumFavourites();
    anyFavouritesInLibrary = n != 0;
    favouriteCount = n;
}

//==============================================================================
SelectedSampleState::SelectedSampleState (const juce::ValueTree& b, juce::UndoManager* um)
    : StateWithTagList (b, um)
{
    samplePath.referTo (branch, ID::samplePath, undoManager, {});
    sampleId.referTo (branch, ID::sampleId, undoManager, -1);
    sampleSource.referTo (branch, ID::sampleSource, undoManager, -1);
    favourite.referTo (branch, ID::favourite, undoManager, false);
    loop.referTo (branch, ID::loop, undoManager, false);
    sampleLength.referTo (branch, ID::sampleLength, undoManager, 0);
    startPoint.referTo (branch, ID::startPoint, undoManager, 0.0f);
    endPoint.referTo (branch, ID::endPoint, undoManager, 1.0f);
    loopStart.referTo (branch, ID::loopStart, undoManager, 0.0f);
    loopEnd.referTo (branch, ID::loopEnd, undoManager, 1.0f);
    isStateOnly.referTo (branch, ID::isStateOnly, undoManager, true);
    favouritesListening = std::make_unique<MessageThreadSubscription> ([this] { favouritesModel->addChangeListener (this); },
                                                                       [this] { favouritesModel->removeChangeListener (this); });
}

SelectedSampleState::~SelectedSampleState()
{
}

void SelectedSampleState::resetToDefault()
{
    // isStateOnly is not in this list, so it keeps its value across a reset.
    for (const auto& property : { ID::samplePath, ID::sampleId, ID::sampleSource, ID::favourite, ID::loop,
                                  ID::sampleLength, ID::startPoint, ID::endPoint, ID::loopStart, ID::loopEnd })
        branch.removeProperty (property, undoManager);

    clearTags();
    sendChangeMessage();
}

void SelectedSampleState::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &*favouritesModel)
        return;

    // Several changes can arrive as one message: ask whether ours was among them.
    const int id = sampleId.get();

    // favourite is only overwritten when the model reports that this id changed, so other samples'
    // changes leave it alone.
    if (favouritesModel->hasChanged (id))
        favourite = favouritesModel->isFavourite (id);
}

void SelectedSampleState::populateSampleFile (SampleFile* file) const
{
    if (file == nullptr)
        return;

    const auto path = samplePath.get();
    // A relative or empty path gives a default File, never one resolved against the working
    // folder.
    file->file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    file->length = sampleLength.get();
    file->loop = loop.get();
    file->startPoint = SampleFile::clampStartPoint ((double) startPoint.get());
    file->sampleId = sampleId.get();
    file->sourceId = sampleSource.get();
    // Announced after every field is set, so the record's listeners never see a partly copied
    // selection.
    file->sendChangeMessage();
}

} // namespace kavo
