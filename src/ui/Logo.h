#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kavo
{

/** The maker's word-mark; a click opens the maker's home page. */
class Logo : public juce::Component
{
public:
    Logo();
    ~Logo() override;

    void mouseUp (const juce::MouseEvent& event) override;
    void resized() override;

    /** Opens the address; replaced by tests. */
    std::function<void (const juce::URL&)> openUrl = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

    std::unique_ptr<juce::Drawable> image;

    static constexpr const char* homePage = "https://kavoaudio.com";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Logo)
};

} // namespace kavo
