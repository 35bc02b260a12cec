/*
 * Both dialogs open through Modals::showModal with fixed sizes and do nothing while modals is
 * null; the About dialog ignores the wrapper type.
 */
#include "app/PendingWindowDialogs.h"

#include "ui/Modals.h"

namespace kavo
{

void AboutWindow::show (juce::AudioProcessor::WrapperType)
{
    if (modals != nullptr)
        modals->showModal ("KAVO Trovel", "1.0.0", Modals::centredTitleFlag, true, {}, {}, 350, 250);
}

void UpdateWindow::show (const juce::String& version)
{
    if (modals != nullptr)
        modals->showModal (TRANS ("An update is available!"),
                           TRANS ("Version x.xx.xx is available for download.").replace ("x.xx.xx", version),
                           0, true, {}, {}, 540, 195);
}

} // namespace kavo
