#pragma once

#include "library/TagsModel.h"
#include "library/TreeStructureBroadcaster.h"
#include "ui/ActionComponent.h"

#include <functional>
#include <memory>
#include <vector>

namespace kavo
{

class SearchFilterState;

/** The A-to-Z list of the tags panel: every tag that a sample carries and every user tag, in
    collapsible sections by the upper-cased first character of the name. A left click on a tag
    with samples toggles it in the search; a right click offers to remove the tag.

    Dots, colours and counts are read when painting, so a change of the search or of the counts
    only repaints; the sections are rebuilt (all open again, the scroll position kept) when the
    tag tree announces added or removed tags. */
class TagsAtoZView : public ActionComponent,
                     public juce::ChangeListener,
                     public TreeStructureListener
{
public:
    /** One tag: its name, its count, "*" for a user tag and a dot while it is in the search. Its
        section handles its mouse events. */
    class TagItem : public juce::Component,
                    public juce::SettableTooltipClient
    {
    public:
        TagItem (std::shared_ptr<TagNode> tag, SearchFilterState* searchFilterState);

        void paint (juce::Graphics& g) override;

        std::shared_ptr<TagNode> tag;
        SearchFilterState* searchFilterState = nullptr;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagItem)
    };

    /** The tags of one letter under a header that opens and closes them; the empty letter has no
        header. */
    class TagSectionComponent : public ActionComponent,
                                public juce::SettableTooltipClient
    {
    public:
        TagSectionComponent() = default;

        void mouseEnter (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void mouseDoubleClick (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

        void setOpen (bool open);

        /** The height of the section for its state and number of rows. */
        int getSectionHeight() const;

        std::function<void (const std::shared_ptr<TagNode>&)> onTagClicked;
        SearchFilterState* searchFilterState = nullptr;
        std::vector<std::unique_ptr<TagItem>> items;
        int titleHeight = 0;
        bool isOpen = true;

        static constexpr int letterTitleHeight = 26;
        static constexpr int rowHeight = 24;
        static constexpr int removeTagItemId = 100;
        static constexpr int closeAllCommand = 100;
        static constexpr int openAllCommand = 101;

    private:
        TagItem* rowOf (const juce::MouseEvent& e) const;
        bool isHeaderEvent (const juce::MouseEvent& e) const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagSectionComponent)
    };

    /** The viewport's content: the sections one under the other. */
    class SectionHolderComponent : public juce::Component
    {
    public:
        SectionHolderComponent() = default;

        /** Opens every section (openAllCommand) or closes every section (closeAllCommand). */
        void handleCommandMessage (int commandId) override;

        /** Stacks the sections at this width and takes their height plus a 10 px margin. */
        void updateLayout (int width);

        juce::OwnedArray<TagSectionComponent> sections;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionHolderComponent)
    };

    TagsAtoZView();
    ~TagsAtoZView() override;

    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void structureChanged() override;

    /** Rebuilds every section from the tag model, all open. */
    void createSections();
    void addSection (const juce::String& letter, const std::vector<std::shared_ptr<TagNode>>& tags, bool open);

    /** The section letter of a tag name: its first character upper-cased, empty for no name. */
    static juce::String letterOf (const juce::String& name);

    SectionHolderComponent* holder = nullptr;
    juce::Viewport viewport;
    std::shared_ptr<TagNode> rootTag;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    SearchFilterState* searchFilterState = nullptr;

private:
    /** Lays the sections out at the viewport's width, and again when a scrollbar came or went. */
    void layoutHolder();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagsAtoZView)
};

} // namespace kavo
