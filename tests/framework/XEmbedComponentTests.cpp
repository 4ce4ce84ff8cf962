// The framework's X11 embedding component as the editor uses it (it embeds the web view
// helper's window and does not let that window resize it), as built into the plug-in with the
// change of cmake/gui-extra-patches: a configure event of the embedded window posts a call that
// puts the window back to the component's size. When the component is deleted before the
// message loop gets to that call (an editor closing while its web view still settles), the call
// must find the component gone and leave everything alone.
//
// The program replaces operator delete: while a FreedMemoryPoison is armed, freed blocks are
// filled with a pattern and held back instead of being given back, so a call that reads a
// deleted object reads the pattern (as it would read whatever reused the memory) and crashes at
// once instead of passing by chance. Under AddressSanitizer its own report does this instead.
#include <juce_gui_extra/juce_gui_extra.h>
#include "tests/editor/EditorTestSupport.h"
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>

namespace juce
{
// The framework's entry for X events of embedded windows: its X11 event loop passes every event
// here first.
bool juce_handleXEmbedEvent (ComponentPeer*, void*);
}

#if ! defined (__SANITIZE_ADDRESS__)
namespace
{
/** Freed blocks held back, filled with poison, while armed. At most `capacity` are held; more
    are freed as usual. */
struct FreedBlocks
{
    static constexpr std::size_t capacity = 1 << 16;
    static constexpr unsigned char poison = 0xa5;

    std::atomic<bool> armed { false };
    std::mutex mutex;
    std::size_t count = 0;
    void* blocks[capacity] {};

    void release (void* p) noexcept
    {
        if (p == nullptr)
            return;

        if (armed.load())
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (count < capacity)
            {
                std::memset (p, poison, ::malloc_usable_size (p));
                blocks[count++] = p;
                return;
            }
        }

        std::free (p);
    }

    void disarm() noexcept
    {
        armed = false;
        const std::lock_guard<std::mutex> lock (mutex);

        for (std::size_t i = 0; i < count; ++i)
            std::free (blocks[i]);

        count = 0;
    }
};

constinit FreedBlocks freedBlocks;
}

// The standard library's operator new takes its memory from malloc, so these free it there.
void operator delete (void* p) noexcept { freedBlocks.release (p); }
void operator delete[] (void* p) noexcept { freedBlocks.release (p); }
void operator delete (void* p, std::size_t) noexcept { freedBlocks.release (p); }
void operator delete[] (void* p, std::size_t) noexcept { freedBlocks.release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { freedBlocks.release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { freedBlocks.release (p); }

namespace
{
struct FreedMemoryPoison
{
    FreedMemoryPoison() { freedBlocks.armed = true; }
    ~FreedMemoryPoison() { freedBlocks.disarm(); }
};
}
#else
namespace
{
struct FreedMemoryPoison {};
}
#endif

namespace
{
constexpr int lostAfterMs = 60000;

/** As a desktop host does, survive X errors (Xlib's default handler ends the process). */
int ignoreXError (Display*, XErrorEvent*) { return 0; }

using editortest::pumpUntil;

/** Runs the message loop until every message posted so far has been handled (they run in the
    order they were posted). */
bool runPostedMessages()
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return pumpUntil ([done] { return done->load(); }, lostAfterMs);
}

/** A plain window of another connection to the display, as the helper's web view window is to
    the editor. */
struct ClientWindow
{
    ClientWindow (int width, int height) : display (XOpenDisplay (nullptr))
    {
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
        XSync (display, False);
    }

    ~ClientWindow()
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    juce::Point<int> size() const
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        return { attributes.width, attributes.height };
    }

    void resize (int width, int height)
    {
        XResizeWindow (display, window, (unsigned) width, (unsigned) height);
        XSync (display, False);
    }

    /** The configure event the X server reports for the window at its current size. */
    XEvent configureEvent() const
    {
        XEvent event {};
        event.type = ConfigureNotify;
        event.xconfigure.display = display;
        event.xconfigure.event = window;
        event.xconfigure.window = window;
        event.xconfigure.width = size().x;
        event.xconfigure.height = size().y;
        return event;
    }

    Display* display;
    Window window = 0;
};

/** A desktop window holding the component that embeds the client window, as the editor holds
    its web view (the embedded window may not resize the component). */
struct EmbeddingWindow
{
    explicit EmbeddingWindow (ClientWindow& client)
    {
        XSetErrorHandler (ignoreXError);
        parent.setBounds (0, 0, width, height);
        parent.addToDesktop (0);
        parent.setVisible (true);

        embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) client.window, true, false);
        parent.addAndMakeVisible (*embedded);
        embedded->setBounds (parent.getLocalBounds());
        runPostedMessages();
    }

    ~EmbeddingWindow() { embedded.reset(); }

    static constexpr int width = 300, height = 200;
    juce::Component parent;
    std::unique_ptr<juce::XEmbedComponent> embedded;
};
}

TEST (XEmbedComponent, AConfigureEventOfTheEmbeddedWindowPutsItBackToTheComponentsSize)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    ClientWindow client (EmbeddingWindow::width, EmbeddingWindow::height);
    EmbeddingWindow host (client);
    ASSERT_TRUE (pumpUntil ([&] { return client.size() == juce::Point<int> (300, 200); }, lostAfterMs));

    // The embedded window changes its own size; the component keeps its own and tells it so.
    client.resize (120, 80);
    auto event = client.configureEvent();
    EXPECT_TRUE (juce::juce_handleXEmbedEvent (nullptr, &event));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (pumpUntil ([&] { return client.size() == juce::Point<int> (300, 200); }, lostAfterMs))
        << client.size().toString();
    EXPECT_EQ (host.embedded->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
}

TEST (XEmbedComponent, AConfigureEventJustBeforeTheComponentIsDeletedLeavesTheDeletedComponentAlone)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    ClientWindow client (EmbeddingWindow::width, EmbeddingWindow::height);
    EmbeddingWindow host (client);

    for (int round = 0; round < 3; ++round)
    {
        if (host.embedded == nullptr)
        {
            host.embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) client.window, true, false);
            host.parent.addAndMakeVisible (*host.embedded);
            host.embedded->setBounds (host.parent.getLocalBounds());
        }

        // Embedded, at the component's size.
        ASSERT_TRUE (pumpUntil ([&] { return client.size() == juce::Point<int> (300, 200); }, lostAfterMs)) << "round " << round;

        {
            const FreedMemoryPoison poison;

            // The embedded window's configure event arrives, and the component goes before the
            // message loop runs the call it posted; then the loop runs.
            client.resize (120 + round, 80);
            auto event = client.configureEvent();
            ASSERT_TRUE (juce::juce_handleXEmbedEvent (nullptr, &event));
            host.embedded.reset();
            ASSERT_TRUE (runPostedMessages());
        }

        // The window, given back to the root window, kept the size it gave itself.
        EXPECT_EQ (client.size(), juce::Point<int> (120 + round, 80)) << "round " << round;
    }
}
