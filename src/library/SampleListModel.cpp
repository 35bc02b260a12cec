#include "library/SampleListModel.h"

namespace kavo
{

SampleListModel::SampleListModel() = default;

SampleListModel::~SampleListModel()
{
    rowSelectedCallback = nullptr;
    savedRowsCallback = nullptr;
}

void SampleListModel::setSampleListSize (int size)
{
    logger->logMessage ("SampleListModel:: Set sample list size " + juce::String (size));
    sampleListSize = size;
}

void SampleListModel::setLibrarySize (int size)
{
    logger->logMessage ("SampleListModel:: Set library size " + juce::String (size));
    librarySize = size;
}

void SampleListModel::setResultSize (int size)
{
    rows.resize ((size_t) juce::jmax (0, size));
}

std::shared_ptr<AudioLibraryItem> SampleListModel::getItemAtRow (int row)
{
    const auto slot = row - paging.firstRow;

    if (slot >= 0 && slot < (int) rows.size() && rows[(size_t) slot] != nullptr)
        return rows[(size_t) slot];

    // Rows outside the page (and slots the page query left empty) get one placeholder each,
    // which the next page query fills in place.
    auto& pending = pendingRows[row];

    if (pending == nullptr)
        pending = std::make_shared<AudioLibraryItem> (-1, "Pending");

    return pending;
}

} // namespace kavo
