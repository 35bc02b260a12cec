#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/DialogButtons.h"
#include "ui/Logo.h"

#include <memory>

namespace kavo
{

class Modals;

/** The About dialog's credits: the logo and the credits text on a tall panel that rises one pixel
    every 90 ms through a 125-pixel window, rests one tick at the top and starts again. */
class AboutScroller : public juce::Component,
                      public juce::Timer
{
public:
    AboutScroller();
    ~AboutScroller() override;

    /** One scroll step. */
    void timerCallback() override;

    static constexpr int intervalMs = 90;
    static constexpr int windowHeight = 125;
    static constexpr float scrollLength = 300.0f;

    juce::Label creditsLabel;
    float scrollPosition = 0.0f;
    juce::Component panel;
    Logo logo;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutScroller)
};

/** The About dialog's content: version, scrolling credits and OK. */
class AboutContent : public juce::Component
{
public:
    AboutContent (juce::AudioProcessor::WrapperType wrapperType, Modals* modals);
    ~AboutContent() override;

    /** The credits for the plug-in format the host loaded. */
    static juce::String creditsText (juce::AudioProcessor::WrapperType wrapperType);

    juce::Label versionLabel;
    AboutScroller scroller;
    OKButton okButton;
    Modals* modals = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutContent)
};

/** Builds and shows the About dialog in the window's overlay. A member of the controller, which
    sets modals before each show. */
class AboutWindow
{
public:
    AboutWindow();
    ~AboutWindow();

    /** Shows the dialog with a fresh content, its credits starting at the bottom. */
    void show (juce::AudioProcessor::WrapperType wrapperType);

    std::unique_ptr<AboutContent> content;
    Modals* modals = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE (AboutWindow)
};

} // namespace kavo
