#pragma once

namespace kavo
{

/** The system's own colour ids that views look up through their look-and-feel. An id the
    look-and-feel does not define gives black. */
namespace ColourIds
{
enum : int
{
    iconNormal = 8007,
    iconOver = 8008,
    iconOn = 8009,
    iconOnOver = 8010,
    tableRow = 8014,
    tableRowHover = 8015,
    tableRowSelected = 8016,
    tableRowSelectedHover = 8017,
    tableHeaderText = 8025,
    tableHeaderTextDimmed = 8026
};
} // namespace ColourIds

} // namespace kavo
