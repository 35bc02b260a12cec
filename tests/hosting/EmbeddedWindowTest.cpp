// The host side of a plug-in's window: JUCE's VST3 and LV2 hosting embed it with an
// XEmbedComponent that does not follow the embedded window's size, which answers each
// ConfigureNotify of that window with a posted message. A host closes a plug-in's window whenever
// it likes, also while such a message is still queued.
#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "support/TestSupport.h"

#include <X11/Xlib.h>

#include <functional>
#include <memory>

namespace
{

using kavo::test::pumpUntil;

/** A borderless window of the host's that embeds the plug-in's window, as a host shows an editor. */
class PluginWindow : public juce::Component
{
public:
    explicit PluginWindow (unsigned long pluginWindow) : embedding (pluginWindow, false, false)
    {
        setOpaque (true);
        addAndMakeVisible (embedding);
        setBounds (40, 40, 200, 100);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void resized() override { embedding.setBounds (getLocalBounds()); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    juce::XEmbedComponent embedding;
};

/** A window of the host's that the user asks to close; the host hears it while it handles the
    X events it has read, in their order. */
class MainWindow : public juce::Component
{
public:
    MainWindow()
    {
        setOpaque (true);
        setBounds (300, 40, 50, 50);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::grey); }
    void userTriedToCloseWindow() override { onClose(); }

    std::function<void()> onClose;
};

/** Asks the window's owner to close it, as a window manager does. */
void askToClose (Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
}

TEST (EmbeddedWindowTest, TheHostClosesItWithAResizeOfThePluginWindowStillPosted)
{
    const kavo::test::DisplayLock displayLock;

    // The plug-in's side: its window, on a connection of its own.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "no display";
    const auto pluginWindow = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
    XSync (display, False);

    auto editorWindow = std::make_unique<PluginWindow> (pluginWindow);
    MainWindow mainWindow;
    bool closed = false;
    mainWindow.onClose = [&]
    {
        editorWindow.reset();
        closed = true;
    };

    // The plug-in resizes its window, and the user asks the host to close. The server sends both
    // events in one go: the embedding posts its message for the first, the host closes the
    // plug-in's window at the second, and the message comes after that.
    XResizeWindow (display, pluginWindow, 201, 100);
    askToClose (display, (Window) (juce::pointer_sized_uint) mainWindow.getPeer()->getNativeHandle());
    XSync (display, False);

    ASSERT_TRUE (pumpUntil ([&] { return closed; })) << "the host did not hear the close";

    // Runs the posted message, if it has not run yet: it must not reach the embedding that went.
    kavo::test::drainMessages();

    XDestroyWindow (display, pluginWindow);
    XCloseDisplay (display);
}

} // namespace
