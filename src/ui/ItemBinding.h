#pragma once

#include "library/AudioLibraryItem.h"

#include <memory>

namespace kavo
{

/** Moves a view from the item it follows to another one: it stops listening to the item it held
    and listens to the new one. Either may be empty. */
inline void rebindItem (juce::ChangeListener& listener, std::shared_ptr<AudioLibraryItem>& bound,
                        std::shared_ptr<AudioLibraryItem> newItem)
{
    if (bound == newItem)
        return;

    if (bound != nullptr)
        bound->removeChangeListener (&listener);

    bound = std::move (newItem);

    if (bound != nullptr)
        bound->addChangeListener (&listener);
}

} // namespace kavo
