/*
 * Runs the window's single modal overlay, a dimmed full-window layer with a centred panel. It
 * serves one-off dialogs (ask, tell, showModalWithComponent) and a stack of background jobs.
 * openDialog sets every shared field (size, labels, buttons, progress, spinner, answer and
 * callback), and centerModal lays the panel out from them. Jobs live in a vector with the newest
 * last, and shownJob holds the one on screen; closing any dialog falls back to the newest
 * remaining job or hides the overlay. Both buttons lead to answerWith, which either cancels the
 * shown job or closes the one-off dialog and then delivers its answer.
 */
#include "ui/Modals.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"

namespace kavo
{

void Modals::Background::paint (juce::Graphics& g)
{
    g.setColour (ColourScheme::Grey3);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);
}

Modals::Spinner::Spinner()
{
    setSize (34, 34);
}

void Modals::Spinner::paint (juce::Graphics& g)
{
    getLookAndFeel().drawSpinningWaitAnimation (g, ColourScheme::ModalSpinner, 0, 0, getWidth(), getHeight());
}

// Each tick only repaints; the look and feel draws the spinning frame.
void Modals::Spinner::timerCallback()
{
    repaint();
}

//==================================================================================================
Modals::Modals (AppActions* actions)
{
    appActions = actions;
    componentCreate();
    addAndMakeVisible (background);

    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setFont (fonts::textFont().withPointHeight (20.0f));
    titleLabel.setBorderSize ({});
    // A scale of 1 means the text is never squeezed horizontally to fit.
    titleLabel.setMinimumHorizontalScale (1.0f);
    titleLabel.setWantsKeyboardFocus (false);
    addAndMakeVisible (titleLabel);

    bodyLabel.setColour (juce::Label::textColourId, ColourScheme::GreyText);
    bodyLabel.setFont (fonts::Signika13());
    bodyLabel.setJustificationType (juce::Justification::topLeft);
    bodyLabel.setBorderSize ({});
    bodyLabel.setMinimumHorizontalScale (1.0f);
    bodyLabel.setWantsKeyboardFocus (false);
    addAndMakeVisible (bodyLabel);

    // The bar is built on the progress member and reads it itself, so writing progress is enough
    // to move the bar.
    progressBar = std::make_unique<juce::ProgressBar> (progress);
    // These start hidden; openDialog shows each one according to its flags.
    addChildComponent (*progressBar);
    addChildComponent (spinner);
    addChildComponent (warningIcon);
    addChildComponent (okButton);
    addChildComponent (cancelButton);

    okButton.onClick = [this] { answerWith (true); };
    cancelButton.onClick = [this] { answerWith (false); };
}

Modals::~Modals()
{
    spinner.stopTimer();
    // Takes the caller's component out of the overlay; the overlay never owns it.
    detachCustomComponent();
}

void Modals::showModal (const juce::String& title, const juce::String& body, int flags, bool bodyIsText,
                        const juce::String& okText, const juce::String& cancelText, int newWidth, int newMinHeight)
{
    // A dialog of its own: nothing of the previous dialog's content may stay under it.
    detachCustomComponent();
    openDialog (title, body, flags, bodyIsText, okText, cancelText, newWidth, newMinHeight);
}

void Modals::openDialog (const juce::String& title, const juce::String& body, int flags, bool bodyIsText,
                         const juce::String& okText, const juce::String& cancelText, int newWidth, int newMinHeight)
{
    width = newWidth;
    minHeight = newMinHeight;
    // No job is shown by default; showLatestJob sets shownJob after calling this.
    shownJob = 0;
    setVisible (true);

    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setJustificationType ((flags & centredTitleFlag) != 0 ? juce::Justification::centredTop
                                                                     : juce::Justification::topLeft);

    int bodyHeight = 0;

    if (bodyIsText)
    {
        bodyLabel.setText (body, juce::dontSendNotification);
        bodyLabel.setVisible (true);
        bodyHeight = calculateBodyTextHeight (body);
    }
    else
    {
        // A label already filled, as showLatestJob does with a job's detail, stays visible.
        if (bodyLabel.getText().isEmpty())
            bodyLabel.setVisible (false);

        // A custom component's height is taken as it stands when the dialog opens.
        bodyHeight = customComponent != nullptr ? customComponent->getHeight() : 0;
    }

    const bool showOk = (flags & okButtonFlag) != 0;
    const bool showCancel = (flags & cancelButtonFlag) != 0;
    okButton.setVisible (showOk);
    // A hidden button, or empty text, falls back to the default caption.
    okButton.setText (showOk && okText.isNotEmpty() ? okText : TRANS ("OK"));
    cancelButton.setVisible (showCancel);
    cancelButton.setText (showCancel && cancelText.isNotEmpty() ? cancelText : TRANS ("Cancel"));

    progressBar->setVisible ((flags & progressBarFlag) != 0);

    if ((flags & spinnerFlag) != 0)
    {
        spinner.setVisible (true);
        spinner.startTimer (spinnerIntervalMs);
    }
    else
    {
        spinner.stopTimer();
        spinner.setVisible (false);
    }

    warningIcon.setVisible ((flags & warningIconFlag) != 0);

    // With buttons, a 40-pixel body needs the OK button's height plus 147 pixels; without buttons
    // it needs 97. minHeight is the floor in both cases.
    height = panelHeightFor (bodyHeight, showOk || showCancel);

    // The answer, the progress and the callback are reset for every dialog. ask therefore sets its
    // callback only after this returns.
    answer = noAnswer;
    progress = 0.0;
    resultCallback = nullptr;
    centerModal();
}

void Modals::showModalWithComponent (const juce::String& title, juce::Component* component, int flags,
                                     int newWidth, int newMinHeight)
{
    bodyLabel.setVisible (false);

    // Showing the same component again keeps it in place; a different one replaces the previous
    // component.
    if (component != customComponent)
        detachCustomComponent();

    customComponent = component;

    if (customComponent != nullptr)
        addAndMakeVisible (customComponent);

    openDialog (title, {}, flags, false, {}, {}, newWidth, newMinHeight);
}

void Modals::detachCustomComponent()
{
    if (customComponent != nullptr)
    {
        removeChildComponent (customComponent);
        customComponent = nullptr;
    }
}

void Modals::closeModal()
{
    if (spinner.isVisible())
        spinner.stopTimer();

    bodyLabel.setText ({}, juce::dontSendNotification);
    bodyLabel.setVisible (false);
    detachCustomComponent();
    // Either reopens the newest remaining job or hides the overlay.
    showLatestJob();
    juce::Component::unfocusAllComponents();
}

int Modals::calculateBodyTextHeight (const juce::String& text) const
{
    juce::AttributedString attributed;
    attributed.append (text, fonts::Signika13());
    attributed.setJustification (juce::Justification::left);
    attributed.setWordWrap (juce::AttributedString::byWord);

    juce::TextLayout layout;
    // The same width as centerModal's inner width, which is the panel width less 20 pixels of
    // margin on each side.
    layout.createLayout (attributed, (float) (width - 40));
    return (int) layout.getHeight();
}

void Modals::centerModal()
{
    const int overlayWidth = getWidth();
    const int overlayHeight = getHeight();

    // The panel never gets taller than the overlay.
    if (height > overlayHeight)
        height = overlayHeight;

    // For example, an 800 by 600 overlay with a 400 by 200 panel places it at x 200, y 200.
    const int x0 = overlayWidth / 2 - width / 2;
    const int y0 = overlayHeight / 2 - height / 2;
    background.setBounds (x0, y0, width, height);

    const int innerWidth = juce::jmax (0, width - 40);
    const int innerHeight = juce::jmax (0, height - 40);
    const int contentX = x0 + 20;
    const int titleHeight = juce::jmin (innerHeight, 37);

    if (warningIcon.isVisible())
    {
        warningIcon.setTopLeftPosition (contentX, y0 + 22);
        const int indent = juce::jmin (innerWidth, warningIcon.getWidth() + 10);
        titleLabel.setBounds (contentX + indent, y0 + 20, innerWidth - indent, titleHeight);
    }
    else
    {
        titleLabel.setBounds (contentX, y0 + 20, innerWidth, titleHeight);
    }

    // Buttons sit right-aligned on the panel's inner bottom edge, Cancel left of OK; they take
    // no room from the body, which may reach under them.
    int buttonRight = x0 + innerWidth + 25;
    // The button's bottom sits on the inner bottom edge, 20 pixels above the panel's bottom.
    const int buttonTop = y0 + 20 + innerHeight - okButton.getHeight();

    if (okButton.isVisible())
    {
        okButton.setTopLeftPosition (buttonRight - okButton.getWidth(), buttonTop);
        // Cancel goes 11 pixels left of OK, or in OK's place when OK is hidden.
        buttonRight -= okButton.getWidth() + 11;
    }

    if (cancelButton.isVisible())
        cancelButton.setTopLeftPosition (buttonRight - cancelButton.getWidth(), buttonTop);

    int y = y0 + 20 + titleHeight;
    int remaining = innerHeight - titleHeight;

    if (progressBar->isVisible())
    {
        const int barHeight = juce::jmin (remaining, 30);
        progressBar->setBounds (contentX, y, innerWidth, barHeight);
        y += barHeight;
        remaining -= barHeight;

        const int gap = juce::jmin (remaining, 10);
        y += gap;
        remaining -= gap;
    }

    if (bodyLabel.isVisible())
    {
        // The text's own height plus 20 pixels, cut to what the title and bar leave.
        const int bodyHeight = juce::jmin (remaining, calculateBodyTextHeight (bodyLabel.getText()) + 20);
        bodyLabel.setBounds (contentX, y, innerWidth, bodyHeight);
        y += bodyHeight;
        remaining -= bodyHeight;
    }

    if (customComponent != nullptr)
    {
        // Indented 15 pixels, 5 less than the other content.
        customComponent->setTopLeftPosition (x0 + 15, y);
        const int used = juce::jmin (remaining, customComponent->getHeight());
        y += used;
        remaining -= used;
    }

    // The spinner is centred in whatever height the content above left over.
    if (spinner.isVisible())
        spinner.setTopLeftPosition (contentX + innerWidth / 2 - spinner.getWidth() / 2,
                                    y + remaining / 2 - spinner.getHeight() / 2);
}

void Modals::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.666f));
}

void Modals::resized()
{
    centerModal();
}

int Modals::panelHeightFor (int bodyHeight, bool withButtons) const
{
    // Example: a 40-pixel body with no buttons gives 97, raised to minHeight if that is larger.
    const int needed = withButtons ? okButton.getHeight() + bodyHeight + 107 : bodyHeight + 57;
    return juce::jmax (minHeight, needed);
}

//==================================================================================================
int Modals::showJob (const juce::String& title, bool progressBar, bool cancellable, const juce::String& cancelText)
{
    // The flags are separate bits: either a progress bar or a spinner, plus a cancel button when
    // cancellable.
    const int flags = (progressBar ? progressBarFlag : spinnerFlag) + (cancellable ? cancelButtonFlag : 0);
    // Ids start at 1, leaving 0 for "no job shown" in shownJob.
    jobs.push_back ({ ++lastJobId, title, flags, cancelText, 0.0, {}, {} });
    // A new job takes over the panel, even from a one-off dialog open at the time.
    showLatestJob();
    return lastJobId;
}

void Modals::setJobProgress (int id, double value)
{
    if (auto* job = findJob (id))
    {
        job->progress = value;

        // Only the shown job writes the shared value the bar reads. A hidden job's progress waits
        // in its record until showLatestJob shows it.
        if (id == shownJob)
            progress = value;
    }
}

void Modals::setJobStatus (int id, const juce::String& text)
{
    if (auto* job = findJob (id))
    {
        job->title = text;

        if (id == shownJob)
            titleLabel.setText (text, juce::dontSendNotification);
    }
}

void Modals::setJobDetail (int id, const juce::String& text)
{
    if (auto* job = findJob (id))
    {
        job->detail = text;

        if (id == shownJob)
        {
            bodyLabel.setText (text, juce::dontSendNotification);
            bodyLabel.setVisible (text.isNotEmpty());
            // The panel's height depends on the detail text, so it is measured and laid out again.
            layOutJobDetail();
        }
    }
}

void Modals::onJobCancelled (int id, std::function<void()> callback)
{
    if (auto* job = findJob (id))
        job->onCancelled = std::move (callback);
}

bool Modals::isJobCancelled (int id) const
{
    // True for any id no longer in the stack, including one removed by hideJob or never issued.
    return indexOfJob (id) < 0;
}

void Modals::hideJob (int id)
{
    const int index = indexOfJob (id);

    if (index < 0)
        return;

    jobs.erase (jobs.begin() + index);

    // One covered by another dialog goes unseen.
    if (id == shownJob)
        showLatestJob();
}

int Modals::indexOfJob (int id) const
{
    // Linear search; the job stack is searched by id on each call.
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].id == id)
            return (int) i;

    return -1;
}

Modals::JobDialog* Modals::findJob (int id)
{
    const int index = indexOfJob (id);
    return index >= 0 ? &jobs[(size_t) index] : nullptr;
}

void Modals::showLatestJob()
{
    if (jobs.empty())
    {
        shownJob = 0;
        spinner.stopTimer();
        setVisible (false);
        return;
    }

    const auto& job = jobs.back();
    // The panel is rebuilt from the job's record. Its detail goes in the label before openDialog,
    // which keeps a label that already has text.
    detachCustomComponent();
    bodyLabel.setText (job.detail, juce::dontSendNotification);
    bodyLabel.setVisible (job.detail.isNotEmpty());
    openDialog (job.title, {}, job.flags, false, {}, job.cancelText, dialogWidth, dialogMinHeight);
    progress = job.progress;
    // Set after openDialog, which resets shownJob to 0.
    shownJob = job.id;

    // A job with detail text needs the body counted in the panel's height.
    if (job.detail.isNotEmpty())
        layOutJobDetail();
}

void Modals::layOutJobDetail()
{
    height = panelHeightFor (calculateBodyTextHeight (bodyLabel.getText()), okButton.isVisible() || cancelButton.isVisible());
    centerModal();
}

void Modals::cancelShownJob()
{
    const int index = indexOfJob (shownJob);
    // Copied before erase destroys the job record that holds it.
    const auto callback = jobs[(size_t) index].onCancelled;
    jobs.erase (jobs.begin() + index);

    // Only this job stops; the one below, if any, shows again.
    closeModal();
    // Set after closeModal, since reopening a job below runs openDialog, which resets the answer.
    answer = cancelAnswer;

    if (callback)
        callback();
}

void Modals::ask (const juce::String& title, const juce::String& body, const juce::String& okText,
                  const juce::String& cancelText, bool warning, std::function<void (bool ok)> answer)
{
    showModal (title, body, okButtonFlag + cancelButtonFlag + (warning ? warningIconFlag : 0), true, okText, cancelText,
               dialogWidth, dialogMinHeight);
    // Set after showModal, since openDialog clears resultCallback.
    resultCallback = std::move (answer);
}

void Modals::tell (const juce::String& title, const juce::String& body, bool warning)
{
    showModal (title, body, okButtonFlag + (warning ? warningIconFlag : 0), true, {}, {}, dialogWidth, dialogMinHeight);
}

//==================================================================================================
void Modals::answerWith (bool ok)
{
    // A job's dialog has a cancel button only.
    if (shownJob != 0)
    {
        cancelShownJob();
        return;
    }

    // A copy, taken first: a job dialog shown again once this one closes, or the next dialog the
    // callback opens, clears resultCallback while this call is still running.
    const auto callback = resultCallback;
    closeModal();
    // After closeModal for the same reason: a job reopened below would reset the answer.
    answer = ok ? okAnswer : cancelAnswer;

    if (callback)
        callback (ok);
}

//==================================================================================================
void closeDialogShowing (juce::Component& content)
{
    // Closes the overlay only while this content is its current custom component; otherwise
    // nothing happens.
    if (auto* overlay = dynamic_cast<Modals*> (content.getParentComponent()))
        if (overlay->customComponent == &content)
            overlay->closeModal();
}

} // namespace kavo
