/*
 * Shows the update dialog and fills in its release notes once they arrive. UpdateWindow::show
 * builds a fresh UpdateContent, puts it in the overlay and starts a ReleaseNotesFetch for the
 * validated version. The fetch runs the HTTP request on its own thread, splits the answer into
 * lines there and posts them to the message thread. A weak reference keeps the posted call from
 * reaching a fetch that has since been deleted. notesArrived lays the content out again and
 * re-shows an open dialog so that it takes the new height.
 */
#include "ui/UpdateWindow.h"

#include "app/HttpRequest.h"
#include "app/UpdateCheck.h"
#include "app/UpdateServer.h"
#include "state/KavoModel.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/Modals.h"

#include <cmath>

namespace kavo
{

namespace
{
// Shared by the per-version notes address and the all-notes address; only the query parameters
// differ.
const juce::String releaseNotesPath { "/trovel/releasenotes.php" };

juce::Font labelFont (float height)
{
    return fonts::labelFont().withPointHeight (height);
}
} // namespace

//==================================================================================================
ReleaseNotesFetch::ReleaseNotesFetch (const juce::URL& address, Callback onLines)
    : juce::Thread ("release notes"),
      url (address),
      callback (std::move (onLines))
{
    startThread();
}

ReleaseNotesFetch::~ReleaseNotesFetch()
{
    // The request notices the flag within a fraction of a second, whatever the server does.
    abortRequest = true;
    // Waits up to requestTimeoutMs + 2000 ms for run to return; stopping also makes
    // threadShouldExit true, so run posts nothing afterwards.
    stopThread (UpdateServer::requestTimeoutMs + 2000);
}

juce::StringArray ReleaseNotesFetch::splitLines (const juce::String& text)
{
    juce::StringArray lines;
    // Splits at '\n' only, so a "\r\n" answer keeps a '\r' at each line end; "a\n\nb" gives "a",
    // "", "b" before the empty one is dropped.
    lines.addTokens (text, "\n", {});
    // false drops only strings with no characters at all; a line of spaces stays and later gets
    // its own label.
    lines.removeEmptyStrings (false);
    return lines;
}

void ReleaseNotesFetch::run()
{
    HttpRequest request;
    request.url = url.toString (true);
    request.userAgent = "KAVO Trovel/" + UpdateCheck::getCurrentVersion();
    request.connectTimeoutMs = UpdateServer::requestTimeoutMs;
    request.totalTimeoutMs = 10000;
    request.maxBodyBytes = maxNotesBytes;

    const auto response = request.perform (abortRequest);
    // Any status other than 200 gives an empty text, which splits into no lines; notesArrived
    // ignores that and the dialog keeps its layout without notes.
    const auto answer = response.status == 200 ? juce::String::fromUTF8 (response.body.data(), (int) response.body.size())
                                               : juce::String();

    // Set once the destructor has begun stopping the thread; posting then would hand lines to a
    // callback that is going away.
    if (threadShouldExit())
        return;

    // The lines are split here, off the message thread, and captured by value; if this object is
    // deleted before the message runs, get() returns null and nothing is called.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ReleaseNotesFetch> (this),
                                      lines = splitLines (answer)]
    {
        if (auto* self = weakThis.get())
            self->callback (lines);
    });
}

//==================================================================================================
LinkButton::LinkButton (const juce::String& text, const juce::URL& url)
    : juce::HyperlinkButton (text, url)
{
}

void LinkButton::clicked()
{
    // A malformed address, or an openUrl left empty, opens nothing.
    if (getURL().isWellFormed() && openUrl)
        openUrl (getURL());
}

//==================================================================================================
UpdateContent::UpdateContent (const juce::String& newVersion, KavoModel* stateModel, Modals* overlay)
    : downloadLink (TRANS ("Download Update"), {}),
      allNotesLink (TRANS ("See all release notes in browser..."), UpdateWindow::allNotesUrl()),
      autoCheckToggle (TRANS ("Automatically check for updates")),
      model (stateModel),
      modals (overlay),
      version (UpdateServer::validVersion (newVersion))
{
    headerLabel.setFont (labelFont (15.0f));
    headerLabel.setColour (juce::Label::textColourId, ColourScheme::GreyText);
    // The version goes in by replacing the literal placeholder, so a translation that drops
    // "x.xx.xx" shows no number.
    headerLabel.setText (TRANS ("Version x.xx.xx is available for download.").replace ("x.xx.xx", version),
                         juce::dontSendNotification);
    headerLabel.setBounds (0, 0, 500, 30);
    addAndMakeVisible (headerLabel);

    allNotesLink.setFont (labelFont (15.0f).withStyle (juce::Font::underlined), false,
                          juce::Justification::centredLeft);
    allNotesLink.setColour (juce::HyperlinkButton::textColourId, ColourScheme::GreyText);
    addChildComponent (allNotesLink);

    downloadLink.setFont (labelFont (20.0f).withStyle (juce::Font::underlined), false, juce::Justification::centred);
    downloadLink.setColour (juce::HyperlinkButton::textColourId, juce::Colours::white);
    downloadLink.setURL (UpdateWindow::downloadUrl (version));
    addAndMakeVisible (downloadLink);

    // The framework opens the address first; then the bell goes and the dialog closes.
    downloadLink.onClick = [this]
    {
        if (model != nullptr)
            model->layoutState->updateAvailable = false;

        if (modals != nullptr)
            modals->closeModal();
    };

    if (model != nullptr)
        autoCheckToggle.setToggleState (model->settings->autoCheckForUpdates.get(), juce::dontSendNotification);

    autoCheckToggle.onClick = [this]
    {
        if (model == nullptr)
            return;

        auto& settings = *model->settings;
        // Flips the stored setting and writes the settings out at once, so the choice survives a
        // crash.
        settings.autoCheckForUpdates = ! settings.autoCheckForUpdates.get();
        settings.saveXML();
    };
    addAndMakeVisible (autoCheckToggle);

    cancelButton.onClick = [this]
    {
        if (modals != nullptr)
            modals->closeModal();
    };
    addAndMakeVisible (cancelButton);

    // Gives the content its first size, with no notes, before any answer arrives.
    showNotes ({});
}

UpdateContent::~UpdateContent()
{
    closeDialogShowing (*this);
}

void UpdateContent::showNotes (const juce::StringArray& lines)
{
    // Clears the labels of an earlier call, so a second call replaces the notes instead of
    // stacking them.
    for (auto& label : noteLabels)
        removeChildComponent (label.get());

    noteLabels.clear();

    int y = 20;

    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;

        auto label = std::make_unique<juce::Label>();
        label->setText (line, juce::dontSendNotification);
        label->setColour (juce::Label::textColourId, ColourScheme::GreyText);
        label->setFont (labelFont (15.0f));
        label->setMinimumHorizontalScale (1.0f);
        label->setBounds (20, y, 460, 30);
        addAndMakeVisible (*label);
        noteLabels.push_back (std::move (label));
        y += 20;

        // y starts at 20 and grows by 20 per label: after five labels it is 120, after six 140, so
        // at most six labels are made, and exactly six lines also show the all-notes link.
        if (y >= 121)
            break;
    }

    const bool limitReached = y >= 121;
    allNotesLink.setVisible (limitReached);

    if (limitReached)
    {
        allNotesLink.setBounds (20, y, 460, 30);
        y += 20;
    }

    const auto yEnd = y;
    // The download link is as wide as its text at 20 points, rounded up, plus 10, and is centred
    // on x = 260.
    const auto linkWidth = (int) std::ceil (labelFont (20.0f).withStyle (juce::Font::underlined)
                                                .getStringWidthFloat (downloadLink.getButtonText()))
                           + 10;
    downloadLink.setBounds (260 - linkWidth / 2, yEnd + 20, linkWidth, 40);
    autoCheckToggle.setBounds (2, yEnd + 81, 200, 16);
    cancelButton.setTopLeftPosition (514 - cancelButton.getWidth(), yEnd + 85);
    // With no notes yEnd is 20 and the height 136; with six notes and the all-notes link yEnd is
    // 160 and the height 276.
    setSize (540, yEnd + 116);
}

//==================================================================================================
UpdateWindow::UpdateWindow() = default;

UpdateWindow::~UpdateWindow()
{
    // The fetch goes first: its destructor stops the thread, and the weak reference drops any
    // posted lines before the content they would fill is destroyed.
    fetch.reset();
    content.reset();
}

juce::String UpdateWindow::downloadPlatform()
{
   #if JUCE_MAC
    return "osx";
   #elif JUCE_WINDOWS
    return "windows";
   #else
    // Any platform other than macOS and Windows downloads the Linux build.
    return "linux";
   #endif
}

juce::URL UpdateWindow::releaseNotesUrl (const juce::String& validVersion)
{
    return UpdateServer::getUrl (releaseNotesPath).withParameter ("version", validVersion).withParameter ("format", "txt");
}

juce::URL UpdateWindow::downloadUrl (const juce::String& validVersion)
{
    return UpdateServer::getUrl ("/trovel/download.php")
        .withParameter ("platform", downloadPlatform())
        .withParameter ("version", validVersion);
}

juce::URL UpdateWindow::allNotesUrl()
{
    return UpdateServer::getUrl (releaseNotesPath);
}

void UpdateWindow::show (const juce::String& version)
{
    // Stops the previous show's fetch, so its late answer cannot land in the new content.
    fetch.reset();
    content = std::make_unique<UpdateContent> (version, model.get(), modals);

    if (modals != nullptr)
        modals->showModalWithComponent (TRANS ("An update is available!"), content.get(), 0, 540, 195);

    // Without a version there are no notes to ask for.
    if (content->version.isNotEmpty())
        fetch = std::make_unique<ReleaseNotesFetch> (releaseNotesUrl (content->version),
                                                     [this] (const juce::StringArray& lines) { notesArrived (lines); });
}

void UpdateWindow::notesArrived (const juce::StringArray& lines)
{
    // A failed or empty answer leaves the dialog as first laid out.
    if (content == nullptr || lines.isEmpty())
        return;

    content->showNotes (lines);

    // Re-fit the open dialog to the taller content; a closed one (or a closed window) stays so.
    if (auto* overlay = dynamic_cast<Modals*> (content->getParentComponent()); overlay != nullptr && overlay->isVisible())
        overlay->showModalWithComponent (TRANS ("An update is available!"), content.get(), 0, 540, 195);
}

} // namespace kavo
