#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace kavo
{

/** The per-user data folder that holds the database, the settings, the unsent analytics events
    and the developer switches in its "config" folder. Nothing is cached: every lookup re-tests. */
class AppDataFolder
{
public:
    /** The data folder, existing on return, or an empty File when it cannot be created. */
    static juce::File getAppDataFolder();

    /** True when the developer switch file "config/<name>" exists in the data folder. */
    static bool isMarkerSet (const juce::String& name);

    /** Sets what shows the "Error creating folder" box, unless one is set already: the plug-in
        connects the window system's warning box as each instance is made, on whatever thread. */
    static void connectCreationError (std::function<void()> show);

    /** Replaces what shows the box: tests put their own in so that nothing blocks. */
    static void setCreationError (std::function<void()> show);

private:
    static void showCreationError();
};

} // namespace kavo
