#include "ui/LibraryTableModel.h"

#include "library/TagNode.h"
#include "ui/BpmCell.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/FavouriteButton.h"
#include "ui/LibraryTableView.h"
#include "ui/LoopIndicator.h"
#include "ui/TagButtonCollection.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"

namespace kavo
{

namespace
{

/** The cell component of the wanted type: the one the table hands back, or a new one (the one
    handed back is then of no use and goes). */
template <typename Cell>
Cell* reuseOrCreate (juce::Component* existing, AppActions* actions)
{
    if (auto* cell = dynamic_cast<Cell*> (existing))
        return cell;

    delete existing;
    auto* cell = new Cell();
    cell->actions = actions;
    return cell;
}

} // namespace

LibraryTableModel::LibraryTableModel (juce::TableListBox& tableToUse, AppActions* controller, LibraryTableView* owner)
    : table (tableToUse),
      actions (controller),
      sampleList (&controller->getSampleListModel()),
      layout (controller->getModel().layoutState.get()),
      settings (&controller->getModel().settings.get()),
      libraryState (&controller->getLibraryState()),
      view (owner),
      nameFont (fonts::textFontMedium().withHeight (16.0f))
{
    sampleList->addChangeListener (this);
    sampleList->pageLoaded.addChangeListener (this);

    // The callback stays installed after this model has gone; it then does nothing.
    sampleList->rowSelectedCallback = [weakThis = juce::WeakReference<LibraryTableModel> (this)] (int row, bool wasLoaded)
    {
        if (auto* self = weakThis.get())
            self->rowSelectedByController (row, wasLoaded);
    };

    sampleList->savedRowsCallback = [weakThis = juce::WeakReference<LibraryTableModel> (this)]
    {
        if (auto* self = weakThis.get())
            self->restoreScrollPending = true;
    };
}

LibraryTableModel::~LibraryTableModel()
{
    sampleList->pageLoaded.removeChangeListener (this);
    sampleList->removeChangeListener (this);
}

int LibraryTableModel::getNumRows()
{
    return sampleList->sampleListSize;
}

//==============================================================================
void LibraryTableModel::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    const auto hovered = row == hoverRow;
    const auto id = selected ? (hovered ? tableRowSelectedOverColourId : tableRowSelectedColourId)
                             : (hovered ? tableRowOverColourId : tableRowColourId);

    g.fillAll (juce::LookAndFeel::getDefaultLookAndFeel().findColour (id));
}

void LibraryTableModel::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    if (row >= getNumRows())
        return;

    try
    {
        auto colour = selected ? ColourScheme::Active : ColourScheme::GreyText;
        const auto item = sampleList->getItemAtRow (row);

        if (item == nullptr)
            return;

        // A file unreadable at its last load, or in a missing library the user kept.
        if (item->id != -1 && (item->length == -2 || libraryState->isItemSourceMarkedAsKeepMissing (item->sourceId)))
            colour = ColourScheme::Warning;

        if (columnId == selectionColumn && selected)
        {
            g.setColour (colour);
            g.fillEllipse (7.0f, 10.0f, 8.0f, 8.0f);
        }
        else if (columnId == nameColumn)
        {
            paintName (g, *item, colour, selected, width, height);
        }
    }
    catch (const std::exception&)
    {
        logger->logMessage ("LibraryTableModel::Exception looking up library item " + juce::String (getNumRows())
                            + " : " + juce::String (row));
    }
}

void LibraryTableModel::paintName (juce::Graphics& g, const AudioLibraryItem& item, juce::Colour colour, bool selected,
                                   int width, int height)
{
    if (! settings->useSystemFonts.get())
    {
        g.setFont (nameFont);
        g.setColour (colour);
        g.drawText (item.name, 2, 0, width - 4, height, juce::Justification::centredLeft, true);
        return;
    }

    juce::AttributedString text;
    text.append (item.name, juce::Font (16.0f), selected ? ColourScheme::Active : ColourScheme::GreyText);
    text.setJustification (juce::Justification::centredLeft);
    text.setWordWrap (juce::AttributedString::byWord);

    juce::TextLayout layout;
    layout.createLayout (text, (float) (width - 4));
    layout.draw (g, { 0.0f, 0.0f, (float) (width - 4), (float) height });
}

//==============================================================================
juce::Component* LibraryTableModel::refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing)
{
    if (columnId != favouriteColumn && columnId != typeColumn && columnId != bpmColumn && columnId != tagsColumn)
    {
        delete existing;
        return nullptr;
    }

    const auto item = sampleList->getItemAtRow (row);

    if (item == nullptr)
    {
        delete existing;
        return nullptr;
    }

    if (columnId == favouriteColumn)
    {
        auto* heart = reuseOrCreate<FavouriteButton> (existing, actions);
        heart->setEdgeIndent (5);
        heart->bind (item);
        heart->onClick = [controller = actions, id = item->id] { controller->toggleFavouriteForItem (id); };
        return heart;
    }

    if (columnId == typeColumn)
    {
        auto* type = reuseOrCreate<LoopIndicator> (existing, actions);
        type->bind (item);
        type->setActive (selected);
        type->onClick = [this, row] { selectRowFromCell (row); };
        return type;
    }

    if (columnId == bpmColumn)
    {
        auto* bpm = reuseOrCreate<BpmCell> (existing, actions);
        bpm->bind (item);
        bpm->repaint();
        bpm->setTooltip ("BPM");

        if (! bpm->editing)
            bpm->editor.setText (BpmCell::formattedBPM (item->tempo), juce::dontSendNotification);

        bpm->setActive (selected);
        bpm->onClick = [this, row] { selectRowFromCell (row); };
        return bpm;
    }

    auto* chips = dynamic_cast<TagButtonCollection*> (existing);

    if (chips == nullptr)
    {
        delete existing;
        chips = new TagButtonCollection();
        chips->setRemovable (false);
        chips->margins = juce::BorderSize<int> (2, 2, 2, 0);
        chips->chipTooltip = "This tag is associated with this sample";
        chips->onTagClicked = [this] (const std::shared_ptr<TagNode>& tag)
        {
            logger->logMessage ("LibraryTableModel:: Column Tag Select " + tag->name);
            actions->tagSelected (tag);
        };
    }

    // The Tags column widens to the widest chip row seen, at the next resize.
    widestTagRowWidth = juce::jmax (widestTagRowWidth, chips->getTotalChipWidth());

    chips->bind (item);
    chips->setTags (item->tags, true);
    return chips;
}

void LibraryTableModel::selectRowFromCell (int row)
{
    table.selectRow (row, false, true);
}

//==============================================================================
void LibraryTableModel::cellClicked (int row, int columnId, const juce::MouseEvent& e)
{
    if (columnId == nameColumn && e.mods.isRightButtonDown())
    {
        // The menu runs a message loop in which a search may rebuild the rows, or the window
        // close: the file is shown only when the row still holds the sample clicked on.
        const auto target = sampleList->getItemAtRow (row);
        auto* const controller = actions;
        const juce::WeakReference<LibraryTableModel> weakThis (this);
        const auto chosen = controller->showRevealMenu();

        if (weakThis == nullptr)
            return;

        if (chosen == AppActions::revealMenuItemId && row < getNumRows() && sampleList->getItemAtRow (row) == target)
            controller->showFileInFolderFromRow (row);
    }
    else if (row < getNumRows() && row != justSelectedRow)
    {
        // A click on the selected row again: an analysed sample is selected again (a first
        // click on a row reached selectedRowsChanged already).
        const auto item = sampleList->getItemAtRow (row);

        if (item != nullptr && item->length > 0)
            actions->selectItemAtRow (row);
    }

    justSelectedRow = -1;
}

void LibraryTableModel::selectedRowsChanged (int lastRowSelected)
{
    if (quietSelection)
        return;

    if (lastRowSelected >= 0 && lastRowSelected < getNumRows())
    {
        justSelectedRow = lastRowSelected;
        actions->selectItemAtRow (lastRowSelected);
    }
}

int LibraryTableModel::getColumnAutoSizeWidth (int columnId)
{
    if (columnId == nameColumn)
    {
        const auto& header = table.getHeader();
        auto width = view != nullptr ? view->getWidth() : table.getWidth();

        for (const auto id : { selectionColumn, favouriteColumn, typeColumn, bpmColumn, tagsColumn })
            width -= header.getColumnWidth (id);

        return width - 30;
    }

    if (columnId == tagsColumn)
        return juce::jmax (150, widestTagRowWidth);

    return 0;
}

juce::String LibraryTableModel::getCellTooltip (int row, int columnId)
{
    if (row < 0 || row >= getNumRows())
        return {};

    const auto item = sampleList->getItemAtRow (row);

    if (item == nullptr)
        return {};

    switch (columnId)
    {
        case nameColumn:
            return item->name;
        case typeColumn:
            return LoopIndicator::tooltipFor (*item);
        case bpmColumn:
            return item->tempo > 0.0 ? TRANS ("This shows the BPM of the sample.") : TRANS (LoopIndicator::waitingText);
        default:
            return {};
    }
}

void LibraryTableModel::listWasScrolled()
{
    updateViewport();
}

juce::var LibraryTableModel::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    return rows.isEmpty() ? juce::var() : juce::var (rows[0]);
}

//==============================================================================
LibraryTableModel::VisibleRows LibraryTableModel::visibleRows() const
{
    const auto* viewport = table.getViewport();
    const auto y = viewport->getViewPositionY();
    const auto rowHeight = table.getRowHeight();
    return { y / rowHeight, (y + viewport->getViewHeight() - 1) / rowHeight };
}

int LibraryTableModel::wholeRowsBelowTop() const
{
    return juce::jmax (0, table.getViewport()->getViewHeight() / table.getRowHeight() - 1);
}

Paging LibraryTableModel::loadedPage() const
{
    return sampleList->paging;
}

std::optional<Paging> LibraryTableModel::pageRequest (int totalRows, Paging loaded, int firstVisible, int lastVisible)
{
    const auto span = lastVisible - firstVisible;

    if (totalRows < 0)
        return std::nullopt;

    if (totalRows == 0)
        return Paging { firstVisible, pageRows };

    const auto centred = juce::jmax (0, firstVisible - (pageRows - span) / 2);

    // Within a screen of the loaded page's top edge, or above it.
    if (loaded.firstRow > 0 && firstVisible - loaded.firstRow < span)
        return Paging { centred, pageRows };

    const auto end = loaded.firstRow + loaded.numRows;

    // A screen of loaded rows below the view, or the page reaches the last row.
    if (end - lastVisible >= span || end >= totalRows)
        return std::nullopt;

    // The last full page; a short result starts at row 0.
    if (centred + pageRows > totalRows)
        return Paging { juce::jmax (0, totalRows - pageRows), pageRows };

    return Paging { centred, pageRows };
}

void LibraryTableModel::updateViewport()
{
    const auto visible = visibleRows();

    if (! restoreScrollPending)
        layout->firstVisibleRowInSampleList = visible.first;

    const auto total = getNumRows();
    const auto request = pageRequest (total, loadedPage(), visible.first, visible.last);

    if (! request.has_value())
    {
        // Asking for the loaded page drops one still on its way, which would take it away again.
        if (sampleList->loadingPage.has_value())
            actions->setSampleListViewport (loadedPage());

        return;
    }

    // The page on its way will serve these rows: wait for it.
    if (const auto coming = sampleList->loadingPage; coming.has_value() && ! pageRequest (total, *coming, visible.first, visible.last).has_value())
        return;

    actions->setSampleListViewport (*request);
}

void LibraryTableModel::showRowFirst (int row)
{
    // Scrolling a row just into view from below would leave the top row partly under the header
    // wherever the view's height is not a whole number of rows: the view is set to a row's top.
    // A view saved at the very bottom has the last row that can be first as its first row, most
    // often partly scrolled past: from there on the view goes to the bottom, the last row whole.
    auto* viewport = table.getViewport();
    const auto rowHeight = table.getRowHeight();
    const auto bottom = juce::jmax (0, getNumRows() * rowHeight - viewport->getViewHeight());
    const auto top = row >= bottom / rowHeight ? bottom : juce::jmax (0, row) * rowHeight;
    viewport->setViewPosition (viewport->getViewPositionX(), top);
}

void LibraryTableModel::showLoadedPage()
{
    // The rows on screen were drawn from placeholders: show the loaded items where they are,
    // without moving the view.
    table.updateContent();
    table.repaint();
}

//==============================================================================
void LibraryTableModel::selectRowQuietly (int row, bool dontScroll)
{
    const juce::ScopedValueSetter<bool> quiet (quietSelection, true);
    table.selectRow (row, dontScroll, true);
}

void LibraryTableModel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &sampleList->pageLoaded)
    {
        showLoadedPage();
        return;
    }

    table.updateContent();

    if (restoreScrollPending)
    {
        // Back to where the view was saved, from wherever it stands now.
        restoreScrollPending = false;
        table.deselectAllRows();
        showRowFirst (layout->firstVisibleRowInSampleList.get());
    }
    else
    {
        // Every new result starts at the top.
        showRowFirst (0);
    }

    if (sampleList->selectedRow != -1)
        selectRowQuietly (sampleList->selectedRow, true);
    else
        table.deselectAllRows();

    table.repaint();
}

void LibraryTableModel::rowSelectedByController (int row, bool wasLoaded)
{
    if (wasLoaded)
    {
        selectRowQuietly (row, false);
        return;
    }

    // A page around the row is being loaded: the coming list change shows the row as the last
    // visible one and selects it.
    layout->firstVisibleRowInSampleList = juce::jmax (0, row - wholeRowsBelowTop());
    restoreScrollPending = true;
}

} // namespace kavo
