/*
 * Drives the sample panel from three change broadcasters: the selected sample state, the library
 * state and the add-tag field. A change of selection copies the tags into the field and the chips
 * and sets the name and its tooltip. It then shows or hides every sample child by whether the file
 * exists, refreshes the hint tooltip, lays out, repaints and restarts the timer. The timer mirrors
 * the published preview position into the Play/Stop button and the playhead. componentCreate must
 * run after appActions is set, and the tag field joins the parent in parentHierarchyChanged.
 */
#include "ui/SampleView.h"

#include "app/AppActions.h"
#include "library/TagNode.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/HoverHelp.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/MiniConfirmation.h"
#include "ui/PluginEditor.h"

#include <KavoBinaryData.h>

namespace kavo
{

namespace
{
const juce::String selectHint { "Select a sample from the list to hear it" };
const juce::String missingPrefix { "File missing : " };
const juce::String nameHelp { "The name of this sample, hover for full file path as a tooltip." };
const juce::String waveformHelp { "This is the sample waveform. Drag it to a track in your DAW to add this sample to your session." };

// Only an absolute path gives a real file. Any other path, the empty one included, gives a default
// File with no name for which existsAsFile is false, so the panel falls back to its hint.
juce::File fileOf (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

SampleView::SampleView()
{
    const auto icon = juce::Drawable::createFromImageData (KavoBinaryData::dragAudio_svg, KavoBinaryData::dragAudio_svgSize);
    // The same drawable is passed as the normal and the hover image, so the handle looks the same
    // under the mouse.
    dragButton.setImages (icon.get(), icon.get());
}

SampleView::~SampleView()
{
    stopTimer();

    if (selectedSample != nullptr)
        selectedSample->removeChangeListener (this);

    if (libraryState != nullptr)
        libraryState->removeChangeListener (this);

    tagSelector.removeChangeListener (this);

    dragButton.removeMouseListener (this);
    nameLabel.removeMouseListener (this);
    waveform.removeMouseListener (this);
}

void SampleView::componentCreate()
{
    // The panel listens to the handle, the name and the waveform themselves, not their children,
    // so the mouse handlers tell them apart by eventComponent.
    dragButton.addMouseListener (this, false);
    dragButton.setTooltip ("Drag sample to DAW");
    dragButton.setColour (juce::DrawableButton::backgroundColourId, findColour (playbackControlsBackgroundColourId));
    dragButton.onStateChange = [this]
    {
        HoverHelp::follow (appActions, dragButton, "Drag this icon to a track in your DAW to add the sample to your session.");
    };

    nameLabel.setFont (fonts::textFont().withPointHeight (20.0f));
    nameLabel.setColour (juce::Label::textColourId, findColour (sampleViewLabelColourId));
    nameLabel.setJustificationType (juce::Justification::topLeft);
    nameLabel.addMouseListener (this, false);

    waveform.addMouseListener (this, false);

    favouriteButton.setEdgeIndent (0);
    // The heart and the handle start hidden like every sample child; showSample makes them visible
    // once an existing file is selected.
    addChildComponent (favouriteButton);
    addChildComponent (dragButton);

    // Each of these four children gets appActions before its componentCreate is called; the flag
    // inside the overlay gets it from the overlay.
    for (auto* view : { static_cast<ActionComponent*> (&waveform), static_cast<ActionComponent*> (&propertiesOverlay),
                        static_cast<ActionComponent*> (&playbackControls), static_cast<ActionComponent*> (&previewButton) })
    {
        view->appActions = appActions;
        view->componentCreate();
    }

    addChildComponent (waveform);
    addChildComponent (tagButtons);
    addChildComponent (nameLabel);
    addChildComponent (propertiesOverlay);
    addChildComponent (playbackControls);
    addChildComponent (previewButton);

    // Raised above the siblings added after it, so the flag is drawn and hit above everything else
    // in the panel.
    propertiesOverlay.toFront (false);
    setUpHeartAndChips();

    tagSelector.appActions = appActions;
    tagSelector.onTagSelected = [this] (const std::shared_ptr<TagNode>& tag)
    {
        if (appActions != nullptr)
            appActions->addTagToSelectedItem (tag);
    };
    tagSelector.addChangeListener (this);

    selectedSample = appActions->getModel().selectedSampleState.get();
    selectedSample->addChangeListener (this);
    // This first message fills the name, chips and visibility from the current selection instead
    // of waiting for the next selection change.
    selectedSample->sendChangeMessage();

    libraryState = &appActions->getLibraryState();
    // The library state matters only for the missing-file hint and the missing-library line, both
    // of which depend on its sources.
    libraryState->addChangeListener (this);
}

//==============================================================================
juce::Array<juce::Component*> SampleView::sampleChildren()
{
    return { &favouriteButton, &dragButton, &waveform, &propertiesOverlay, &tagButtons, &nameLabel, &playbackControls, &previewButton };
}

void SampleView::showSample (bool shouldShow)
{
    for (auto* child : sampleChildren())
        child->setVisible (shouldShow);

    // sampleShown mirrors the children's visibility; paint, missingFileHint and the timer all
    // branch on it.
    sampleShown = shouldShow;
}

void SampleView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == libraryState)
    {
        setTooltip (missingFileHint()); // with no library left there is no hint
        repaint(); // the missing-library line may change
        return;
    }

    if (source == &tagSelector)
    {
        // The field's height and width come from its desired height and its active flag, so any
        // change of the field lays it out again through resized.
        resized();
        tagSelector.repaint();
        return;
    }

    // Any other broadcaster is ignored; from here on the change came from the selected sample.
    if (source != selectedSample)
        return;

    // The field receives the sample's tags so that it knows which ones the sample already has; the
    // chips and heart follow from the same state.
    tagSelector.sampleTags = selectedSample->getTags();
    showHeartAndChips();

    const auto file = fileOf (selectedSample->samplePath.get());
    nameLabel.setText (file.getFileName(), juce::dontSendNotification);
    nameLabel.setTooltip (file.getFullPathName());

    if (file.existsAsFile())
    {
        // Children are shown only on the change from hidden, so selecting one existing file after
        // another leaves their visibility alone.
        if (! sampleShown)
            showSample (true);
    }
    else
    {
        showSample (false);
        // Replaces the tooltip just set, so a missing file's path is marked as not found.
        nameLabel.setTooltip ("File Not Found : " + file.getFullPathName());
    }

    // Checked at every change: a selection restored from the host state alone gets no tag field.
    tagSelector.setVisible (sampleShown && ! selectedSample->isStateOnly.get());
    // Set after showSample because missingFileHint is empty while the sample is shown.
    setTooltip (missingFileHint());

    resized();
    repaint();
    // Each selection change restarts the timer; it is stopped only in the destructor, so it keeps
    // ticking while nothing is shown.
    startTimer (timerMs);
}

//==============================================================================
void SampleView::setUpHeartAndChips()
{
    favouriteButton.actions = appActions;
    favouriteButton.onClick = [this]
    {
        if (appActions != nullptr)
            appActions->addSelectedSampleToFavourites();
    };

    tagButtons.removeTooltip = "Remove tag from this sample, does not delete tag from database";
    tagButtons.removeHelpText = "Removing this tag will only remove it from this sample. It will not be deleted from the internal tag database.";
    tagButtons.helpText = "This tag is associated with this sample.";
    tagButtons.chipTooltip = "This tag is associated with this sample";
    tagButtons.actions = appActions;

    // A click on the chip itself asks too: it is the larger target.
    tagButtons.onTagClicked = [this] (const std::shared_ptr<TagNode>& tag) { confirmRemoveTag (tag); };
    tagButtons.onTagRemoved = [this] (const std::shared_ptr<TagNode>& tag) { confirmRemoveTag (tag); };
}

void SampleView::showHeartAndChips()
{
    tagButtons.setTags (selectedSample->getTags(), true);

    const auto favourite = selectedSample->favourite.get();
    favouriteButton.setToggleState (favourite, juce::dontSendNotification);
    // The tooltip names the action that a click would take.
    favouriteButton.setTooltip (favourite ? "Remove sample from favorites" : "Mark sample as favorite");
}

void SampleView::confirmRemoveTag (const std::shared_ptr<TagNode>& tag)
{
    auto* window = findParentComponentOfClass<KavoWaveEditor>();

    // A tag and an editor window that owns a popup are both needed; without either, the click does
    // nothing.
    if (tag == nullptr || window == nullptr || window->miniConfirmation == nullptr)
        return;

    // Above and to the left of the pointer, which ends up 130 px from the box's left edge and
    // 40 px below it.
    auto& popup = *window->miniConfirmation;
    // The main mouse source's screen position, converted into the popup's coordinates, anchors the
    // question box.
    const auto mouse = popup.getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt();
    popup.container.message.setText ("Remove tag from sample?", juce::dontSendNotification);
    // Example: a pointer at (300, 200) puts the 150 x 50 box at (170, 110) to (320, 160).
    popup.container.setBounds (mouse.x - 130, mouse.y - 90, 150, 50);
    popup.setVisible (true);

    // The tag leaves the sample whose chip was clicked, even when another is selected by the answer.
    popup.container.callback = [safePopup = juce::Component::SafePointer<MiniConfirmation> (&popup), controller = appActions,
                                sample = appActions != nullptr ? appActions->getModel().selectedItemShown() : nullptr, tag] (bool yes)
    {
        if (safePopup != nullptr)
            safePopup->setVisible (false);

        // Focus is dropped whichever answer comes, so no control keeps focus after the popup
        // closes.
        juce::Component::unfocusAllComponents();

        if (! yes || controller == nullptr)
            return;

        // With no shown item captured, the removal goes through the current selection instead.
        if (sample == nullptr)
            controller->removeTagFromSelectedItem (tag);
        else
            controller->removeTagFromLibraryItem (sample, tag);
    };
}

//==============================================================================
void SampleView::timerCallback()
{
    const auto* published = appActions != nullptr ? appActions->getPreviewPosition() : nullptr;

    // Without a published position, or while no sample is shown, a tick does nothing and Play/Stop
    // keep their last state.
    if (published == nullptr || ! sampleShown)
        return;

    const auto& preview = *published;
    // Play/Stop follow whether any preview sounds; the playhead below also needs the playing note
    // to belong to this sample.
    previewButton.showPreviewSounding (preview.isPreviewSounding());

    // A note started for another sample than the one shown has no place on this waveform.
    if (! preview.isNotePlaying() || preview.getSampleId() != selectedSample->sampleId.get())
    {
        waveform.hidePlaybackPosition();
        return;
    }

    // The fraction places the playhead along the waveform.
    waveform.showPlaybackPosition (preview.getFraction());
}

//==============================================================================
void SampleView::resized()
{
    const auto w = getWidth();

    // Positions are fixed; only the widths of the name, chips, waveform and overlay and the x of
    // the playback controls follow the panel's width.
    favouriteButton.setBounds (10, 14, 25, 21);
    nameLabel.setBounds (40, 11, w - 55, 24);
    tagButtons.setBounds (45, 45, w - 45, 24);
    playbackControls.setBounds (w - 314, 167, 285, 32);
    dragButton.setBounds (10, 92, 25, 25);
    waveform.setBounds (45, 79, w - 55, 50);
    previewButton.setBounds (12, 136, 65, 25);
    // The overlay starts 8 px left of the waveform, and its range is its width less 18, which
    // equals the waveform's width. With w = 455 the waveform is 400 wide and the range is 418 - 18
    // = 400. A start point of 0.5 then puts the flag at panel x 237 and its right edge at 245,
    // which is waveform x 200.
    propertiesOverlay.setBounds (37, 79, w - 37, 50);

    // The tag field lives in the parent, so it is placed from here whenever the panel is laid out.
    layOutTagField();
}

void SampleView::layOutTagField()
{
    auto* parent = getParentComponent();

    // Children 0 and 1 of the parent are taken as the filter bar and the table; with fewer than
    // two children there is nothing to measure against.
    if (parent == nullptr || parent->getNumChildComponents() < 2)
        return;

    // The field may grow upwards over the filter bar and the sample table, never further.
    const auto above = parent->getChildComponent (0)->getHeight() + parent->getChildComponent (1)->getHeight();
    const auto desired = tagSelector.getDesiredHeight();
    // The first 45 px of the field are always allowed and the rest may not exceed what lies above.
    // With above = 38 + 300 = 338 and desired = 400, 355 is too much, so the height becomes 383.
    const auto height = desired - 45 <= above ? desired : above + 45;
    const auto width = tagSelector.active ? tagSelector.expandedWidth : tagSelector.collapsedWidth;
    // The field follows the chips; their wrapping is not taken into account.
    tagSelector.setBounds (45 + tagButtons.getTotalChipWidth(), parent->getHeight() - 139 - height, width, height);
}

void SampleView::parentHierarchyChanged()
{
    auto* parent = getParentComponent();

    if (parent != nullptr && parent->getNumChildComponents() >= 2)
    {
        // The field is added only once; later hierarchy changes just raise it above siblings added
        // since.
        if (! tagSelectorAdded)
        {
            tagSelectorAdded = true;
            parent->addChildComponent (tagSelector);
        }
        else
        {
            tagSelector.toFront (false);
        }
    }

    // Laid out on every hierarchy change because layOutTagField depends on the parent.
    resized();
}

//==============================================================================
void SampleView::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    // A 154 px band with a 4 px accent strip at its top and a 4 px background strip just below it.
    g.setColour (findColour (sampleViewBackgroundColourId));
    g.fillRect (0, 0, w, 154);
    g.setColour (ColourScheme::Active);
    g.fillRect (0, 0, w, 4);
    g.setColour (ColourScheme::Background);
    g.fillRect (0, 154, w, 4);

    g.setFont (fonts::labelFont().withPointHeight (13.0f));

    if (sampleShown)
    {
        // The waveform's backing strip, on the same rows 79 to 129 as the waveform.
        g.setColour (findColour (playbackControlsBackgroundColourId));
        g.fillRect (0, 79, w, 50);
        g.setColour (ColourScheme::DarkGreyText);
        g.drawText ("Tags:", juce::Rectangle<int> (10, 52, 34, 12), juce::Justification::centredLeft);
        return;
    }

    // With no library at all the sample table shows its own empty state.
    if (selectedSample == nullptr || libraryState == nullptr || libraryState->getSources().empty())
        return;

    g.setColour (ColourScheme::GreyText);

    // This line is drawn in addition to the hint below, centred lower in the band.
    if (libraryState->isItemSourceMarkedAsKeepMissing (selectedSample->sampleSource.get()))
        g.drawText ("Sample is part of a missing library!  See Library panel for more detail.",
                    juce::Rectangle<int> (0, 40, w, 114), juce::Justification::centred, false);

    auto hint = selectHint;

    if (missingFileHint().isNotEmpty())
    {
        const auto font = g.getCurrentFont();
        // The path gets the width less both margins and the prefix; with w = 400 and a 100 px
        // prefix, 280 px remain.
        const auto room = (float) (w - 2 * hintMargin) - font.getStringWidthFloat (missingPrefix);
        hint = missingPrefix + shortenedPath (fileOf (selectedSample->samplePath.get()).getFullPathName(), font, room);
    }

    g.drawText (hint, juce::Rectangle<int> (0, 0, w, 154), juce::Justification::centred, false);
}

juce::String SampleView::missingFileHint() const
{
    // Empty while the children are shown or no library exists, which also clears the panel's
    // tooltip in those cases.
    if (sampleShown || selectedSample == nullptr || libraryState == nullptr || libraryState->getSources().empty())
        return {};

    const auto path = selectedSample->samplePath.get();
    const auto file = fileOf (path);
    // An empty path gives no hint either; otherwise the text names the full path that was not
    // found.
    return path.isEmpty() || file.existsAsFile() ? juce::String() : missingPrefix + file.getFullPathName();
}

juce::String SampleView::shortenedPath (const juce::String& path, const juce::Font& font, float width)
{
    const auto fits = [&font, width] (const juce::String& text) { return font.getStringWidthFloat (text) <= width; };

    if (fits (path))
        return path;

    // A single-character ellipsis, so it costs one glyph's width.
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

    if (! fits (ellipsis))
        return {};

    // The longest run that fits, found by halving: `fitsWith (lo)` holds, `fitsWith (hi)` does not.
    const auto longest = [] (int lo, int hi, auto fitsWith)
    {
        while (hi - lo > 1)
        {
            const auto mid = (lo + hi) / 2;

            if (fitsWith (mid))
                lo = mid;
            else
                hi = mid;
        }

        // Example: with lo = 0, hi = 10 and runs of up to 6 fitting, mid 5 fits so lo = 5; mid 7
        // does not so hi = 7; mid 6 fits so lo = 6; the loop ends and returns 6.
        return lo;
    };

    // The name keeps its separator, so that what is left of the folders reads as such.
    const auto nameStart = juce::jmax (0, path.lastIndexOfChar (juce::File::getSeparatorChar()));
    const auto name = path.substring (nameStart);

    if (fits (ellipsis + name))
    {
        // Start lengths from 0 to nameStart are searched: 0 fits, as just checked, and the full
        // start is taken not to fit because the whole path did not fit without the ellipsis.
        const auto kept = longest (0, nameStart, [&] (int n) { return fits (path.substring (0, n) + ellipsis + name); });
        // trimEnd drops spaces left at the cut, so none stand before the ellipsis.
        return path.substring (0, kept).trimEnd() + ellipsis + name;
    }

    // The end of a name tells samples of a series apart, and holds the extension.
    const auto length = name.length();
    // Here the bare ellipsis fits, as checked above, and the ellipsis with the whole name does
    // not, so the search keeps the longest tail of the name that fits.
    const auto kept = longest (0, length, [&] (int n) { return fits (ellipsis + name.substring (length - n)); });
    return ellipsis + name.substring (length - kept);
}

//==============================================================================
void SampleView::mouseEnter (const juce::MouseEvent& e)
{
    // Made when first needed: making the framework's dragging hand decodes its image, which
    // reads outside its buffer (the sanitizer build stops there).
    if (e.eventComponent == &dragButton && dragButton.getMouseCursor() == juce::MouseCursor())
        dragButton.setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    // The name and the waveform write their help on entry; the handle's help comes from its
    // onStateChange instead.
    if (e.eventComponent == &nameLabel)
        HoverHelp::show (appActions, nameHelp);
    else if (e.eventComponent == &waveform)
        HoverHelp::show (appActions, waveformHelp);
}

void SampleView::mouseExit (const juce::MouseEvent& e)
{
    // While the left button is down, as during a drag out of the handle, the help text stays.
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});
}

void SampleView::mouseDrag (const juce::MouseEvent& e)
{
    // Only a left-button drag on the handle starts the file drag through AppActions.
    if (appActions != nullptr && e.mods.isLeftButtonDown() && e.eventComponent == &dragButton)
        appActions->dragFilesFromApp();
}

void SampleView::mouseUp (const juce::MouseEvent& e)
{
    if (appActions == nullptr || e.eventComponent != &nameLabel)
        return;

    // Only clicks on the name count: a popup-menu click offers the reveal through a menu, and a
    // command-click reveals at once.
    if (e.mods.isPopupMenu())
    {
        // Copied: the menu runs a message loop, in which the window may close.
        auto* const actions = appActions;

        if (actions->showRevealMenu() == AppActions::revealMenuItemId)
            actions->showCurrentFileInFolder();
    }
    else if (e.mods.isCommandDown())
    {
        appActions->showCurrentFileInFolder();
    }
}

} // namespace kavo
