#pragma once
// The fixture of the window tests: a processor with its controller on a fresh database in the
// test's own HOME, and its window, rendered in software without a display.

#include "plugin/ProcessorTestSupport.h"
#include "support/GoldenImage.h"

#include <memory>

namespace kavo::test
{

class WindowTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        processor = std::make_unique<QuenzelAudioProcessor>();
    }

    void TearDown() override
    {
        editor.reset();
        pumpFor (20);
        actions().getLibraryState().clearFileSources();
        processor.reset();
        pumpFor (20);
        KavoTest::TearDown();
    }

    KavoWaveEditor& openWindow()
    {
        editor.reset (dynamic_cast<KavoWaveEditor*> (processor->createEditor()));
        drainMessages();
        return *editor;
    }

    /** Stops the toolbar's clock and lets the MIDI light that the opening lit go out, so that
        pictures of the window do not depend on timing. */
    void quietToolbar()
    {
        auto& toolbar = editor->leftPanel->toolbar;
        toolbar.stopTimer();

        for (int tick = 0; tick <= ToolbarView::midiLitTicks; ++tick)
            toolbar.timerCallback();
    }

    AppActions& actions() { return processor->getAppActions(); }
    LayoutState& layout() { return *actions().getModel().layoutState; }

    /** The component as it looks now, drawn in software. */
    static juce::Image snapshot (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

    std::unique_ptr<QuenzelAudioProcessor> processor;
    std::unique_ptr<KavoWaveEditor> editor;
};

} // namespace kavo::test
