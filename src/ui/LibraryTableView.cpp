/*
 * Builds the right panel's sample table and keeps the labels over it in step with the data.
 * componentCreate attaches a LibraryTableModel to the table, then listens to the library state,
 * the search filter and the sample list. Each of their change messages ends in
 * changeListenerCallback, which chooses between the add-library invitation, the no-results label
 * and the bare table, unless a search is still running. The view also listens to the table and
 * every component nested in it. That lets mouseMove set hover help and the hovered row, which the
 * model reads when it paints. Dragging a row hands its file to the host.
 */
#include "ui/LibraryTableView.h"

#include "ui/BpmCell.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/FavouriteButton.h"
#include "ui/LoopIndicator.h"
#include "ui/TagButton.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"


namespace kavo
{

LibraryTableView::LibraryTableView() = default;

// Only the broadcasters that componentCreate reached are left: these pointers stay null if
// componentCreate never ran.
LibraryTableView::~LibraryTableView()
{
    if (libraryState != nullptr)
        libraryState->removeChangeListener (this);

    if (searchFilter != nullptr)
        searchFilter->removeChangeListener (this);

    if (sampleList != nullptr)
        sampleList->removeChangeListener (this);

    table.removeMouseListener (this);

    // The table lets go of its cells (and they of their items) while the model still lives.
    table.setModel (nullptr);
    tableModel.reset();
}

void LibraryTableView::componentCreate()
{
    addAndMakeVisible (table);
    // rowUnder divides a row component's y by this same rowHeight, so the two must stay equal.
    table.setRowHeight (rowHeight);
    addColumns();
    table.getHeader().setPopupMenuActive (false);
    // Passing true sends the events of every cell component nested in the table to mouseMove and
    // mouseExit here.
    table.addMouseListener (this, true);

    // The model is built after the columns exist and before the table is given it. Its constructor
    // receives the table and this view.
    tableModel = std::make_unique<LibraryTableModel> (table, appActions, this);
    table.setModel (tableModel.get());

    // While the window's first search is read the list holds an older result, or none: the
    // search's own list change shows the rows, scrolled to where the view was.
    if (! appActions->isSearching())
        appActions->getSampleListModel().sendChangeMessage();

    setUpLabels();

    libraryState = &appActions->getLibraryState();

    // A ChangeBroadcaster delivers its message asynchronously. The listener added just below
    // therefore still receives it, and an empty library shows the invitation without waiting for
    // another change.
    if (libraryState->getSources().empty())
        libraryState->sendChangeMessage();

    libraryState->addChangeListener (this);

    searchFilter = appActions->getModel().searchFilterState.get();
    searchFilter->addChangeListener (this);
    // Delivered after this method returns, like the library's message. changeListenerCallback then
    // runs once the filter, the library and the rows are all reachable.
    searchFilter->sendChangeMessage();

    // Searches land after the filter or library message that started them: the rows shown are
    // only known then.
    sampleList = &appActions->getSampleListModel();
    sampleList->addChangeListener (this);
}

void LibraryTableView::addColumns()
{
    using Header = juce::TableHeaderComponent;
    auto& header = table.getHeader();
    // The arguments are width, minimum and maximum. Equal values fix a column's width, and a
    // maximum of -1 leaves Name and Tags without an upper bound. The ids are the model's
    // ColumnIds, which its cell methods switch on.
    header.addColumn (TRANS (""), LibraryTableModel::selectionColumn, 20, 20, 20, Header::visible);
    header.addColumn (TRANS (""), LibraryTableModel::favouriteColumn, 30, 30, 50, Header::visible);
    header.addColumn (TRANS ("Name"), LibraryTableModel::nameColumn, 200, 150, -1, Header::visible | Header::resizable);
    header.addColumn (TRANS ("Type"), LibraryTableModel::typeColumn, 40, 40, 40, Header::visible);
    header.addColumn (TRANS ("BPM"), LibraryTableModel::bpmColumn, 40, 40, 40, Header::visible | centredTitleFlag);
    header.addColumn (TRANS ("Tags"), LibraryTableModel::tagsColumn, 150, 150, -1, Header::visible | Header::resizable);
}

void LibraryTableView::setUpLabels()
{
    // All three are added hidden. Only changeListenerCallback decides which one shows.
    addChildComponent (emptyLabel);
    emptyLabel.setFont (fonts::textFont().withPointHeight (30.0f));
    emptyLabel.setJustificationType (juce::Justification::centred);
    emptyLabel.setColour (juce::Label::textColourId, ColourScheme::DarkGreyText);
    emptyLabel.setText (TRANS ("Add a library to\nsee your samples."), juce::dontSendNotification);

    // Drawn with neither icon nor text: a click area over the whole invitation.
    addChildComponent (addLibraryButton);
    addLibraryButton.onClick = [this] { appActions->addLibrary (false); };

    addChildComponent (noResultsLabel);
    noResultsLabel.setFont (fonts::textFont().withPointHeight (18.0f));
    noResultsLabel.setJustificationType (juce::Justification::centredLeft);
    // Keeps the left-aligned suggestions 50 pixels in from each side.
    noResultsLabel.setBorderSize (juce::BorderSize<int> (0, 50, 0, 50));
    noResultsLabel.setColour (juce::Label::textColourId, ColourScheme::GreyText);
    noResultsLabel.setColour (juce::Label::backgroundColourId, ColourScheme::Grey2);
    noResultsLabel.setText (TRANS (juce::CharPointer_UTF8 ("   No samples found matching this search.\n\n   Suggestions:\n"
                                                           "      \xc2\xb7 Check search spelling or try a different search.\n"
                                                           "      \xc2\xb7 Try removing tags.\n"
                                                           "      \xc2\xb7 Try removing loop/one-shot filters.")),
                            juce::dontSendNotification);
    // Gives the new labels their bounds now, since resized may already have run before they were
    // added.
    resized();
}

//==============================================================================
void LibraryTableView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The rows now are of an older result: the one on its way decides when it lands.
    if (appActions->isSearching())
        return;

    // For example, with no search text and no library, the invitation shows and the no-results
    // label stays hidden even with zero rows. With search text and zero rows, the no-results label
    // shows. With a library and rows, neither label shows.
    const auto hasSearchText = searchFilter->searchText.get().isNotEmpty();
    const auto hasLibrary = ! libraryState->getSources().empty();
    const auto hasRows = tableModel != nullptr && tableModel->getNumRows() > 0;
    const auto showInvitation = ! hasSearchText && ! hasLibrary;
    const auto showNoResults = ! showInvitation && ! hasRows;

    emptyLabel.setVisible (showInvitation);
    addLibraryButton.setVisible (showInvitation);
    noResultsLabel.setVisible (showNoResults);

    auto& header = table.getHeader();
    header.setColour (juce::TableHeaderComponent::textColourId,
                      getLookAndFeel().findColour (hasRows && ! showInvitation ? tableHeaderTextColourId
                                                                               : tableHeaderEmptyTextColourId));
    header.repaint();
}

void LibraryTableView::resized()
{
    const auto area = getLocalBounds();
    const auto headerHeight = table.getHeaderHeight();

    emptyLabel.setBounds (area);
    addLibraryButton.setBounds (area);
    // The no-results label starts below the header so the column titles stay visible. jmax keeps
    // its height at zero when the view is shorter than the header.
    noResultsLabel.setBounds (0, headerHeight, getWidth(), juce::jmax (0, getHeight() - headerHeight));
    table.setBounds (area);

    // resized can run before componentCreate has made the model; only the labels and the table are
    // placed then.
    if (tableModel == nullptr)
        return;

    // Tags first, so the Name column takes what the Tags column leaves.
    table.autoSizeColumn (LibraryTableModel::tagsColumn);
    table.autoSizeAllColumns();
    // Run after the size and widths change. The height decides how many rows are visible, which
    // may call for another page.
    tableModel->updateViewport();
}

//==============================================================================
void LibraryTableView::setQuickHelp (const juce::String& text)
{
    // Hover help is shown through the layout state's tooltip. Nothing is written while no actions
    // are attached.
    if (appActions != nullptr)
        appActions->getModel().layoutState->tooltip = text;
}

void LibraryTableView::mouseMove (const juce::MouseEvent& e)
{
    // Because the view listens to nested children, this is the cell component or row under the
    // mouse, not the view itself.
    const auto* under = e.eventComponent;
    const auto& header = table.getHeader();

    // Over the header, both the help text and the hovered row are left as they were.
    if (under == &header || header.isParentOf (under))
        return;

    const auto help = hoverHelpFor (under, e);

    // An empty help string leaves the previous help in place rather than clearing it.
    if (help.isNotEmpty())
        setQuickHelp (help);

    setHoverRow (rowUnder (under));
}

juce::String LibraryTableView::hoverHelpFor (const juce::Component* under, const juce::MouseEvent& e) const
{
    // The cell components are checked first, by their type. Only for other places does the
    // empty-table message or the column under the mouse decide.
    if (dynamic_cast<const TagButton*> (under) != nullptr)
        return "This shows the associated sample tags.  Click a tag to add to/remove from the search filter.";

    if (dynamic_cast<const FavouriteButton*> (under) != nullptr)
        return "Click the heart icon to add or remove this sample from your favorites list.";

    if (dynamic_cast<const LoopIndicator*> (under) != nullptr)
        return "Shows whether this sample is a loop or one-shot.";

    if (dynamic_cast<const BpmCell*> (under) != nullptr)
        return "This shows the BPM of the sample.";

    if (tableModel == nullptr || tableModel->getNumRows() == 0)
        return "No samples match the search criteria you've chosen.";

    auto& header = table.getHeader();

    // The position is taken relative to the header so that its x matches the header's column
    // edges. Rows share those edges, so any row resolves the same way.
    switch (header.getColumnIdAtX (e.getEventRelativeTo (&header).getPosition().x))
    {
        case LibraryTableModel::bpmColumn:  return "This shows the BPM of the sample.";
        case LibraryTableModel::typeColumn: return "Shows whether this sample is a loop or one-shot.";
        case LibraryTableModel::nameColumn: return "Select a sample to see detail and load for playback.";
        // This covers the selection, heart and tags columns away from their buttons, and the gaps
        // between columns.
        default:                            return {}; // the other columns leave the help as it is
    }
}

int LibraryTableView::rowUnder (const juce::Component* under) const
{
    // The viewport's viewed component holds one child component per row.
    const auto* rows = table.getViewport()->getViewedComponent();

    // Walks up from the component under the mouse until it finds a direct child of the rows
    // holder: that child is a row. With rows 28 pixels high, a row at y 84 gives row 3. Reaching
    // the table first, as from the scroll bars, gives -1.
    for (auto* c = under; c != nullptr && c != &table; c = c->getParentComponent())
        if (c->getParentComponent() == rows)
            return c->getY() / rowHeight;

    return -1;
}

void LibraryTableView::setHoverRow (int row)
{
    // An unchanged row repaints nothing.
    if (tableModel == nullptr || row == tableModel->hoverRow)
        return;

    // Only the rows that gain or lose the hover colour are drawn again.
    const auto previous = tableModel->hoverRow;
    tableModel->hoverRow = row;

    if (previous >= 0)
        table.repaintRow (previous);

    if (row >= 0)
        table.repaintRow (row);
}

void LibraryTableView::mouseExit (const juce::MouseEvent& e)
{
    // While the left button is held, as when a press leaves the table, the current help stays.
    if (! e.mods.isLeftButtonDown())
        setQuickHelp ({});

    setHoverRow (-1);
}

//==============================================================================
bool LibraryTableView::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                             juce::StringArray& files, bool& canMoveFiles)
{
    // The host is always offered a copy, never a move of the sample's file.
    canMoveFiles = false;

    // Only a description holding an int is read as a row number. Anything else adds no file, yet
    // the drop still goes ahead.
    if (appActions == nullptr || ! details.description.isInt())
        return true;

    auto& sampleList = appActions->getSampleListModel();
    const auto row = (int) details.description;

    // Only a stored sample whose file is there: a placeholder or a missing file would hand the
    // host an empty or dead path.
    if (row >= 0 && row < sampleList.sampleListSize)
        if (const auto item = sampleList.getItemAtRow (row); item != nullptr && item->id != -1 && item->file.existsAsFile())
            files.add (item->file.getFullPathName());

    // True even when no file was added.
    return true;
}

} // namespace kavo
