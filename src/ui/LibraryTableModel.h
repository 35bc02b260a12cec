#pragma once

#include "app/AppActions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace kavo
{

class LibraryTableView;

/** The sample table's model: as many rows as the current search result has, each drawn from the
    list model's item of that row (a "Pending" placeholder until its page is loaded), with a heart,
    a loop indicator, a tempo cell and tag chips as cell components. It asks the controller for a
    new page of 1000 rows when the visible rows come near the edge of the loaded one, and hands
    the user's row selection to the controller. Message thread only. */
class LibraryTableModel : public juce::TableListBoxModel,
                          public juce::ChangeListener
{
public:
    enum ColumnIds
    {
        selectionColumn = 1,
        favouriteColumn = 2,
        nameColumn = 3,
        typeColumn = 4,
        bpmColumn = 5,
        tagsColumn = 6
    };

    static constexpr int pageRows = 1000;

    LibraryTableModel (juce::TableListBox& table, AppActions* actions, LibraryTableView* view);
    ~LibraryTableModel() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent& e) override;
    void selectedRowsChanged (int lastRowSelected) override;
    int getColumnAutoSizeWidth (int columnId) override;
    juce::String getCellTooltip (int row, int columnId) override;
    void returnKeyPressed (int) override {}
    void listWasScrolled() override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

    /** The list model changed: a new search result; or a page read in the background was
        filled in. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Keeps the loaded page around the visible rows, and remembers the first visible row. */
    void updateViewport();

    /** The page to ask for, given the result's size, the loaded page and the first and last
        visible rows; none while the loaded page still covers a screen beyond the view. */
    static std::optional<Paging> pageRequest (int totalRows, Paging loaded, int firstVisible, int lastVisible);

    /** The list model's row callback, for a row the controller picked itself. */
    void rowSelectedByController (int row, bool wasLoaded);

    juce::TableListBox& table;
    int hoverRow = -1;
    int widestTagRowWidth = 100;
    AppActions* actions;
    SampleListModel* sampleList;
    LayoutState* layout;
    SettingsState* settings;
    LibraryState* libraryState;
    LibraryTableView* view;
    juce::SharedResourcePointer<KavoLogger> logger;
    Config config;
    int justSelectedRow = -1;
    juce::Font nameFont;
    bool quietSelection = false;
    bool restoreScrollPending = true;

private:
    struct VisibleRows
    {
        int first, last;
        int span() const { return last - first; }
    };

    VisibleRows visibleRows() const;

    /** The rows below the top one that fit wholly in the view: where a row ends up when the view
        is scrolled just enough to show it from above. */
    int wholeRowsBelowTop() const;
    Paging loadedPage() const;

    /** Scrolls the view so that the row is the first under the header; from the last row that
        can be first on, to the bottom of the table. */
    void showRowFirst (int row);
    void showLoadedPage();
    void selectRowQuietly (int row, bool dontScroll);
    void paintName (juce::Graphics& g, const AudioLibraryItem& item, juce::Colour colour, bool selected, int width, int height);
    void selectRowFromCell (int row);

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryTableModel)
    JUCE_DECLARE_NON_COPYABLE (LibraryTableModel)
};

} // namespace kavo
