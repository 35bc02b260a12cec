// A user's tagTree.json: loaded into a tag model as the first start with an empty database does,
// and its match names looked up.
#include "FuzzSupport.h"

#include "library/TagsModel.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = kavo::fuzz::dataFolder().getChildFile ("tagTree.json");
    file.replaceWithData (data, size);

    kavo::TagsModel model;
    model.loadTagTree (file);

    for (const auto& tag : model.getSortedTags())
        for (const auto& name : tag->names)
            model.getTagByName (name);

    return 0;
}
