/*
 * Drives the toolbar heart from the shared search filter state. componentCreate wires the click to
 * toggleShowFavourites, registers as a change listener and queues a change message, so the first
 * callback syncs the toggle, enabled state, count and tooltips. Each later change repeats that
 * sync, and paint draws the count beside the icon. componentCreate needs appActions set because it
 * reads the model through it; the destructor unregisters only when that registration happened.
 */
#include "ui/FavouritesToolbarButton.h"

#include "app/AppActions.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/HoverHelp.h"

namespace kavo
{

namespace
{
const char* const hoverText = "Show a list of samples that you've favorited. If this button is disabled then you haven't favorited any samples yet.";
} // namespace

FavouritesToolbarButton::FavouritesToolbarButton()
    : heartIcons (IconSet::create (Icon::heartOutline)),
      button ("Favourites", heartIcons.normal.get(), heartIcons.over.get(), heartIcons.normalOn.get(),
              heartIcons.overOn.get(), {})
{
}

FavouritesToolbarButton::~FavouritesToolbarButton()
{
    if (searchFilterState != nullptr)
        searchFilterState->removeChangeListener (this);
}

// Zero or negative gives an empty string, so paint draws nothing; 42 gives "42"; 1000 gives "1k+".
juce::String FavouritesToolbarButton::formatCount (int count)
{
    if (count <= 0)
        return {};

    return count > 999 ? TRANS ("1k+") : juce::String (count);
}

void FavouritesToolbarButton::resized()
{
    button.setBounds (0, 0, 28, 35);
}

void FavouritesToolbarButton::componentCreate()
{
    button.setEdgeIndent (3);
    addAndMakeVisible (button);
    button.onClick = [this] { if (appActions != nullptr) appActions->toggleShowFavourites(); };
    HoverHelp::attach (button, appActions, hoverText);

    searchFilterState = appActions->getModel().searchFilterState.get();
    searchFilterState->addChangeListener (this);
    // The message is queued, so changeListenerCallback syncs the button on a later message-loop
    // pass rather than inside this call.
    searchFilterState->sendChangeMessage();
    setTooltips();
}

void FavouritesToolbarButton::mouseEnter (const juce::MouseEvent&)
{
    HoverHelp::show (appActions, hoverText);
}

void FavouritesToolbarButton::changeListenerCallback (juce::ChangeBroadcaster*)
{
    setTooltips();

    const bool anyFavourites = searchFilterState->anyFavouritesInLibrary.get();
    button.setToggleState (searchFilterState->onlyShowFavouriteSounds.get(), juce::dontSendNotification);
    button.setEnabled (anyFavourites);
    // Besides disabling, the button stops taking clicks itself, so with no favourites a click
    // reaches neither the button nor its onClick.
    button.setInterceptsMouseClicks (anyFavourites, true);
    favouriteCount = searchFilterState->favouriteCount.get();
    repaint();
}

void FavouritesToolbarButton::setTooltips()
{
    if (searchFilterState == nullptr)
        return;

    if (searchFilterState->anyFavouritesInLibrary.get())
    {
        // The outer tooltip is cleared so only the button's state-dependent one shows.
        setTooltip ({});
        button.setTooltip (searchFilterState->onlyShowFavouriteSounds.get() ? TRANS ("Hide favorite samples")
                                                                            : TRANS ("Show favorite samples"));
    }
    else
    {
        setTooltip (TRANS ("No favorite samples chosen yet"));
    }
}

void FavouritesToolbarButton::paint (juce::Graphics& g)
{
    const auto text = formatCount (favouriteCount);

    if (text.isEmpty())
        return;

    g.setColour (ColourScheme::DarkGreyText);
    g.setFont (fonts::signikaBold().withHeight (10.5f));
    g.drawSingleLineText (text, 20, 30, juce::Justification::left);
}

} // namespace kavo
