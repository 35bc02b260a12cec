/*
 * Runs the filter strip above the sample table. The Loop and One-Shot toggles write the loop
 * filter through the controller, and the strip follows the search filter state back through its
 * change messages. componentCreate must run after appActions is set, since only then is the search
 * filter state found and listened to. The library state enables or disables all three buttons,
 * depending on whether any library source exists.
 */
#include "ui/AttributeFilter.h"

#include "app/AppActions.h"
#include "ui/HoverHelp.h"
#include "ui/KavoLookAndFeel.h"

namespace kavo
{

AttributeFilter::AttributeFilter()
    : randomButton (TRANS ("RANDOM"))
{
}

AttributeFilter::~AttributeFilter()
{
    // Always registered in componentCreate; the search filter state is registered only when a
    // controller was present.
    libraryState->removeChangeListener (this);

    if (searchFilterState != nullptr)
        searchFilterState->removeChangeListener (this);

    oneShotButton.removeListener (this);
    loopButton.removeListener (this);
}

void AttributeFilter::componentCreate()
{
    addAndMakeVisible (oneShotButton);
    addAndMakeVisible (loopButton);
    addAndMakeVisible (randomButton);

    randomButton.onClick = [this]
    {
        if (appActions != nullptr)
            appActions->selectRandomSample();
    };
    randomButton.setTooltip (TRANS ("Choose a random sample"));
    HoverHelp::attach (randomButton, appActions, "Select a sample at random from the current list");

    oneShotButton.setButtonText (TRANS ("One-Shot"));
    loopButton.setButtonText (TRANS ("Loop"));
    HoverHelp::attach (oneShotButton, appActions, "Filters whether your sample list will include one-shots.");
    HoverHelp::attach (loopButton, appActions, "Filters whether your sample list will include loops.");
    oneShotButton.addListener (this);
    loopButton.addListener (this);

    if (appActions != nullptr)
    {
        searchFilterState = appActions->getModel().searchFilterState.get();
        searchFilterState->addChangeListener (this);
        // Broadcast so that this strip, like any other listener, picks up the current setting on a
        // later message loop.
        searchFilterState->sendChangeMessage();
    }

    libraryState->addChangeListener (this);

    // Libraries announce themselves only when they change: start from what exists now.
    changeListenerCallback (&libraryState.get());
}

void AttributeFilter::buttonClicked (juce::Button* button)
{
    // The clicked toggle has already flipped. With both on, clicking Loop leaves one-shots only.
    // With only Loop on, clicking it would clear both, so Loop is switched back on and nothing is
    // sent.
    const auto loops = loopButton.getToggleState();
    const auto oneShots = oneShotButton.getToggleState();

    // The list always shows something: the last toggle on cannot be turned off.
    if (! loops && ! oneShots)
    {
        button->setToggleState (true, juce::dontSendNotification);
        return;
    }

    if (appActions == nullptr)
        return;

    if (loops && oneShots)
        appActions->showLoopState (LoopOneShotFilter::All);
    else if (loops)
        appActions->showLoopState (LoopOneShotFilter::LoopsOnly);
    else
        appActions->showLoopState (LoopOneShotFilter::OneShotsOnly);
}

void AttributeFilter::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &libraryState.get())
    {
        // The buttons are enabled exactly while at least one library source exists.
        const auto enabled = ! libraryState->getSources().empty();

        for (auto* button : std::initializer_list<juce::Button*> { &oneShotButton, &loopButton, &randomButton })
            button->setEnabled (enabled);

        return;
    }

    if (searchFilterState != nullptr && source == searchFilterState)
        showLoopFilter (searchFilterState->showLoops.get());
}

void AttributeFilter::showLoopFilter (int showLoops)
{
    // Values outside the three filters leave the toggles as they are.
    switch (showLoops)
    {
        case (int) LoopOneShotFilter::All:
            loopButton.setToggleState (true, juce::dontSendNotification);
            oneShotButton.setToggleState (true, juce::dontSendNotification);
            break;
        case (int) LoopOneShotFilter::OneShotsOnly:
            loopButton.setToggleState (false, juce::dontSendNotification);
            oneShotButton.setToggleState (true, juce::dontSendNotification);
            break;
        case (int) LoopOneShotFilter::LoopsOnly:
            loopButton.setToggleState (true, juce::dontSendNotification);
            oneShotButton.setToggleState (false, juce::dontSendNotification);
            break;
        default:
            break;
    }

    const auto loops = loopButton.getToggleState();
    const auto oneShots = oneShotButton.getToggleState();

    if (loops && oneShots)
    {
        loopButton.setTooltip (TRANS ("Hide loops from list"));
        oneShotButton.setTooltip (TRANS ("Hide one-shots from list"));
    }
    else if (loops)
    {
        // The one toggle left on cannot be turned off, so its tooltip says to switch the other on
        // first.
        loopButton.setTooltip (TRANS ("Show one-shots before hiding loops"));
        oneShotButton.setTooltip (TRANS ("Show one-shots in list"));
    }
    else if (oneShots)
    {
        loopButton.setTooltip (TRANS ("Show loops in list"));
        oneShotButton.setTooltip (TRANS ("Show loops before hiding one-shots"));
    }
}

void AttributeFilter::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeelColour (*this, attributeFilterBackgroundColourId));
}

void AttributeFilter::resized()
{
    oneShotButton.setBounds (17, 11, 80, 18);
    loopButton.setBounds (100, 11, 80, 18);
    // RANDOM keeps a 20-pixel margin from the right edge: width - 86 + 66.
    randomButton.setBounds (getWidth() - 86, 9, 66, 21);
}

} // namespace kavo
