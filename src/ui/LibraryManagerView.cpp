/*
 * Shows the library sources of the shared LibraryState as a list under a header strip with add and
 * refresh buttons, a refresh spinner and a warning line for missing libraries, and defines the
 * small buttons and status text it uses. LibraryManagerView reacts to the state's action messages
 * (SourceAdded, SourceRemoved, RefreshSourcesStart, SourcesRefreshed) and to its change messages.
 * It rebuilds the list, updates the refresh button and runs a timer that repaints the spinner.
 * Each row is a LibraryManagerItemView that holds its FileSource through a weak pointer, listens
 * to it for changes and turns its status bits and counts into a LibraryStatusLine.
 */
#include "ui/LibraryManagerView.h"

#include "app/AppActions.h"
#include "ui/HoverHelp.h"
#include "ui/Fonts.h"
#include "ui/Colours.h"

#include <cmath>

namespace kavo
{

//==================================================================================================
AddLibraryButton::AddLibraryButton()
    : juce::Button ("Add Library")
{
}

// Repaints on each move so paintButton re-reads the outline colour while the pointer is over the
// button.
void AddLibraryButton::mouseMove (const juce::MouseEvent& e)
{
    juce::Button::mouseMove (e);
    repaint();
}

void AddLibraryButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    // Inset by 1 px and clamped at 0 so the 1 px outline stays inside the bounds.
    const juce::Rectangle<float> box (1.0f, 1.0f, (float) juce::jmax (getWidth() - 2, 0), (float) juce::jmax (getHeight() - 2, 0));
    g.setColour (ColourScheme::Grey4);
    g.fillRoundedRectangle (box, 2.0f);

    // The live key state: Shift pressed or released while the mouse rests counts too.
    const auto colour = ! shouldDrawButtonAsHighlighted ? juce::Colours::white
                      : juce::ModifierKeys::getCurrentModifiers().isShiftDown() ? ColourScheme::Confirm
                                                                                : ColourScheme::HoverOnWhite;
    g.setColour (colour);
    g.drawRoundedRectangle (box, 2.0f, 1.0f);
    // Two bars crossing at (12, 12) draw the plus sign.
    g.fillRect (8, 11, 8, 2);
    g.fillRect (11, 8, 2, 8);
    g.setFont (fonts::Signika13());
    // Narrowed, never cut, where the platform's glyphs run wider than the box.
    g.drawFittedText (TRANS ("ADD LIBRARY"), 22, 3, 81, 20, juce::Justification::centredLeft, 1, 0.8f);
}

//==================================================================================================
RefreshButton::RefreshButton()
    : juce::Button ("Refresh")
{
    // An open arc of about 324 degrees around (8, 8), with two short strokes meeting at (15, 7).
    icon.addCentredArc (8.0f, 8.0f, 6.0f, 6.0f, 0.0f, 2.1991f, 7.8540f, true);
    icon.addLineSegment ({ 15.0f, 7.0f, 15.0f, 3.0f }, 0.5f);
    icon.addLineSegment ({ 15.0f, 7.0f, 10.0f, 7.0f }, 0.5f);
}

void RefreshButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    g.setColour (shouldDrawButtonAsHighlighted ? ColourScheme::HoverOnWhite : juce::Colours::white);
    g.strokePath (icon, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour (ColourScheme::GreyText);
    g.setFont (fonts::Signika13());
    // LibraryManagerView sets resumeMode while any library is tagging.
    g.drawSingleLineText (resumeMode ? TRANS ("Resume") : TRANS ("Refresh"), 22, 13);
}

//==================================================================================================
LibraryStatusLine LibraryStatusLine::forLibrary (int status, int fileCount, int taggedCount, int analysedCount)
{
    // Bits are tested in priority order: needing a refresh beats missing, which beats scanning or
    // tagging, which beats analysing. A status with none of them reads Up to date.
    if ((status & NeedsRefresh) != 0)
        return { TRANS ("Needs Refresh"), ColourScheme::Warning, {} };

    if ((status & KeepMissing) != 0)
        return { TRANS ("Missing"), ColourScheme::Warning, {} };

    if ((status & (Scanning | Tagging)) != 0)
    {
        // Whole percent, truncated, using 64-bit arithmetic so taggedCount * 100 cannot overflow.
        // For 37 of 120 files, 3700 / 120 = 30, shown as Tagging - 30% *Paused*. With no files the
        // percent is 0.
        const auto percent = fileCount != 0 ? (juce::int64) taggedCount * 100 / fileCount : 0;
        return { TRANS ("Tagging - ") + juce::String (percent) + TRANS ("% *Paused*"), ColourScheme::Active,
                 TRANS ("Click to resume tagging") };
    }

    if ((status & Analysing) != 0)
    {
        if (fileCount == 0)
            return { TRANS ("Analysing - ") + "0%", ColourScheme::Active, TRANS ("Analysed - ") + "0 samples" };

        // One decimal place, rounded half up.
        const auto percent = (float) analysedCount * 100.0f / (float) fileCount;
        // Example: 2 of 3 analysed is 66.67 %, so tenths = floor(666.7 + 0.5) = 667 and the text
        // is 66.7. For 1 of 8 it is 12.5 %, tenths 125, text 12.5.
        const auto tenths = (juce::int64) std::floor ((double) percent * 10.0 + 0.5);
        const auto text = juce::String (tenths / 10) + "." + juce::String (std::abs (tenths % 10));

        return { TRANS ("Analysing - ") + text + "%", ColourScheme::Active,
                 TRANS ("Analysed - ") + juce::String (analysedCount) + " / " + juce::String (fileCount) + " samples" };
    }

    return { TRANS ("Up to date"), ColourScheme::MidiIndicatorGreen, {} };
}

//==================================================================================================
LibraryManagerItemView::LibraryManagerItemView (std::weak_ptr<FileSource> library, AppActions* actions)
    : removeButton (std::make_unique<XButton>()),
      appActions (actions)
{
    addAndMakeVisible (*removeButton);
    // The row may outlive its library, so the weak pointer is locked at each click.
    removeButton->onClick = [this]
    {
        if (const auto library = source.lock(); library != nullptr && appActions != nullptr)
            appActions->removeSource (library->id);
    };
    HoverHelp::attach (*removeButton, appActions,
                       "Deleting a library will remove that location from sample searches. It does not delete any files from your computer.");
    removeButton->setTooltip (TRANS ("Remove this library location\n(does not delete samples)"));

    addAndMakeVisible (nameLabel);
    nameLabel.setFont (fonts::labelFont().withPointHeight (15.0f));
    nameLabel.setColour (juce::Label::textColourId, ColourScheme::GreyText);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    // A single click starts editing, and losing focus keeps the typed text, so onTextChange
    // reaches nameEdited.
    nameLabel.setEditable (true, false, false);
    nameLabel.setTooltip ("Click to rename this library");
    nameLabel.onTextChange = [this] { nameEdited(); };

    addAndMakeVisible (statusLabel);
    statusLabel.setFont (fonts::Signika13());
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    // Lets mouseUp see clicks on the status line, with eventComponent telling them apart. It also
    // sends the status line's enter and exit events to this row's hover help.
    statusLabel.addMouseListener (this, false);

    // Called last because it fills nameLabel and statusLabel, which are set up above.
    setSource (std::move (library));
}

LibraryManagerItemView::~LibraryManagerItemView()
{
    if (const auto library = source.lock())
        library->removeChangeListener (this);
}

void LibraryManagerItemView::setSource (std::weak_ptr<FileSource> newSource)
{
    // Unhooked from the old library first so only the current one calls back. When the new pointer
    // has expired, the labels keep their text and paint draws nothing.
    if (const auto old = source.lock())
        old->removeChangeListener (this);

    source = std::move (newSource);

    if (const auto library = source.lock())
    {
        nameLabel.setText (library->getName(), juce::dontSendNotification);
        setTooltip (library->folder.getFullPathName());
        library->addChangeListener (this);
        updateStatusLabel();
    }

    repaint();
}

void LibraryManagerItemView::nameEdited()
{
    const auto library = source.lock();

    if (library == nullptr || appActions == nullptr)
        return;

    // Trimmed, so a name made only of spaces counts as empty.
    const auto name = nameLabel.getText().trim();

    // A library needs a name to be told apart: an empty one is not taken.
    if (name.isEmpty())
    {
        nameLabel.setText (library->getName(), juce::dontSendNotification);
        return;
    }

    if (name != library->getName())
        appActions->renameSource (library->id, name);
}

void LibraryManagerItemView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only a differing name is written back, and without notification, so nameEdited is not
    // triggered again.
    if (const auto library = source.lock(); library != nullptr && nameLabel.getText() != library->getName())
        nameLabel.setText (library->getName(), juce::dontSendNotification);

    updateStatusLabel();
    repaint();
}

void LibraryManagerItemView::updateStatusLabel()
{
    const auto library = source.lock();

    if (library == nullptr)
        return;

    // Each counter is loaded on its own; forLibrary then turns the bits and counts into text,
    // colour and tooltip.
    const auto line = LibraryStatusLine::forLibrary (library->status.load(), library->fileCount.load(),
                                                     library->taggedCount.load(), library->analysedCount.load());
    statusLabel.setText (line.text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, line.colour);
    statusLabel.setTooltip (line.tooltip);
}

void LibraryManagerItemView::mouseEnter (const juce::MouseEvent&)
{
    HoverHelp::show (appActions, "This is a folder on your computer that KAVO Trovel will search for samples.");
}

void LibraryManagerItemView::mouseExit (const juce::MouseEvent&)
{
    HoverHelp::show (appActions, {});
}

void LibraryManagerItemView::mouseUp (const juce::MouseEvent& e)
{
    const auto library = source.lock();

    if (library == nullptr || appActions == nullptr)
        return;

    if (e.mods.isRightButtonDown())
    {
        // The menu waits for the user; the list may rebuild this row meanwhile.
        auto* actions = appActions;
        const auto id = library->id;

        // After the menu returns, only the copied pointer and id are used, never a member of this
        // row.
        if (actions->showRevealMenu() == AppActions::revealMenuItemId)
            actions->revealLibraryFolder (id);

        return;
    }

    // A left click on the status line starts a refresh while a library is tagging or needs one,
    // matching the Click to resume tagging tooltip. Clicks elsewhere on the row do nothing.
    if (e.eventComponent == &statusLabel && (library->status.load() & (Tagging | NeedsRefresh)) != 0)
        appActions->refreshLibraries();
}

void LibraryManagerItemView::paint (juce::Graphics& g)
{
    const auto library = source.lock();

    if (library == nullptr)
        return;

    g.setFont (fonts::Signika13());
    g.setColour (ColourScheme::DarkGreyText);
    // The path is fitted on one line, leaving 30 px free on the right.
    g.drawFittedText (library->folder.getFullPathName(), 6, 21, getWidth() - 30, 16, juce::Justification::centredLeft, 1);
    g.drawSingleLineText ("(" + juce::String (library->fileCount.load()) + TRANS (" audio files)"), 6, 52);
}

void LibraryManagerItemView::resized()
{
    const auto w = getWidth();
    nameLabel.setBounds (0, 0, juce::jmax (0, w - 30), 20);
    removeButton->setBounds (w - 16, 2, 11, 11);
    statusLabel.setBounds (0, 58, juce::jmax (0, w - 4), 16);
}

//==================================================================================================
LibraryManagerView::LibraryManagerView()
    : panelLookAndFeel (std::make_unique<KavoLookAndFeel>())
{
    addLibraryButton.setTooltip (TRANS ("Add a new library location"));
    refreshButton.setTooltip (TRANS ("Rescan library locations"));
}

LibraryManagerView::~LibraryManagerView()
{
    // The timer is stopped first so no spinner repaint runs during teardown.
    stopTimer();
    // Detaches the owned look-and-feel so the list box holds no pointer to it once it is
    // destroyed.
    listBox.setLookAndFeel (nullptr);
    libraryState->removeActionListener (this);
    libraryState->removeChangeListener (this);
}

void LibraryManagerView::componentCreate()
{
    libraryState->addActionListener (this);
    libraryState->addChangeListener (this);

    listBox.setModel (this);
    listBox.setColour (juce::ListBox::backgroundColourId, ColourScheme::Background);
    // Clicks go to the rows' own controls without selecting rows.
    listBox.setRowSelectedOnMouseDown (false);
    // The list box has its own look-and-feel instance, so changing these scrollbar insets affects
    // no other component.
    panelLookAndFeel->scrollbarInsetLeft = false;
    panelLookAndFeel->scrollbarInsetTop = true;
    panelLookAndFeel->scrollbarInsetRight = true;
    panelLookAndFeel->scrollbarInsetBottom = true;
    listBox.setLookAndFeel (panelLookAndFeel.get());
    addAndMakeVisible (listBox);

    addAndMakeVisible (addLibraryButton);
    addLibraryButton.onClick = [this]
    {
        if (appActions != nullptr)
            appActions->addLibrary (juce::ModifierKeys::getCurrentModifiers().isShiftDown());
    };
    HoverHelp::attach (addLibraryButton, appActions,
                       "Adds a new library location that the KAVO Trovel will scan for samples. It does not add a new folder to your computer. Hold shift to add sub-folders as individual libraries.");

    addChildComponent (refreshButton);
    // With no libraries there is nothing to rescan, so the button starts hidden.
    refreshButton.setVisible (! libraryState->getSources().empty());
    refreshButton.onClick = [this]
    {
        if (appActions != nullptr)
            appActions->refreshLibraries();
    };
    HoverHelp::attach (refreshButton, appActions,
                       "If one of your libraries is on an external hard drive you may need to use this refresh button if the hard drive is reconnected after being disconnected.");

    // The row height is set before updateContent builds the first rows.
    listBox.setRowHeight (rowHeight);
    listBox.updateContent();

    addChildComponent (missingLabel);
    missingLabel.setColour (juce::Label::textColourId, ColourScheme::Warning);
    missingLabel.setFont (fonts::Signika13());
    missingLabel.setJustificationType (juce::Justification::centredLeft);
    missingLabel.setText (TRANS ("One or more libraries cannot be found.\nPlease locate missing libraries and refresh."),
                          juce::dontSendNotification);
}

bool LibraryManagerView::anyLibraryWith (int statusBit) const
{
    // True when any library has at least one of the given bits set.
    for (const auto& library : libraryState->getSources())
        if ((library->status.load() & statusBit) != 0)
            return true;

    return false;
}

void LibraryManagerView::updateRefreshButton()
{
    // The spinner takes its place while a refresh runs.
    refreshButton.setVisible (! libraryState->getSources().empty() && ! libraryState->refreshing.load());
    // Switches the label to Resume while any library is tagging.
    refreshButton.resumeMode = anyLibraryWith (Tagging);
    refreshButton.repaint();
}

void LibraryManagerView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateRefreshButton();
    resized();
}

void LibraryManagerView::actionListenerCallback (const juce::String& message)
{
    // SourceAdded and SourceRemoved change the row count, so the list content is rebuilt; any
    // other message is ignored.
    if (message == "SourceAdded" || message == "SourceRemoved")
    {
        updateRefreshButton();
        listBox.updateContent();
        listBox.repaint();
        resized();
    }
    else if (message == "RefreshSourcesStart")
    {
        // Repeated start messages keep the running timer instead of restarting it.
        if (! isTimerRunning())
        {
            refreshButton.setVisible (false);
            startTimerHz (spinnerHz);
        }
    }
    else if (message == "SourcesRefreshed")
    {
        updateRefreshButton();
        stopTimer();
        // The relayout shows or hides the missing-library warning for the refreshed statuses.
        resized();
    }
}

juce::Rectangle<int> LibraryManagerView::spinnerArea() const
{
    // For a view 300 px wide this is x 268 to 292 and y 6 to 30, the 24 px square the spinner is
    // drawn in.
    return juce::Rectangle<int>::leftTopRightBottom (juce::jmax (getWidth() - 32, 0), 6, getWidth() - 8, juce::jmin (getHeight(), 30));
}

void LibraryManagerView::timerCallback()
{
    // Once refreshing ends the timer stops, but the area is still repainted once so paint erases
    // the last spinner frame.
    if (! libraryState->refreshing.load())
        stopTimer();

    if (const auto area = spinnerArea(); ! area.isEmpty())
        repaint (area);
}

void LibraryManagerView::paint (juce::Graphics& g)
{
    g.setColour (ColourScheme::Grey3);
    // The header strip behind the add and refresh buttons.
    g.fillRect (0, 0, 303, 37);

    if (libraryState->refreshing.load())
        getLookAndFeel().drawSpinningWaitAnimation (g, juce::Colours::white, getWidth() - 32, 6, 24, 24);
}

void LibraryManagerView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The missing state is recomputed at each layout, which is why change and refresh messages
    // call resized.
    const bool missing = anyLibraryWith (KeepMissing);

    missingLabel.setBounds (12, 50, juce::jmax (0, w - 9), 30);
    missingLabel.setVisible (missing);

    // Example: with a missing library the list starts at 30 + 65 = 95 px; otherwise it starts at
    // 55.
    const auto listTop = missing ? missingLabel.getHeight() + 65 : 55;
    listBox.setBounds (6, listTop, juce::jmax (0, w - 15), juce::jmax (0, h - listTop));

    addLibraryButton.setBounds (19, 5, 105, 24);
    refreshButton.setBounds (216, 9, 70, 15);
}

int LibraryManagerView::getNumRows()
{
    return (int) libraryState->getSources().size();
}

// Empty because each row is a LibraryManagerItemView that paints itself.
void LibraryManagerView::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
}

juce::Component* LibraryManagerView::refreshComponentForRow (int rowNumber, bool, juce::Component* existing)
{
    const auto libraries = libraryState->getSources();

    // Out of range: any old row component is deleted and no component is returned.
    if (rowNumber < 0 || rowNumber >= (int) libraries.size())
    {
        delete existing;
        return nullptr;
    }

    const std::weak_ptr<FileSource> library = libraries[(size_t) rowNumber];

    // An existing row is retargeted to this row's library instead of being rebuilt; any other
    // component is replaced.
    if (auto* row = dynamic_cast<LibraryManagerItemView*> (existing))
    {
        row->setSource (library);
        return row;
    }

    delete existing;
    return new LibraryManagerItemView (library, appActions);
}

} // namespace kavo
