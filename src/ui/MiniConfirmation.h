#pragma once

#include "ui/ActionComponent.h"

#include <functional>

namespace kavo
{

/** The small Yes/No popup placed near the mouse. It covers the whole window, transparent, so that
    a click anywhere outside its box answers "no". Its user sets the message, places the container
    in window coordinates, shows the popup and sets the container's callback, which must hide the
    popup: neither button hides it. */
class MiniConfirmation : public ActionComponent
{
public:
    MiniConfirmation();
    ~MiniConfirmation() override;

    /** A click outside the box: hides the popup, then answers false. */
    void mouseUp (const juce::MouseEvent& event) override;

    /** The box itself. */
    class Container : public juce::Component
    {
    public:
        Container();
        ~Container() override;

        void resized() override;

        /** A rounded rectangle in DarkGreyText behind the message and the buttons. */
        class Background : public juce::Component
        {
        public:
            void paint (juce::Graphics& g) override;
        };

        Background background;
        juce::Label message;
        juce::DrawableButton yesButton { "yesButton", juce::DrawableButton::ImageRaw };
        juce::DrawableButton noButton { "noButton", juce::DrawableButton::ImageRaw };
        std::function<void (bool)> callback;

    private:
        /** Both images of one button: a filled rounded rectangle with white text. */
        struct ButtonImages
        {
            juce::DrawableComposite normal, over;
            juce::DrawablePath normalShape, overShape;
            juce::DrawableText normalText, overText;
        };

        void buildButton (juce::DrawableButton& button, ButtonImages& images, const juce::String& text,
                          juce::Colour normalFill, juce::Colour overFill);
        void answer (bool yes);

        ButtonImages yesImages, noImages;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Container)
    };

    Container container;

    static constexpr int buttonWidth = 27;
    static constexpr int buttonHeight = 17;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniConfirmation)
};

} // namespace kavo
