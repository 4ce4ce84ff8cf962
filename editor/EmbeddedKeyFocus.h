#pragma once

#include <optional>

/** The X keyboard focus around an editor whose page runs in a window of another process,
    embedded in the editor's own window.

    That window gets the focus only while the page wants keys (a text field of it has the
    focus); at any other time the keys stay with the host, as if the editor had not been
    clicked. Window ids are X window ids; None (0) and PointerRoot (1) are focus values too.
    Without a display every query answers "no focus" and nothing moves. */
namespace EmbeddedKeyFocus
{
    /** The window that has the keyboard focus now. */
    unsigned long getFocus();

    /** Whether `focus` is `window` or lies inside it. */
    bool isInside (unsigned long focus, unsigned long window);

    /** Moves the focus to `returnTo` (where it was before the editor took it): only when that is
        still one of the windows around the editor (one of its ancestors up to the host's
        top-level window, or a child of one, as a host's focus proxy is) and is shown, or when it
        is None or PointerRoot. Otherwise, or when it is unknown, the focus goes to the window the
        host placed the editor in. Asks the X server nothing about `returnTo` itself before it is
        found among those windows: it may have gone, and an X error could end the host. */
    void giveBack (std::optional<unsigned long> returnTo, unsigned long editorWindow);
}
