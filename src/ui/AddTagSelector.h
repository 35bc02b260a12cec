#pragma once

#include "tagging/TagMatcher.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/ListBoxBackground.h"
#include "ui/TopLevelKeyListener.h"

#include <functional>
#include <memory>
#include <vector>

namespace kavo
{

class AppActions;
class TagNode;

/** The sample panel's add-tag field. Closed it is a small "+" button; a click opens a text
    field with a list of matching tags above it. Picking a suggestion hands its tag to
    onTagSelected; a name that matches no suggestion becomes a new user tag for the selected
    sample. Every open or close, and every new set of suggestions, is announced as a change
    message, so that the owner lays the field out again (it grows upwards over the table).

    The owner sets appActions, onTagSelected and sampleTags (the selected sample's tags, left
    out of the suggestions). Message thread only. */
class AddTagSelector : public juce::Component,
                       public juce::SettableTooltipClient,
                       public juce::TextEditor::Listener,
                       public juce::ListBoxModel,
                       public juce::KeyListener,
                       public juce::ChangeBroadcaster
{
public:
    AddTagSelector();
    ~AddTagSelector() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor& textEditor) override;
    void textEditorFocusLost (juce::TextEditor& textEditor) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;
    int getNumRows() override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;

    /** Opens (editor and list shown, focus in the editor, fresh suggestions) or closes (both
        hidden, text cleared); either way the owner hears of it. */
    void setActive (bool on);

    /** Suggestions for the trimmed text; nothing happens while it is empty. */
    void getMatchingTags();

    /** The height the open field wants: the editor and a row per suggestion; 24 while closed. */
    int getDesiredHeight() const;

    static constexpr int editorHeight = 24;

    std::function<void (const std::shared_ptr<TagNode>&)> onTagSelected;
    int expandedWidth = 128;
    int collapsedWidth = 55;
    bool active = false;
    bool canCreate = false;
    bool listOverflows = false;
    std::vector<MatchResult> matches;
    juce::TextEditor editor;
    juce::ListBox listBox;
    ListBoxBackground listBackground;
    std::vector<std::shared_ptr<TagNode>> sampleTags;
    AppActions* appActions = nullptr;
    std::unique_ptr<ListBoxLookAndFeel> listLookAndFeel;

private:
    bool isSampleTagName (const juce::String& text) const;
    void pickRow (int row);

    TopLevelKeyListener topLevelKeys { *this, *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddTagSelector)
};

} // namespace kavo
