#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/DialogButtons.h"

#include <functional>
#include <memory>

namespace kavo
{

class AppActions;
class TagNode;

/** One tag as a small dark chip with its name in capitals and, when removable, a cross at its
    right end. A click on the cross of a removable chip calls onRemove, any other click onClick.
    The chip also hears the cross's mouse events, so hovering anywhere on it lights the cross. */
class TagButton : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    TagButton();
    ~TagButton() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The upper-cased name's width in the chip's font, rounded up, plus room for the cross
        (25) or the plain margins (12). Every layout of chips sizes them by this. */
    int getPreferredWidth() const;

    void setRemovable (bool shouldBeRemovable);

    /** The quick help while the mouse is over the cross. */
    void setRemoveHelpText (const juce::String& text);

    static constexpr int removableExtraWidth = 25;
    static constexpr int plainExtraWidth = 12;

    std::function<void (TagButton*)> onClick;
    std::function<void (TagButton*)> onRemove;
    bool removable = true;
    juce::Font font;
    juce::String removeTooltip;
    juce::String removeHelpText;
    juce::String helpText;
    XButton removeButton;
    std::shared_ptr<TagNode> tag;

    /** Only used to reach the quick help; null writes none. */
    AppActions* actions = nullptr;

private:
    bool isOnRemoveButton (const juce::MouseEvent& e) const { return e.eventComponent == &removeButton; }
    void setQuickHelp (const juce::String& text);
    juce::String displayedName() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagButton)
};

} // namespace kavo
