/*
 * Switches the left panel between its content views under a header label, driven by the layout
 * state's leftPanelContent value. componentCreate gives each view appActions, registers with the
 * layout and library states and asks for a change message. changeListenerCallback then maps the
 * value through contentFor, shows only the matching view and keeps the header text and warning
 * icon in step. Messages from the library state only refresh the warning icon.
 */
#include "ui/LeftPanelContentSelector.h"

#include "app/AppActions.h"
#include "ui/KavoLookAndFeel.h"
#include "state/Identifiers.h"
#include "ui/Fonts.h"
#include "ui/Colours.h"

namespace kavo
{

// The layout state is only listened to after componentCreate has run, hence the null check.
LeftPanelContentSelector::~LeftPanelContentSelector()
{
    if (layoutState != nullptr)
        layoutState->removeChangeListener (this);

    libraryState->removeChangeListener (this);
}

std::array<juce::Component*, 5> LeftPanelContentSelector::contentViews()
{
    return { &tagViewSelector, &folderBrowser, &libraryManagerView, &settingsView, &debugView };
}

// An unknown value gives an empty header and no view, so every view ends up hidden; the debug view
// shows without a header word.
LeftPanelContentSelector::Content LeftPanelContentSelector::contentFor (const juce::String& value)
{
    if (value == ID::TagsView.toString())
        return { TRANS ("TAGS"), &tagViewSelector };

    if (value == ID::BrowserView.toString())
        return { TRANS ("BROWSER"), &folderBrowser };

    if (value == ID::LibrariesView.toString())
        return { TRANS ("LIBRARIES"), &libraryManagerView };

    if (value == ID::SettingsView.toString())
        return { TRANS ("SETTINGS"), &settingsView };

    if (value == ID::DebugView.toString())
        return { {}, &debugView };

    return {};
}

void LeftPanelContentSelector::componentCreate()
{
    const auto create = [this] (ActionComponent& view)
    {
        view.appActions = appActions;
        view.componentCreate();
    };

    create (libraryManagerView);
    addChildComponent (libraryManagerView);

    create (tagViewSelector);
    addAndMakeVisible (tagViewSelector);

    addChildComponent (folderBrowser);

    create (settingsView);
    addChildComponent (settingsView);
    addAndMakeVisible (headerLabel);
    create (debugView);
    addChildComponent (debugView);

    headerLabel.setColour (juce::Label::textColourId, lookAndFeelColour (*this, leftPanelHeaderTextColourId));
    headerLabel.setFont (fonts::textFontBold().withPointHeight (15.0f).withExtraKerningFactor (0.03f));
    headerLabel.setJustificationType (juce::Justification::topLeft);

    // The stored content is applied at the first change message.
    layoutState = appActions->getModel().layoutState.get();
    layoutState->addChangeListener (this);
    layoutState->sendChangeMessage();

    libraryState->addChangeListener (this);

    addChildComponent (warningIcon);
}

void LeftPanelContentSelector::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == layoutState)
    {
        const auto value = layoutState->leftPanelContent.get();
        const auto content = contentFor (value);
        headerLabel.setText (content.header, juce::dontSendNotification);

        // Views are only swapped when the value changes. currentContent starts empty, so the first
        // non-empty value hides the initially visible tag view and shows the chosen one; an empty
        // value leaves the tag view as it is.
        if (value != currentContent)
        {
            currentContent = value;
            // The normal header colour is restored first, since updateWarningIcon leaves the
            // colour alone for any view but the libraries.
            headerLabel.setColour (juce::Label::textColourId, lookAndFeelColour (*this, leftPanelHeaderTextColourId));

            for (auto* view : contentViews())
                view->setVisible (false);

            warningIcon.setVisible (false);

            if (content.view != nullptr)
                content.view->setVisible (true);

            resized();
            repaint();
        }
    }

    // Runs for both broadcasters, so a library change updates the icon without touching the views.
    updateWarningIcon();
}

void LeftPanelContentSelector::updateWarningIcon()
{
    if (currentContent != ID::LibrariesView.toString())
        return;

    const bool missing = ! libraryState->getSourceIdsMarkedAsKeepMissing().empty();
    warningIcon.setVisible (missing);
    headerLabel.setColour (juce::Label::textColourId,
                           missing ? ColourScheme::Warning : lookAndFeelColour (*this, leftPanelHeaderTextColourId));
}

void LeftPanelContentSelector::paint (juce::Graphics& g)
{
    // The divider under the header.
    g.setColour (ColourScheme::Grey3);
    g.fillRect (2, headerHeight - 4, 303, 4);
}

void LeftPanelContentSelector::resized()
{
    headerLabel.setBounds (5, 9, 120, 24);
    warningIcon.setBounds (95, 11, 15, 15);

    // Example: a height of 20 makes top 20 and every view 0 px tall instead of negative.
    const auto height = juce::jmax (getHeight(), 0);
    const auto top = juce::jmin (height, headerHeight);

    for (auto* view : contentViews())
        view->setBounds (2, top, juce::jmax (getWidth() - 4, 0), height - top);
}

} // namespace kavo
