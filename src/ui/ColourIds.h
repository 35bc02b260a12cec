#pragma once

namespace kavo
{

/** The system's own look-and-feel colour ids that the sample panel's views look up. */
namespace ColourIds
{
enum
{
    samplePanelBackground = 8001, ///< the sample panel; darkened, behind the waveform
    samplePanelText = 8002,       ///< the sample panel's name label
    samplePanelControls = 8003    ///< the playback controls, the drag handle and the waveform band
};
} // namespace ColourIds

} // namespace kavo
