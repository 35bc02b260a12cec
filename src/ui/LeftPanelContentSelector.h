#pragma once

#include "library/LibraryState.h"
#include "state/ValueTreeWrapper.h"
#include "ui/ActionComponent.h"
#include "ui/DebugView.h"
#include "ui/DialogButtons.h"
#include "ui/LibraryManagerView.h"
#include "ui/SettingsView.h"
#include "ui/TagViewSelector.h"

#include <array>

namespace kavo
{

/** The left panel's content under a header word: the tags, the (empty) folder browser, the
    libraries, the settings or the debug panel, as LAYOUT leftPanelContent says. While the
    libraries are shown and a library is missing, a warning icon sits beside the header, which
    turns to the warning colour. */
class LeftPanelContentSelector : public ActionComponent,
                                 public juce::ChangeListener
{
public:
    LeftPanelContentSelector() = default;
    ~LeftPanelContentSelector() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Shows the warning icon while the libraries are shown and some library is kept missing. */
    void updateWarningIcon();

    /** The header word of a leftPanelContent value and the view it shows; no view for a value
        that names none. */
    struct Content
    {
        juce::String header;
        juce::Component* view = nullptr;
    };

    Content contentFor (const juce::String& value);

    static constexpr int headerHeight = 38;

    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::Label headerLabel;
    WarningIcon warningIcon;
    TagViewSelector tagViewSelector;
    FolderBrowser folderBrowser;
    LibraryManagerView libraryManagerView;

    SettingsView settingsView;
    DebugView debugView;

    /** The leftPanelContent value last applied. */
    juce::String currentContent;
    LayoutState* layoutState = nullptr;

private:
    std::array<juce::Component*, 5> contentViews();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeftPanelContentSelector)
};

} // namespace kavo
