#pragma once

#include "tagging/JobHost.h"
#include "ui/ActionComponent.h"
#include "ui/DialogButtons.h"

#include <functional>
#include <memory>
#include <vector>

namespace kavo
{

/** The window's one dialog overlay: a dimmed backdrop covering the window with a centred panel
    holding a title, a body text or a custom component, an optional progress bar, spinner and
    warning icon, and up to two buttons. Nothing is modal in the framework's sense: callers
    configure it with showModal() and learn the answer through resultCallback. It is the host in
    which the library jobs show their progress and ask their questions: it keeps the open job
    dialogs in the order shown and shows the latest, unless another dialog covers it; each shows
    again as it was once what covered it has closed. Message thread only. */
class Modals : public ActionComponent,
               public JobHost
{
public:
    /** Bits of showModal's flags, combined by addition. */
    enum Flags
    {
        okButtonFlag = 1,
        cancelButtonFlag = 2,
        progressBarFlag = 4,
        spinnerFlag = 8,
        warningIconFlag = 16,
        centredTitleFlag = 32
    };

    /** Answers stored by the buttons; showModal resets it. */
    enum Answer
    {
        noAnswer = 0,
        okAnswer = 1,
        cancelAnswer = 2
    };

    /** Size of every dialog but About. */
    static constexpr int dialogWidth = 540;
    static constexpr int dialogMinHeight = 195;

    explicit Modals (AppActions* appActions);
    ~Modals() override;

    /** Opens a dialog over the open job dialogs, replacing any other open one (whose callback is
        then never called) and detaching its custom component. Empty okText or cancelText mean the
        translated "OK" and "Cancel". With bodyIsText false the body label keeps its text. */
    void showModal (const juce::String& title, const juce::String& body, int flags, bool bodyIsText,
                    const juce::String& okText, const juce::String& cancelText, int width, int minHeight);

    /** Opens a dialog whose body is the component (not owned; the caller keeps it alive while
        the dialog is open). A previous dialog's different component is detached. */
    void showModalWithComponent (const juce::String& title, juce::Component* component, int flags, int width, int minHeight);

    /** Closes the dialog shown over the job dialogs without calling resultCallback: the latest
        job dialog shows again, or else the overlay hides. The job dialogs stay until their jobs
        hide them or are cancelled. */
    void closeModal();

    /** Height in pixels of the text word-wrapped in the body font at the panel's inner width. */
    int calculateBodyTextHeight (const juce::String& text) const;

    /** Lays the panel out centred in the overlay. */
    void centerModal();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // JobHost: every dialog of a job or a question has the width and minimum height above.
    int showJob (const juce::String& title, bool progressBar, bool cancellable, const juce::String& cancelText) override;
    void setJobProgress (int job, double value) override;
    void setJobStatus (int job, const juce::String& text) override;
    void setJobDetail (int job, const juce::String& text) override;
    void onJobCancelled (int job, std::function<void()> callback) override;
    bool isJobCancelled (int job) const override;
    void hideJob (int job) override;
    void ask (const juce::String& title, const juce::String& body, const juce::String& okText,
              const juce::String& cancelText, bool warning, std::function<void (bool ok)> answer) override;
    void tell (const juce::String& title, const juce::String& body, bool warning = false) override;

    /** The dialog panel. */
    class Background : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
    };

    /** The busy animation, repainted on each tick of its timer while it runs. */
    class Spinner : public juce::Component,
                    public juce::Timer
    {
    public:
        Spinner();
        void paint (juce::Graphics& g) override;
        void timerCallback() override;
    };

    /** Period of the spinner's animation. */
    static constexpr int spinnerIntervalMs = 66;

    Background background;
    /** Current panel height; kept when the window is lower than it, until the next dialog. */
    int height = dialogMinHeight;
    juce::Label titleLabel;
    juce::Label bodyLabel;
    OKButton okButton;
    CancelButton cancelButton;
    std::unique_ptr<juce::ProgressBar> progressBar;
    Spinner spinner;
    WarningIcon warningIcon;
    juce::Component* customComponent = nullptr;
    /** 0 to 1, shown by the progress bar: the shown job's. */
    double progress = 0.0;
    /** Receives true from OK and false from Cancel; cleared by showModal, so callers set it after. */
    std::function<void (bool)> resultCallback;
    int width = dialogWidth;
    int minHeight = dialogMinHeight;
    /** The last button's answer (Answer). */
    int answer = noAnswer;

private:
    /** An open job dialog, as its job last set it. */
    struct JobDialog
    {
        int id;
        juce::String title;
        int flags;
        juce::String cancelText;
        double progress = 0.0;
        juce::String detail;
        std::function<void()> onCancelled;
    };

    /** The position of the open job dialog of this id in jobs, or -1. */
    int indexOfJob (int id) const;
    JobDialog* findJob (int id);
    /** Shows the latest job dialog, or hides the overlay when none is open. */
    void showLatestJob();
    void cancelShownJob();
    void layOutJobDetail();

    /** The open job dialogs, the latest last. */
    std::vector<JobDialog> jobs;
    /** The id of the job dialog shown; 0 while another dialog, or none, shows. */
    int shownJob = 0;
    int lastJobId = 0;

    void openDialog (const juce::String& title, const juce::String& body, int flags, bool bodyIsText,
                     const juce::String& okText, const juce::String& cancelText, int width, int minHeight);
    void detachCustomComponent();
    void answerWith (bool ok);

    /** The panel height for a body of this height: room for the title and margins, and for the
        buttons when any is shown; never below minHeight. */
    int panelHeightFor (int bodyHeight, bool withButtons) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modals)
};

/** Closes the overlay that shows the component as its dialog body, if one does; for a dialog's
    content that is about to be deleted. */
void closeDialogShowing (juce::Component& content);

/** How code outside the window reaches the window's overlay: null while no window is open. */
using ModalsAccessor = std::function<Modals*()>;

} // namespace kavo
