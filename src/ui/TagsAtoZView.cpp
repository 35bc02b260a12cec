/*
 * Builds and drives the A-to-Z tag list. createSections groups the model's sorted tags by letterOf
 * into one TagSectionComponent per letter, and each section owns its TagItem rows. The sections
 * sit stacked in a SectionHolderComponent that the viewport scrolls. Each section receives its
 * rows' mouse events and turns them into header toggles, tag selection through AppActions, or a
 * remove-tag menu. A change message from the search filter state or the root tag only repaints,
 * because rows read their dot, colour and count while painting. A tree structure change rebuilds
 * every section and restores the scroll range. componentCreate must run before any rebuild, since
 * it creates the holder and registers the listeners the destructor removes.
 */
#include "ui/TagsAtoZView.h"

#include "app/AppActions.h"
#include "ui/HoverHelp.h"
#include "ui/Fonts.h"
#include "ui/Colours.h"

#include <map>

namespace kavo
{

namespace
{
// Scans the filter's current tags linearly, matching by id. With no filter state the tag counts as
// not in the search, so its row paints unselected.
bool isInSearch (const SearchFilterState* searchFilterState, const TagNode& tag)
{
    if (searchFilterState == nullptr)
        return false;

    for (const auto& searchTag : searchFilterState->getTags())
        if (searchTag->id == tag.id)
            return true;

    return false;
}

const juce::String selectTagTooltip ("Select tag to filter sample list");
const juce::String removeFromSearchTooltip ("Click to remove from sample list filter");
} // namespace

//==================================================================================================
TagsAtoZView::TagItem::TagItem (std::shared_ptr<TagNode> t, SearchFilterState* state)
    : tag (std::move (t)),
      searchFilterState (state)
{
}

// A tag in the search gets a pink dot 53 px from the right edge and bold text. Otherwise a tag in
// use takes the inactive colour, turning white under the mouse, and a tag not in use stays dark
// grey.
void TagsAtoZView::TagItem::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    if (isInSearch (searchFilterState, *tag))
    {
        g.setColour (ColourScheme::BrightPink);
        g.fillEllipse ((float) (w - 53), 8.0f, 8.0f, 8.0f);
        g.setFont (fonts::Signika13Bold());
        g.setColour (isMouseOver() ? ColourScheme::HoverOnWhite : juce::Colours::white);
    }
    else
    {
        g.setFont (fonts::Signika13());

        if (tag->inUse.load())
            g.setColour (isMouseOver() ? juce::Colours::white : ColourScheme::InactiveTag);
        else
            g.setColour (ColourScheme::DarkGreyText);
    }

    // The text reads like "drums (12)*": the name, the use count read at paint time, and a star
    // for a user tag, drawn at x 30 on baseline 18.
    g.drawSingleLineText (tag->name + " (" + juce::String (tag->useCount.load()) + ")" + (tag->isUserTag ? "*" : ""), 30, 18);
}

//==================================================================================================
TagsAtoZView::TagItem* TagsAtoZView::TagSectionComponent::rowOf (const juce::MouseEvent& e) const
{
    // Rows forward their events here through addMouseListener, so eventComponent is the row
    // itself. The parent check rejects rows of other sections and the section itself.
    auto* row = dynamic_cast<TagItem*> (e.eventComponent);
    return row != nullptr && row->getParentComponent() == this ? row : nullptr;
}

bool TagsAtoZView::TagSectionComponent::isHeaderEvent (const juce::MouseEvent& e) const
{
    // Only the title band counts as the header. With titleHeight 0, which the empty letter gets,
    // no event inside the section counts.
    return e.eventComponent == this && e.y < titleHeight;
}

void TagsAtoZView::TagSectionComponent::mouseEnter (const juce::MouseEvent& e)
{
    // Entering the section itself, whether the header or the gap around the rows, shows the
    // header's help. Entering a row shows the row help.
    if (e.eventComponent == this)
    {
        HoverHelp::show (appActions, "Expand or collapse the list of all tags starting with this letter.");
    }
    else if (auto* row = rowOf (e))
    {
        HoverHelp::show (appActions, "Select one or more tags to filter your sample list.");
        row->repaint(); // its hover colour
    }
}

void TagsAtoZView::TagSectionComponent::mouseExit (const juce::MouseEvent& e)
{
    if (auto* row = rowOf (e))
        row->repaint();

    // Keeps the help shown while the left button is held, as during a drag out of the field.
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});
}

void TagsAtoZView::TagSectionComponent::mouseUp (const juce::MouseEvent& e)
{
    // A release on the section itself only ever acts on the header and never reaches the row
    // handling below.
    if (e.eventComponent == this)
    {
        // The first release of a double click toggles too; the double click toggles back.
        if (isHeaderEvent (e) && e.getNumberOfClicks() != 2)
            mouseDoubleClick (e);

        return;
    }

    auto* row = rowOf (e);

    if (row == nullptr)
        return;

    // Copied before the menu: it waits for the user, and a rebuild of the list meanwhile deletes
    // the row and this section.
    const auto tag = row->tag;

    // A right click shows a one-item menu. The tag is removed only when that item is chosen, and
    // through the copied pointer, since the row may be gone by then.
    if (e.mods.isRightButtonDown())
    {
        // Held in a local so that the call after the menu returns does not read through this
        // section, which a rebuild meanwhile may have deleted.
        auto* actions = appActions;

        if (actions == nullptr)
            return;

        juce::PopupMenu menu;
        menu.addItem (removeTagItemId, "Remove tag");

        if (actions->showPopupMenu (menu) == removeTagItemId)
            actions->deleteTag (tag);

        return;
    }

    // A left click acts only on tags that samples carry. A user tag without samples is not passed
    // on.
    if (tag->inUse.load() && onTagClicked != nullptr)
        onTagClicked (tag);

    // The tooltip is chosen from the filter state as read right after the click, so it describes
    // what the next click will do.
    row->setTooltip (tag->inUse.load() && isInSearch (searchFilterState, *tag) ? removeFromSearchTooltip : selectTagTooltip);
}

void TagsAtoZView::TagSectionComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Reached both from a real double click and from mouseUp's single release, so both paths share
    // this header check.
    if (! isHeaderEvent (e))
        return;

    // Ctrl (Command on a Mac) opens or closes every section, following this one.
    if (juce::ModifierKeys::getCurrentModifiers().isCommandDown())
    {
        // Posted rather than called, so the holder handles it after this event returns. A closed
        // section sends openAll and an open one sends closeAll, so every section takes the state
        // this one would toggle to.
        if (auto* parent = getParentComponent())
            parent->postCommandMessage (isOpen ? closeAllCommand : openAllCommand);

        return;
    }

    setOpen (! isOpen);
}

void TagsAtoZView::TagSectionComponent::paint (juce::Graphics& g)
{
    // The empty letter's section has titleHeight 0 and paints no header.
    if (titleHeight > 0)
        getLookAndFeel().drawPropertyPanelSectionHeader (g, getName(), isOpen, getWidth(), titleHeight);
}

void TagsAtoZView::TagSectionComponent::resized()
{
    // Rows start 7 px under the title, one every rowHeight px, inset 1 px on each side, and hidden
    // rows keep their bounds. With a 26 px title the first row sits at y 33 and the second at y
    // 57.
    auto y = titleHeight + 7;

    for (auto& item : items)
    {
        item->setBounds (1, y, juce::jmax (0, getWidth() - 2), rowHeight);
        y += rowHeight;
    }
}

void TagsAtoZView::TagSectionComponent::setOpen (bool open)
{
    // Returns when the state is unchanged, so handleCommandMessage and repeated calls cause no
    // extra layout.
    if (isOpen == open)
        return;

    isOpen = open;

    for (auto& item : items)
        item->setVisible (open);

    repaint();

    // The whole view relays out because this section's height changed and every section below it
    // must move.
    if (auto* view = findParentComponentOfClass<TagsAtoZView>())
        view->resized();
}

int TagsAtoZView::TagSectionComponent::getSectionHeight() const
{
    // An open section is its title plus its rows plus 12 px, and a closed one is its title plus 17
    // px. A letter section with 3 rows is 26 + 72 + 12 = 110 px open and 43 px closed.
    return isOpen ? titleHeight + rowHeight * (int) items.size() + 12 : titleHeight + 17;
}

//==================================================================================================
void TagsAtoZView::SectionHolderComponent::handleCommandMessage (int commandId)
{
    // Any other command id is ignored.
    if (commandId != TagSectionComponent::openAllCommand && commandId != TagSectionComponent::closeAllCommand)
        return;

    const bool open = commandId == TagSectionComponent::openAllCommand;

    // Only sections in the other state are toggled, and each setOpen lays out the whole view
    // again.
    for (auto* section : sections)
        if (section->isOpen != open)
            section->setOpen (open);
}

void TagsAtoZView::SectionHolderComponent::updateLayout (int width)
{
    // Stacks the sections with no gap. Heights 110 and 43 put the second section at y 110 and make
    // the holder 163 px tall, including the 10 px margin.
    int y = 0;

    for (auto* section : sections)
    {
        const auto height = section->getSectionHeight();
        section->setBounds (0, y, width, height);
        y += height;
    }

    setSize (width, y + 10);
    repaint();
}

//==================================================================================================
TagsAtoZView::TagsAtoZView() = default;

TagsAtoZView::~TagsAtoZView()
{
    // Each pointer is set only by componentCreate, so a view that was never created skips all
    // three removals.
    if (searchFilterState != nullptr)
        searchFilterState->removeChangeListener (this);

    if (rootTag != nullptr)
    {
        rootTag->removeChangeListener (this);
        rootTag->removeTreeStructureListener (this);
    }
}

void TagsAtoZView::componentCreate()
{
    // appActions must already be set. sendChangeMessage queues a change message to every listener
    // of the state, this view included, which triggers the first repaint.
    searchFilterState = appActions->getModel().searchFilterState.get();
    searchFilterState->addChangeListener (this);
    searchFilterState->sendChangeMessage();

    addAndMakeVisible (viewport);
    // The viewport owns the holder through the true argument and deletes it when no longer needed;
    // holder only points to it.
    holder = new SectionHolderComponent();
    viewport.setViewedComponent (holder, true);
    viewport.setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    rootTag = tagsModel->root;
    // rootTag is kept as a shared_ptr so the destructor can still unregister from the same node.
    rootTag->addChangeListener (this);
    rootTag->addTreeStructureListener (this);

    createSections();
}

void TagsAtoZView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}

void TagsAtoZView::structureChanged()
{
    // The scroll range is read before the rebuild, which replaces the holder's contents and
    // changes its height.
    auto& scrollBar = viewport.getVerticalScrollBar();
    const auto range = scrollBar.getCurrentRange();

    createSections();
    layoutHolder();

    // As far as the new content's height allows.
    scrollBar.setCurrentRange (range, juce::sendNotificationAsync);
}

void TagsAtoZView::resized()
{
    viewport.setBounds (getLocalBounds());
    layoutHolder();
}

void TagsAtoZView::layoutHolder()
{
    // Returns before componentCreate has made the holder, as on a resize before creation.
    if (holder == nullptr)
        return;

    // Lays out at the width visible now. If the new height adds or removes the vertical scrollbar,
    // the visible width changes and a second pass uses the new width.
    const auto width = viewport.getMaximumVisibleWidth();
    holder->updateLayout (width);

    if (viewport.getMaximumVisibleWidth() != width)
        holder->updateLayout (viewport.getMaximumVisibleWidth());
}

juce::String TagsAtoZView::letterOf (const juce::String& name)
{
    // Takes only the first character, so "bass" and "Bell" both give "B". An empty name gives the
    // empty letter, whose section has no header.
    return name.isEmpty() ? juce::String() : juce::String::charToString (name[0]).toUpperCase();
}

void TagsAtoZView::createSections()
{
    // Removing the children first and then clearing the OwnedArray deletes the old sections, and
    // their rows with them.
    holder->removeAllChildren();
    holder->sections.clear();

    // Keyed by the letter in the framework's string order: the empty letter, then digits and
    // punctuation, then A to Z, then the rest.
    std::map<juce::String, std::vector<std::shared_ptr<TagNode>>> groups;

    // Keeps tags with a positive id that a sample uses or that are user tags. Within a letter they
    // keep the model's sorted order.
    for (const auto& tag : tagsModel->getSortedTags())
        if (tag->id > 0 && (tag->inUse.load() || tag->isUserTag))
            groups[letterOf (tag->name)].push_back (tag);

    // Every section starts open, so a rebuild undoes any collapsing.
    for (const auto& [letter, tags] : groups)
        addSection (letter, tags, true);
}

void TagsAtoZView::addSection (const juce::String& letter, const std::vector<std::shared_ptr<TagNode>>& tags, bool open)
{
    if (holder->sections.isEmpty())
        repaint();

    auto* section = new TagSectionComponent();
    section->setName (letter);
    // Only the empty letter gets no header.
    section->titleHeight = letter.isNotEmpty() ? TagSectionComponent::letterTitleHeight : 0;
    section->isOpen = open;
    section->searchFilterState = searchFilterState;

    for (const auto& tag : tags)
    {
        auto item = std::make_unique<TagItem> (tag, searchFilterState);
        // The section listens to the row's own mouse events, which is why rowOf sees the row as
        // eventComponent.
        item->addMouseListener (section, false);
        item->setTooltip (selectTagTooltip);
        // Rows are added hidden and then shown only when the section is open, so a closed
        // section's rows never appear.
        section->addChildComponent (*item);
        item->setVisible (open);
        section->items.push_back (std::move (item));
    }

    // Places the rows while the section is still 0 wide, so their width clamps to 0.
    // updateLayout's setBounds runs resized again at the real width.
    section->resized();
    section->setTooltip ("Expand or collapse list of tags starting with this letter");
    section->appActions = appActions;
    section->componentCreate();
    // Reads this view's appActions at click time and checks it for null there.
    section->onTagClicked = [this] (const std::shared_ptr<TagNode>& tag)
    {
        if (appActions != nullptr)
            appActions->tagSelected (tag);
    };

    holder->sections.add (section);
    // Index 0 puts each new section behind the earlier ones in z-order. Their positions come from
    // updateLayout, not from the child order.
    holder->addAndMakeVisible (section, 0);
    // Lays out after every section, so a rebuild of n letters lays the holder out n times, and
    // structureChanged adds one more pass.
    layoutHolder();
}

} // namespace kavo
