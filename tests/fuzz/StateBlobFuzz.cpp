// Host state blobs: decoded, handed to the model as a restore, and completed.
#include "FuzzSupport.h"

#include "library/SampleListModel.h"
#include "state/KavoModel.h"
#include "state/StateBlob.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static kavo::SampleListModel listModel;
    static kavo::KavoModel model (&listModel);

    const auto tree = kavo::readStateBlob (data, size);

    if (tree.isValid())
        model.setStateTree (tree);

    model.createOrUpdateState();

    kavo::SampleFile file;
    model.selectedSampleState->populateSampleFile (&file);
    model.selectedSampleState->getTags();
    model.searchFilterState->getTags();
    return 0;
}
