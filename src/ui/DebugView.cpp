/*
 * Builds the stretcher option controls. Each box pairs item ids with the option values of one
 * group, and each toggle pairs a group with its on value. When built, the controls either show
 * options read once from the controller or select their first items and let the change handlers
 * apply them. Afterwards every change goes out through send.
 */
#include "ui/DebugView.h"

#include "app/AppActions.h"

#include <vector>

namespace kavo
{

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

struct Item
{
    const char* text;
    int id;
    int option;
};

struct Choice
{
    juce::ComboBox& box;
    int group;
    std::vector<Item> items;
};

// Maps a selected item id back to its option value; an unknown id gives 0.
int optionOf (const Choice& choice, int itemId)
{
    for (const auto& item : choice.items)
        if (item.id == itemId)
            return item.option;

    return 0;
}

// Masks the full option set down to this box's group and picks the entry with that value. With no
// match the first entry is used, so items must not be empty.
int itemIdOf (const Choice& choice, int options)
{
    for (const auto& item : choice.items)
        if (item.option == (options & choice.group))
            return item.id;

    return choice.items.front().id;
}
} // namespace

DebugView::DebugView() = default;
DebugView::~DebugView() = default;

void DebugView::componentCreate()
{
    for (auto* control : std::initializer_list<juce::Component*> { &transientsBox, &detectorBox, &phaseToggle, &formantToggle,
                                                                   &pitchBox, &windowBox, &smoothingToggle })
        addAndMakeVisible (control);

    // JUCE combo boxes treat id 0 as no selection, so option value 0 gets a nonzero id. The other
    // ids only need to be nonzero and distinct within a box.
    constexpr auto zero = zeroOptionItemId;
    const Choice choices[] = {
        { transientsBox, StretcherOptionGroup::transients,
          { { "Crisp", zero, 0 }, { "Mixed", 256, Stretcher::OptionTransientsMixed }, { "Smooth", 512, Stretcher::OptionTransientsSmooth } } },
        { detectorBox, StretcherOptionGroup::detector,
          { { "Compound", zero, 0 }, { "Percussive", 1024, Stretcher::OptionDetectorPercussive }, { "Soft", 2048, Stretcher::OptionDetectorSoft } } },
        { pitchBox, StretcherOptionGroup::pitch,
          { { "Speed", zero, 0 }, { "Quality", 0x2000000, Stretcher::OptionPitchHighQuality },
            { "Consistency", 0x4000000, Stretcher::OptionPitchHighConsistency } } },
        { windowBox, StretcherOptionGroup::window,
          { { "Standard", 1, 0 }, { "Short", 2, Stretcher::OptionWindowShort }, { "Long", 3, Stretcher::OptionWindowLong } } },
    };

    const struct
    {
        juce::ToggleButton& toggle;
        int group, onOption;
    } toggles[] = {
        { phaseToggle, StretcherOptionGroup::phase, Stretcher::OptionPhaseIndependent },
        { formantToggle, StretcherOptionGroup::formant, Stretcher::OptionFormantPreserved },
        { smoothingToggle, StretcherOptionGroup::smoothing, Stretcher::OptionSmoothingOn },
    };

    // Read once, and used only when applyFirstItemsWhenBuilt is off.
    const auto running = appActions->getStretcherOptions();

    for (const auto& choice : choices)
    {
        for (const auto& item : choice.items)
            choice.box.addItem (item.text, item.id);

        // The selection notifies later, when the change handler below is in place.
        if (applyFirstItemsWhenBuilt)
            choice.box.setSelectedId (choice.items.front().id, juce::sendNotificationAsync);
        else
            choice.box.setSelectedId (itemIdOf (choice, running), juce::dontSendNotification);

        // The lambda copies the Choice, keeping its items after the local array is gone; the box
        // is a member held by reference.
        choice.box.onChange = [this, choice] { send (choice.group, optionOf (choice, choice.box.getSelectedId())); };
    }

    for (const auto& [toggle, group, onOption] : toggles)
    {
        if (! applyFirstItemsWhenBuilt)
            toggle.setToggleState ((running & group) != 0, juce::dontSendNotification);

        toggle.onClick = [this, &toggle = toggle, group = group, onOption = onOption]
        {
            send (group, toggle.getToggleState() ? onOption : 0);
        };
    }
}

void DebugView::send (int group, int option)
{
    if (appActions != nullptr)
        appActions->setStretcherOptions (StretcherOptions::of (group, option));
}

void DebugView::resized()
{
    // Two columns inside 10-pixel margins: a width of 300 gives columns of 140 at x 10 and 150.
    // Rows are 32 high, so the rows sit at y 0, 32, 96 and 256.
    const auto column = juce::jmax (getWidth() - 20, 0) / 2;
    auto area = getLocalBounds();

    const auto row = [&area, column] (juce::Component* left, juce::Component* right)
    {
        const auto bounds = area.removeFromTop (32);

        if (left != nullptr)
            left->setBounds (10, bounds.getY(), column, bounds.getHeight());

        if (right != nullptr)
            right->setBounds (10 + column, bounds.getY(), column, bounds.getHeight());
    };

    row (&phaseToggle, &formantToggle);
    row (&transientsBox, &detectorBox);
    area.removeFromTop (32);
    row (&pitchBox, nullptr);
    area.removeFromTop (128);
    row (&smoothingToggle, &windowBox);
}

} // namespace kavo
