#pragma once

#include "library/FileSource.h"
#include "library/LibraryState.h"
#include "ui/ActionComponent.h"
#include "ui/DialogButtons.h"
#include "ui/KavoLookAndFeel.h"

#include <memory>

namespace kavo
{

/** The "ADD LIBRARY" button: a rounded box with a plus and the text, drawn green while Shift is
    held over it (a click then adds each sub-folder as its own library). */
class AddLibraryButton : public juce::Button
{
public:
    AddLibraryButton();

    /** Repaints, so the Shift colour follows the keyboard while the mouse moves. */
    void mouseMove (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddLibraryButton)
};

/** The rescan button: a circular arrow and "Refresh", or "Resume" while some library's tagging
    was interrupted. */
class RefreshButton : public juce::Button
{
public:
    RefreshButton();

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool resumeMode = false;
    juce::Path icon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RefreshButton)
};

/** The "BrowserView" page of the left panel; it shows nothing. */
class FolderBrowser : public juce::Component
{
public:
    FolderBrowser() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderBrowser)
};

/** What a library row's status line says. */
struct LibraryStatusLine
{
    juce::String text;
    juce::Colour colour;
    juce::String tooltip;

    /** The line for a library's status bits and counters: the first of Needs Refresh, Missing,
        tagging (Scanning or Tagging), Analysing and up to date that applies. */
    static LibraryStatusLine forLibrary (int status, int fileCount, int taggedCount, int analysedCount);
};

/** One library in the list: its name (click to rename), folder, file count and status, and a
    cross that removes it. It follows its library's change messages; a row whose library has gone
    draws nothing and ignores clicks and renames. */
class LibraryManagerItemView : public juce::Component,
                               public juce::SettableTooltipClient,
                               public juce::ChangeListener
{
public:
    LibraryManagerItemView (std::weak_ptr<FileSource> source, AppActions* appActions);
    ~LibraryManagerItemView() override;

    /** Shows another library in this row. */
    void setSource (std::weak_ptr<FileSource> newSource);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void updateStatusLabel();

    std::unique_ptr<XButton> removeButton;
    std::weak_ptr<FileSource> source;
    AppActions* appActions = nullptr;
    juce::Label statusLabel;
    juce::Label nameLabel;

private:
    void nameEdited();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManagerItemView)
};

/** The "LIBRARIES" page of the left panel: the add and refresh buttons, a spinner while the
    libraries are rescanned, a warning while a library is missing, and one row per library. The
    warning and the button follow the libraries' change messages, so a status another host stored
    shows as well. */
class LibraryManagerView : public ActionComponent,
                           public juce::SettableTooltipClient,
                           public juce::ListBoxModel,
                           public juce::Timer,
                           public juce::ActionListener,
                           public juce::ChangeListener
{
public:
    LibraryManagerView();
    ~LibraryManagerView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void timerCallback() override;
    void actionListenerCallback (const juce::String& message) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existing) override;

    static constexpr int rowHeight = 92;
    static constexpr int spinnerHz = 25;

    juce::ListBox listBox;
    AddLibraryButton addLibraryButton;
    RefreshButton refreshButton;
    juce::Label missingLabel;
    std::unique_ptr<KavoLookAndFeel> panelLookAndFeel;
    juce::SharedResourcePointer<LibraryState> libraryState;

private:
    /** Shows the refresh button while a library exists and no refresh runs, reading "Resume"
        while one was left tagging. */
    void updateRefreshButton();
    bool anyLibraryWith (int statusBit) const;
    juce::Rectangle<int> spinnerArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManagerView)
};

} // namespace kavo
