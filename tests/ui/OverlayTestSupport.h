#pragma once
// The fixture of the overlay and job dialog tests: an overlay laid out over a window-sized area.

#include "support/TestSupport.h"

#include "ui/Modals.h"

#include <memory>

namespace kavo::test
{

/** An overlay laid out over a window-sized area, as the editor does. */
class OverlayTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        modals = std::make_unique<Modals> (nullptr);
        modals->setSize (889, 636);
    }

    void TearDown() override
    {
        modals.reset();
        KavoTest::TearDown();
    }

    std::unique_ptr<Modals> modals;
};

} // namespace kavo::test
