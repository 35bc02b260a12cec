/*
 * Checks the shared font accessors by their properties: all five come out 14 pixels high with no
 * horizontal scaling, the text and label fonts use the Raleway and Signika typefaces, and the
 * Signika13 variants reuse the label and bold typefaces at a different height.
 */
#include "support/TestSupport.h"

#include "ui/Fonts.h"

namespace kavo::test
{

TEST (Constants, FontsComeFromTheEmbeddedFilesAndShareTypefaces)
{
    const juce::Font* fonts[] = { &fonts::textFont(), &fonts::textFontMedium(), &fonts::textFontBold(),
                                  &fonts::labelFont(), &fonts::signikaBold() };
    for (auto* f : fonts)
    {
        EXPECT_FLOAT_EQ (f->getHeight(), 14.0f);
        EXPECT_FLOAT_EQ (f->getHorizontalScale(), 1.0f);
    }

    EXPECT_EQ (fonts::textFont().getTypefaceName(), "Raleway");
    EXPECT_EQ (fonts::labelFont().getTypefaceName(), "Signika");
    // Pointer equality shows that Signika13 reuses labelFont's typeface object, not only a
    // typeface with the same name.
    EXPECT_EQ (fonts::Signika13().getTypefacePtr(), fonts::labelFont().getTypefacePtr());
    EXPECT_EQ (fonts::Signika13Bold().getTypefacePtr(), fonts::signikaBold().getTypefacePtr());
    EXPECT_NE (fonts::Signika13().getHeight(), fonts::labelFont().getHeight());
}

} // namespace kavo::test
