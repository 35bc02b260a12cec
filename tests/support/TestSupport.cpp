/*
 * DisplayLock and the file-scope keptDisplayLock share state. Once one lock has been kept, later
 * DisplayLock objects take none of their own and rely on the kept one. pumpUntil drives the
 * message loop in 5 ms slices. drainMessages builds on it by posting a marker and pumping until
 * that marker runs. The fixture gives each test its own HOME and counts data folder error boxes.
 * LogCapture notes the log file's size when made and reads from that offset on each query, so each
 * call sees only lines written since then.
 */
#include "support/TestSupport.h"
#include "support/TestDisplay.h"
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdlib>
#include <utility>

#include "state/AppDataFolder.h"
#include "state/KavoLogger.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace kavo::test
{

namespace
{
    // A flock taken through a second open of the file waits even on this process's own lock, so
    // the one kept until exit is reused rather than taken again.
    int keptDisplayLock = -1;
}

std::string DisplayLock::path()
{
    return displayLockPath();
}

DisplayLock::DisplayLock()
{
    // With a kept lock this object holds no descriptor, so its destructor closes nothing and the
    // kept lock stays.
    if (keptDisplayLock >= 0)
        return;

    // Close-on-exec: a child process must not hold the display past this one.
    fd = ::open (path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);

    // This blocks until no other holder has the lock. If the open fails, fd stays -1 and the
    // object holds nothing.
    if (fd >= 0)
        ::flock (fd, LOCK_EX);
}

DisplayLock::~DisplayLock()
{
    if (fd >= 0)
        ::close (fd);
}

void DisplayLock::keepUntilExit() noexcept
{
    // The descriptor moves to the file-scope holder, which nothing closes, so the lock lasts until
    // the process exits.
    if (fd >= 0)
        keptDisplayLock = std::exchange (fd, -1);
}

BareDisplayAtoms::BareDisplayAtoms()
{
    // libX11 is loaded at run time, as the framework does, so the tests do not link it.
    library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));
    closeDisplay = reinterpret_cast<int (*) (void*)> (dlsym (library, "XCloseDisplay"));

    if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr)
        return;

    display = openDisplay (nullptr);

    // A test that goes on without the display it was given would fail somewhere else, or crash,
    // without saying why.
    if (const auto* name = std::getenv ("DISPLAY"); display == nullptr && name != nullptr && *name != 0)
    {
        std::fprintf (stderr, "the test program could not connect to the display %s (refused, or no server there)\n", name);
        std::exit (3);
    }

    if (display != nullptr)
        for (const auto* name : bareDisplayAtomNames)
            internAtom (display, name, 0);
}

BareDisplayAtoms::~BareDisplayAtoms()
{
    if (display != nullptr)
        closeDisplay (display);

    if (library != nullptr)
        dlclose (library);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
        {
            // The condition is checked once more after the deadline, so one met during the last
            // dispatch slice still counts.
            const bool held = condition();

            // A short wait that times out only returns false; a failure is added only for waits as
            // long as the hang limit.
            if (! held && timeoutMs >= hangMs)
                ADD_FAILURE() << "hang: what the test waits for did not come in " << timeoutMs / 1000 << " s";

            return held;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void drainMessages()
{
    bool done = false;
    // The marker is posted last, so by the time it runs, the messages queued before it have been
    // dispatched.
    juce::MessageManager::callAsync ([&done] { done = true; });
    pumpUntil ([&done] { return done; });
}

void KavoTest::SetUp()
{
    home = std::make_unique<TemporaryHome>();
    creationErrorBoxes = 0;
    // Error boxes are counted instead of shown, for the test to check. TearDown swaps in a handler
    // that fails the test for any later box.
    AppDataFolder::setCreationError ([this] { ++creationErrorBoxes; });
}

void KavoTest::TearDown()
{
    AppDataFolder::setCreationError ([] { ADD_FAILURE() << "Unexpected data folder error box"; });
    home.reset();
}

LogCapture::LogCapture()
{
    file = logger->getLogFile();
    // The size at creation marks where this capture's lines begin.
    startOffset = file.getSize();
}

juce::StringArray LogCapture::lines() const
{
    juce::FileInputStream in (file);
    juce::StringArray result;

    if (! in.openedOk())
        return result;

    in.setPosition (startOffset);
    const auto text = in.readEntireStreamAsString();
    result.addTokens (text, "\n", {});

    for (auto& line : result)
        line = line.trimCharactersAtEnd ("\r");

    // A trailing newline leaves one empty last token, which is dropped here.
    if (! result.isEmpty() && result[result.size() - 1].isEmpty())
        result.remove (result.size() - 1);

    return result;
}

bool LogCapture::contains (const juce::String& line) const
{
    return lines().contains (line);
}

int LogCapture::count (const juce::String& line) const
{
    int n = 0;

    for (const auto& l : lines())
        if (l == line)
            ++n;

    return n;
}

juce::StringArray LogCapture::linesStartingWith (const juce::String& prefix) const
{
    juce::StringArray result;

    for (const auto& l : lines())
        if (l.startsWith (prefix))
            result.add (l);

    return result;
}

} // namespace kavo::test
