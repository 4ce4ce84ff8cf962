// Where the keys go back when the page lets go of them, on a real X server (Xvfb): to the window
// that had them before, while that window is still one of those around the editor and shown;
// else to the window the host placed the editor in; never to a window that has gone.
#include <gtest/gtest.h>   // before Xlib's macros (None, Bool) meet its names

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/EmbeddedKeyFocus.h"

namespace
{
int xErrors = 0;
int countXError (Display*, XErrorEvent*) { ++xErrors; return 0; }

/** Host windows made on a connection of the test's own: a top-level window with a 1 x 1 focus
    proxy, the window the editor is placed in and the editor's window inside that; another
    top-level window elsewhere. */
struct HostWindows
{
    HostWindows() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        const auto root = DefaultRootWindow (display);
        top = make (root, 0, 0, 400, 300);
        proxy = make (top, -1, -1, 1, 1);
        placedIn = make (top, 10, 10, 300, 200);
        editor = make (placedIn, 0, 0, 300, 200);
        elsewhere = make (root, 500, 0, 100, 100);
        hiddenProxy = XCreateSimpleWindow (display, top, -1, -1, 1, 1, 0, 0, 0);
        gone = make (top, 0, 0, 5, 5);
        XDestroyWindow (display, gone);
        XSync (display, False);
    }

    ~HostWindows()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Window make (Window parent, int x, int y, unsigned w, unsigned h)
    {
        const auto window = XCreateSimpleWindow (display, parent, x, y, w, h, 0, 0, 0);
        XMapWindow (display, window);
        return window;
    }

    Window focus()
    {
        Window window = None;
        int revertTo = 0;
        XGetInputFocus (display, &window, &revertTo);
        return window;
    }

    Display* display;
    Window top = 0, proxy = 0, placedIn = 0, editor = 0, elsewhere = 0, hiddenProxy = 0, gone = 0;
};
}

TEST (EmbeddedKeyFocus, KeysGoBackWhereTheyWereOnlyWhileThatWindowIsStillAroundTheEditor)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    juce::XWindowSystem::getInstance();   // the framework's connection, which the editor uses
    HostWindows host;
    ASSERT_NE (host.display, nullptr);
    const auto previousHandler = XSetErrorHandler (countXError);

    struct Case { const char* what; std::optional<unsigned long> returnTo; Window expected; };
    const Case cases[] = {
        { "the host's focus proxy", host.proxy, host.proxy },
        { "the host's top-level window", host.top, host.top },
        { "a window away from the editor", host.elsewhere, host.placedIn },
        { "a window that has gone", host.gone, host.placedIn },
        { "a focus proxy that is not shown", host.hiddenProxy, host.placedIn },
        { "the editor's own window", host.editor, host.placedIn },
        { "nowhere known", std::nullopt, host.placedIn },
        { "the pointer's window (PointerRoot)", (unsigned long) PointerRoot, (Window) PointerRoot },
    };

    for (auto& c : cases)
    {
        XSetInputFocus (host.display, host.editor, RevertToParent, CurrentTime);
        XSync (host.display, False);
        ASSERT_TRUE (EmbeddedKeyFocus::isInside (EmbeddedKeyFocus::getFocus(), host.editor)) << c.what;

        EmbeddedKeyFocus::giveBack (c.returnTo, host.editor);
        EXPECT_EQ (host.focus(), c.expected) << c.what;
        EXPECT_FALSE (EmbeddedKeyFocus::isInside (EmbeddedKeyFocus::getFocus(), host.editor)) << c.what;
    }

    XSync (host.display, False);
    EXPECT_EQ (xErrors, 0) << "asking about a window could end a host that keeps Xlib's error handler";
    XSetErrorHandler (previousHandler);
}
