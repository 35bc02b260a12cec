#pragma once

#include "ui/ActionComponent.h"
#include "ui/DialogButtons.h"
#include "ui/LibraryTableModel.h"

#include <memory>

namespace kavo
{

/** The sample table of the right panel: the current search result in six columns (selection dot,
    heart, name, loop or one-shot, tempo, tags). When there is nothing to show, a label takes the
    table's place: an invitation to add a library (a click anywhere adds one) while no library
    exists and no search text is set, else suggestions for a search that found nothing.

    It writes hover help for what lies under the mouse, lights the row under it, and hands the
    first dragged row's file to the host as a copy. */
class LibraryTableView : public ActionComponent,
                         public juce::DragAndDropContainer,
                         public juce::ChangeListener
{
public:
    LibraryTableView();
    ~LibraryTableView() override;

    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    /** Hands over the file of the first dragged row when it exists; never a placeholder's. */
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    /** The bit of a column's flags that centres its title. */
    static constexpr int centredTitleFlag = 0x4000;

    int rowHeight = 28;
    LibraryState* libraryState = nullptr;
    juce::TableListBox table { {}, nullptr };
    std::unique_ptr<LibraryTableModel> tableModel;
    juce::Label emptyLabel;
    ButtonWithLabel addLibraryButton;
    juce::Label noResultsLabel;

private:
    void addColumns();
    void setUpLabels();
    void setQuickHelp (const juce::String& text);
    juce::String hoverHelpFor (const juce::Component* under, const juce::MouseEvent& e) const;
    int rowUnder (const juce::Component* under) const;
    void setHoverRow (int row);

    SearchFilterState* searchFilter = nullptr;
    SampleListModel* sampleList = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryTableView)
};

} // namespace kavo
