/*
 * Tests of the Modals overlay dialog, each run on an overlay sized 889 by 636 by the OverlayTest
 * fixture. showModal and showModalWithComponent take a title, a body text or child component, a
 * flag word that picks which parts show, and a width and minimum height. The tests check which
 * parts are visible, the panel height and pixel layout, the button texts, and how answers reach
 * resultCallback. Clicks go through triggerClick and the message loop is then pumped, because the
 * answer arrives only after the panel has hidden.
 */
#include "ui/OverlayTestSupport.h"

namespace kavo::test
{

namespace
{
struct OverlayFixture : public OverlayTest
{
    // Clicks a dialog button and pumps messages until the overlay has hidden. It then pumps a
    // little longer, so the result callback and anything queued after the close have run before
    // the test checks results.
    void click (juce::Button& button)
    {
        button.triggerClick();
        pumpUntil ([this] { return ! modals->isVisible(); });
        pumpFor (20);
    }
};
} // namespace

using ModalsTest = OverlayFixture;

TEST_F (ModalsTest, StartsHiddenWithTheDefaultPanelHeight)
{
    // A Modals built apart from the fixture, never sized or shown, so its state before any
    // showModal can be checked. The title and body labels start visible while each optional part
    // is hidden.
    Modals fresh (nullptr);
    EXPECT_FALSE (fresh.isVisible());
    EXPECT_EQ (fresh.height, 195);
    EXPECT_TRUE (fresh.titleLabel.isVisible());
    EXPECT_TRUE (fresh.bodyLabel.isVisible());
    EXPECT_FALSE (fresh.okButton.isVisible());
    EXPECT_FALSE (fresh.cancelButton.isVisible());
    EXPECT_FALSE (fresh.progressBar->isVisible());
    EXPECT_FALSE (fresh.spinner.isVisible());
    EXPECT_FALSE (fresh.warningIcon.isVisible());
    EXPECT_EQ (fresh.spinner.getWidth(), 34);
    EXPECT_EQ (fresh.warningIcon.getWidth(), 19);
}

TEST_F (ModalsTest, FlagsShowTheirParts)
{
    struct Case { int flags; bool ok, cancel, bar, spinner, warning; juce::Justification title; };
    // Each flags value is checked against the parts it shows. The rows read as bits: 1 is OK, 2 is
    // Cancel, 4 is the progress bar, 8 is the spinner, 16 is the warning icon and 32 centres the
    // title. So 19 = 16 + 2 + 1 shows the warning with both buttons.
    const Case cases[] = {
        { 1,  true,  false, false, false, false, juce::Justification::topLeft },
        { 3,  true,  true,  false, false, false, juce::Justification::topLeft },
        { 6,  false, true,  true,  false, false, juce::Justification::topLeft },
        { 8,  false, false, false, true,  false, juce::Justification::topLeft },
        { 19, true,  true,  false, false, true,  juce::Justification::topLeft },
        { 32, false, false, false, false, false, juce::Justification::centredTop },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.flags);
        // Each showModal replaces the previous case's dialog with no close in between, so any part
        // shown by one case must be hidden again by the next.
        modals->showModal ("Title", "Body", c.flags, true, {}, {}, 540, 195);

        EXPECT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), "Title");
        EXPECT_EQ (modals->titleLabel.getJustificationType(), c.title);
        EXPECT_EQ (modals->okButton.isVisible(), c.ok);
        EXPECT_EQ (modals->cancelButton.isVisible(), c.cancel);
        EXPECT_EQ (modals->progressBar->isVisible(), c.bar);
        EXPECT_EQ (modals->spinner.isVisible(), c.spinner);
        EXPECT_EQ (modals->spinner.isTimerRunning(), c.spinner);
        EXPECT_EQ (modals->warningIcon.isVisible(), c.warning);
    }

    // The spinner animates on a timer that runs only while it shows and stops on closeModal.
    modals->showModal ("Busy", {}, 8, false, {}, {}, 540, 195);
    EXPECT_EQ (modals->spinner.getTimerInterval(), 66);
    modals->closeModal();
    EXPECT_FALSE (modals->spinner.isTimerRunning());
}

TEST_F (ModalsTest, PanelHeightIsTheLargerOfMinimumAndContent)
{
    const juce::String longText = juce::String::repeatedString ("A line of body text that wraps. ", 40);
    juce::Component custom;
    custom.setSize (300, 300);

    struct Case { juce::String body; bool bodyIsText; juce::Component* component; int flags; int minHeight; int extra; };
    // extra is the fixed height around the content: 107 when a button shows and 57 otherwise, with
    // the button height added when flags & 3 is non-zero. The last row has no body and needs only
    // 57, so it keeps its minimum of 60.
    const Case cases[] = {
        { {},       true,  nullptr, 3, 195, 107 },   // 14 + 0 + 107 = 121, below the minimum
        { longText, true,  nullptr, 1, 195, 107 },
        { longText, true,  nullptr, 2, 195, 107 },   // Cancel alone still counts the OK button's height
        { longText, true,  nullptr, 4, 195, 57 },
        { {},       false, &custom, 0, 195, 57 },
        { {},       false, nullptr, 4, 60,  57 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.flags);

        if (c.component != nullptr)
            modals->showModalWithComponent ("Title", c.component, c.flags, 540, c.minHeight);
        else
            modals->showModal ("Title", c.body, c.flags, c.bodyIsText, {}, {}, 540, c.minHeight);

        // The expected height is rebuilt from the same parts. For example, the custom case gives
        // 300 + 57 = 357, which is above 195.
        const int content = c.component != nullptr ? 300
                          : c.bodyIsText ? modals->calculateBodyTextHeight (c.body) : 0;
        const bool buttons = (c.flags & 3) != 0;
        const int needed = content + c.extra + (buttons ? modals->okButton.getHeight() : 0);

        if (buttons)
        {
            EXPECT_EQ (modals->okButton.getHeight(), 14);
        }

        EXPECT_EQ (modals->height, juce::jmax (c.minHeight, needed));
        EXPECT_EQ (modals->minHeight, c.minHeight);
        EXPECT_EQ (modals->width, 540);
        modals->closeModal();
    }

    // Shows that the long text really wraps to many lines, so the rows above do test content
    // taller than the minimum.
    EXPECT_GT (modals->calculateBodyTextHeight (longText), 5 * modals->calculateBodyTextHeight ("One line"));
}

TEST_F (ModalsTest, LaysThePanelOutCentredWithButtonsBottomRight)
{
    modals->showModal ("Remove library?", "Body text", 19, true, {}, {}, 540, 195);

    // The panel is centred in the overlay using integer halves: x0 = 444 - 270 = 174 and y0 = 318
    // - 97 = 221.
    const int x0 = 889 / 2 - 540 / 2;
    const int y0 = 636 / 2 - 195 / 2;
    EXPECT_EQ (modals->background.getBounds(), juce::Rectangle<int> (x0, y0, 540, 195));
    // With the warning flag, the icon sits 20 in and 22 down. The 37-high title moves 29 to its
    // right, narrowing from 500 to 471.
    EXPECT_EQ (modals->warningIcon.getPosition(), juce::Point<int> (x0 + 20, y0 + 22));
    EXPECT_EQ (modals->titleLabel.getBounds(), juce::Rectangle<int> (x0 + 20 + 29, y0 + 20, 500 - 29, 37));

    const auto& ok = modals->okButton;
    const auto& cancel = modals->cancelButton;
    // Both buttons share a bottom edge at y0 + 175, which is 20 above the bottom of a 195 panel.
    // OK's right edge is at x0 + 525, 15 inside the panel, and Cancel ends 11 pixels left of OK.
    const int buttonTop = y0 + 20 + 155 - ok.getHeight();
    EXPECT_EQ (ok.getRight(), x0 + 500 + 25);
    EXPECT_EQ (ok.getY(), buttonTop);
    EXPECT_EQ (cancel.getRight(), ok.getX() - 11);
    EXPECT_EQ (cancel.getY(), buttonTop);

    // The body starts under the title at y0 + 57 and is 20 taller than its measured text.
    EXPECT_EQ (modals->bodyLabel.getBounds(),
               juce::Rectangle<int> (x0 + 20, y0 + 57, 500, modals->calculateBodyTextHeight ("Body text") + 20));

    // Cancel without OK takes the right edge.
    modals->showModal ("Stop?", {}, 2, false, {}, {}, 540, 195);
    EXPECT_EQ (cancel.getRight(), x0 + 500 + 25);
}

TEST_F (ModalsTest, ProgressBarBodyAndSpinnerStackBelowTheTitle)
{
    // The body text is set directly and showModal gets an empty body; the checks expect flags 6 to
    // keep that text visible.
    modals->bodyLabel.setText ("\n\nAdding Library 1 of 2.\nDrums", juce::dontSendNotification);
    modals->bodyLabel.setVisible (true);
    modals->showModal ("Add Library", {}, 6, false, {}, "Stop", 540, 195);

    const int x0 = 889 / 2 - 540 / 2;
    const int y0 = 636 / 2 - 195 / 2;
    EXPECT_TRUE (modals->bodyLabel.isVisible());
    EXPECT_EQ (modals->bodyLabel.getText(), "\n\nAdding Library 1 of 2.\nDrums");
    // The progress bar takes the body's place at y0 + 57 and is 30 high; the body is pushed 10
    // below it.
    EXPECT_EQ (modals->progressBar->getBounds(), juce::Rectangle<int> (x0 + 20, y0 + 57, 500, 30));
    EXPECT_EQ (modals->bodyLabel.getY(), y0 + 57 + 30 + 10);
    EXPECT_EQ (modals->cancelButton.getText(), "Stop");

    modals->closeModal();
    modals->showModal ("Removing Library Source.", {}, 8, false, {}, {}, 540, 195);
    EXPECT_FALSE (modals->bodyLabel.isVisible());
    // The spinner alone is centred in the 500-wide area under the title. The 34-pixel spinner is
    // offset by half its size, 17, from the middle of the remaining 118 = 155 - 37 rows.
    const int restTop = y0 + 57;
    const int rest = 155 - 37;
    EXPECT_EQ (modals->spinner.getPosition(),
               juce::Point<int> (x0 + 20 + 250 - 17, restTop + rest / 2 - 17));
}

TEST_F (ModalsTest, ALowWindowShrinksThePanelAndTheReducedHeightIsKept)
{
    // A window 150 high, below the 195 minimum, clamps the panel to 150 and places it at the top.
    // Growing the window back keeps 150; only the next showModal restores 195.
    modals->setSize (889, 150);
    modals->showModal ("Title", "Body", 1, true, {}, {}, 540, 195);
    EXPECT_EQ (modals->height, 150);
    EXPECT_EQ (modals->background.getBounds(), juce::Rectangle<int> (889 / 2 - 270, 0, 540, 150));

    modals->setSize (889, 636);
    EXPECT_EQ (modals->height, 150);

    modals->showModal ("Title", "Body", 1, true, {}, {}, 540, 195);
    EXPECT_EQ (modals->height, 195);
}

TEST_F (ModalsTest, ButtonTextsFallBackToTheTranslatedDefaults)
{
    // A button's width follows its text, so falling back to the shorter "OK" after "Remove" leaves
    // it narrower, even while hidden.
    modals->showModal ("Title", {}, 3, false, "Remove", "Keep", 540, 195);
    EXPECT_EQ (modals->okButton.getText(), "Remove");
    EXPECT_EQ (modals->cancelButton.getText(), "Keep");
    const auto removeWidth = modals->okButton.getWidth();

    modals->showModal ("Title", {}, 2, false, "Remove", {}, 540, 195);
    EXPECT_FALSE (modals->okButton.isVisible());
    EXPECT_EQ (modals->okButton.getText(), "OK");
    EXPECT_EQ (modals->cancelButton.getText(), "Cancel");
    EXPECT_LT (modals->okButton.getWidth(), removeWidth);
    EXPECT_EQ (modals->okButton.getHeight(), 14);
}

TEST_F (ModalsTest, ButtonsCloseThenAnswerThroughTheCallback)
{
    struct Case { bool ok; int answer; };

    // For each button, answer stays noAnswer while the dialog waits, then becomes okAnswer or
    // cancelAnswer. The callback runs once, after the panel has hidden, and the body label is
    // cleared and hidden.
    for (const auto& c : { Case { true, Modals::okAnswer }, Case { false, Modals::cancelAnswer } })
    {
        SCOPED_TRACE (c.ok);
        modals->showModal ("Question", "Sure?", 19, true, {}, {}, 540, 195);
        EXPECT_EQ (modals->answer, Modals::noAnswer);

        std::vector<bool> answers;
        bool visibleDuringCallback = true;
        modals->resultCallback = [&] (bool result)
        {
            answers.push_back (result);
            visibleDuringCallback = modals->isVisible();
        };

        click (c.ok ? static_cast<juce::Button&> (modals->okButton) : modals->cancelButton);

        EXPECT_EQ (answers, std::vector<bool> { c.ok });
        EXPECT_FALSE (visibleDuringCallback);
        EXPECT_EQ (modals->answer, c.answer);
        EXPECT_TRUE (modals->bodyLabel.getText().isEmpty());
        EXPECT_FALSE (modals->bodyLabel.isVisible());
        EXPECT_TRUE (modals->resultCallback != nullptr);   // kept until the next showModal
    }
}

TEST_F (ModalsTest, ACallbackMayOpenTheNextDialog)
{
    modals->showModal ("First", "One", 3, true, {}, {}, 540, 195);
    bool secondAnswered = false;
    int firstCalls = 0;

    // This callback opens the second dialog and replaces resultCallback while it is itself
    // running. firstCalls staying at 1 afterwards shows that the second answer goes only to the
    // new callback.
    modals->resultCallback = [this, &secondAnswered, &firstCalls, token = std::make_shared<int> (7)] (bool)
    {
        ++firstCalls;
        modals->showModal ("Second", "Two", 1, true, {}, {}, 540, 195);
        modals->resultCallback = [&secondAnswered] (bool ok) { secondAnswered = ok; };
        EXPECT_EQ (*token, 7);   // the running callback's own state is still alive
    };

    modals->okButton.triggerClick();
    // Uses triggerClick with pumpUntil instead of click(), because the overlay stays visible with
    // the second dialog and click() waits for it to hide.
    pumpUntil ([&] { return firstCalls > 0; });

    EXPECT_EQ (firstCalls, 1);
    EXPECT_TRUE (modals->isVisible());
    EXPECT_EQ (modals->titleLabel.getText(), "Second");

    click (modals->okButton);
    EXPECT_TRUE (secondAnswered);
    EXPECT_EQ (firstCalls, 1);
}

TEST_F (ModalsTest, ReplacingOrClosingADialogNeverCallsItsCallback)
{
    int calls = 0;
    modals->showModal ("First", {}, 3, false, {}, {}, 540, 195);
    modals->resultCallback = [&calls] (bool) { ++calls; };
    // A new showModal drops the old callback and resets progress to 0, and closeModal hides the
    // dialog without calling whatever callback is set.
    modals->progress = 0.5;

    modals->showModal ("Second", {}, 3, false, {}, {}, 540, 195);
    EXPECT_TRUE (modals->resultCallback == nullptr);
    EXPECT_EQ (modals->progress, 0.0);

    modals->resultCallback = [&calls] (bool) { ++calls; };
    modals->closeModal();
    pumpFor (20);

    EXPECT_EQ (calls, 0);
    EXPECT_FALSE (modals->isVisible());
}

TEST_F (ModalsTest, ClosingRemovesButKeepsTheCustomComponent)
{
    auto custom = std::make_unique<juce::Component>();
    custom->setSize (200, 80);

    // The custom child is placed 15 in, and below the 20 margin plus the 37 title row: x = 444 -
    // 175 + 15 = 284 and y = 318 - 125 + 57 = 250.
    modals->showModalWithComponent ("About", custom.get(), 32, 350, 250);
    EXPECT_EQ (custom->getParentComponent(), modals.get());
    EXPECT_TRUE (custom->isVisible());
    EXPECT_FALSE (modals->bodyLabel.isVisible());
    EXPECT_EQ (custom->getPosition(), juce::Point<int> (889 / 2 - 175 + 15, 636 / 2 - 125 + 20 + 37));

    modals->closeModal();
    // closeModal detaches the child but leaves it with its caller; here the unique_ptr destroys it
    // when the test ends.
    EXPECT_EQ (custom->getParentComponent(), nullptr);
    EXPECT_EQ (modals->customComponent, nullptr);

    // A null component with no flags still shows a title-only dialog at its 195 minimum.
    modals->showModalWithComponent ("Title only", nullptr, 0, 540, 195);
    EXPECT_TRUE (modals->isVisible());
    EXPECT_EQ (modals->height, 195);
}

} // namespace kavo::test
