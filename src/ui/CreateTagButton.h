#pragma once

#include "tagging/TagMatcher.h"
#include "ui/ActionComponent.h"

#include <vector>

namespace kavo
{

/** The tags panel's "ADD TAG" button. A click on it opens a text field; Return creates a user
    tag of the typed name in the tag tree, touching no sample. A name that a tag has already is
    refused, and "*duplicate tag" says so. Message thread only. */
class CreateTagButton : public ActionComponent,
                        public juce::SettableTooltipClient,
                        public juce::TextEditor::Listener,
                        public juce::KeyListener
{
public:
    CreateTagButton();
    ~CreateTagButton() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void componentCreate() override;
    void textEditorTextChanged (juce::TextEditor& textEditor) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;
    using juce::Component::keyStateChanged;

    /** The tags whose names match the trimmed text; nothing happens while it is empty. */
    void getMatchingTags();

    juce::Label duplicateLabel;
    int buttonWidth = 76;
    bool canCreate = false;
    bool editing = false;
    std::vector<MatchResult> matches;
    juce::TextEditor editor;

private:
    void closeField();
    bool isTakenName (const juce::String& trimmed) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreateTagButton)
};

} // namespace kavo
