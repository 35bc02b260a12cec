#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/DialogButtons.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kavo
{

class KavoModel;
class Modals;

/** Fetches the release notes of a version on its own thread, with a time-out, and hands the
    lines of an HTTP 200 answer to the message thread. Deleting it cancels the request. */
class ReleaseNotesFetch : private juce::Thread
{
public:
    /** Called on the message thread with the answer's lines, empty when there was no good answer. */
    using Callback = std::function<void (const juce::StringArray& lines)>;

    ReleaseNotesFetch (const juce::URL& url, Callback callback);
    ~ReleaseNotesFetch() override;

    /** The lines of a release-notes answer: split at line feeds only, empty ones dropped. */
    static juce::StringArray splitLines (const juce::String& text);

    /** A longer answer is no release notes: it gives no lines. */
    static constexpr size_t maxNotesBytes = 256 * 1024;

private:
    void run() override;

    juce::URL url;
    Callback callback;
    std::atomic<bool> abortRequest { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ReleaseNotesFetch)
};

/** A hyperlink that opens its address through a function that tests can replace. */
class LinkButton : public juce::HyperlinkButton
{
public:
    LinkButton (const juce::String& text, const juce::URL& url);

    std::function<void (const juce::URL&)> openUrl = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

protected:
    void clicked() override;
};

/** The update dialog's content: the new version, up to six lines of release notes, the download
    link, the link to all notes, the automatic-check toggle and Cancel. It opens at once and takes
    its notes when they arrive. */
class UpdateContent : public juce::Component
{
public:
    UpdateContent (const juce::String& version, KavoModel* model, Modals* modals);
    ~UpdateContent() override;

    /** Lays the content out for these release-note lines (none while they are being fetched). */
    void showNotes (const juce::StringArray& lines);

    static constexpr int maximumNoteLabels = 6;

    juce::Label headerLabel;
    LinkButton downloadLink;
    LinkButton allNotesLink;
    juce::ToggleButton autoCheckToggle;
    CancelButton cancelButton;
    KavoModel* model = nullptr;
    Modals* modals = nullptr;
    std::vector<std::unique_ptr<juce::Label>> noteLabels;

    /** The version as validated for the addresses; empty when it was not a version. */
    const juce::String version;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateContent)
};

/** Builds and shows the update dialog in the window's overlay. A member of the controller, which
    sets model and modals before each show. */
class UpdateWindow
{
public:
    UpdateWindow();
    ~UpdateWindow();

    /** Shows the dialog for the version, with a fresh content; the release notes follow when the
        server answers. */
    void show (const juce::String& version);

    static juce::URL releaseNotesUrl (const juce::String& validVersion);
    static juce::URL downloadUrl (const juce::String& validVersion);
    static juce::URL allNotesUrl();

    /** The platform a download is for. */
    static juce::String downloadPlatform();

    std::shared_ptr<KavoModel> model;
    std::unique_ptr<UpdateContent> content;
    Modals* modals = nullptr;

private:
    void notesArrived (const juce::StringArray& lines);

    std::unique_ptr<ReleaseNotesFetch> fetch;

    JUCE_DECLARE_NON_COPYABLE (UpdateWindow)
};

} // namespace kavo
