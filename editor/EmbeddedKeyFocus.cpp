// The framework's X declarations (its display connection and Xlib entry points) are used here
// only; the plug-in keeps one X connection, the framework's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/EmbeddedKeyFocus.h"

#include <algorithm>
#include <vector>

namespace
{
using juce::X11Symbols;

// Window trees are shallow; a bound keeps a broken tree from looping.
constexpr int maxDepth = 64;

struct TreeNode
{
    bool valid = false;
    ::Window root = 0, parent = 0;
    std::vector<::Window> children;
};

TreeNode queryTree (::Display* display, ::Window window)
{
    TreeNode node;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (X11Symbols::getInstance()->xQueryTree (display, window, &node.root, &node.parent, &children, &count) != 0)
    {
        node.valid = true;

        if (children != nullptr)
        {
            node.children.assign (children, children + count);
            X11Symbols::getInstance()->xFree (children);
        }
    }

    return node;
}

::Display* getDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

bool isShown (::Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    return X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0
           && attributes.map_state == IsViewable;
}

bool isInsideWindow (::Display* display, ::Window focus, ::Window window)
{
    if (focus == None || focus == PointerRoot || window == 0)
        return false;

    for (int depth = 0; depth < maxDepth && focus != 0; ++depth)
    {
        if (focus == window)
            return true;

        const auto node = queryTree (display, focus);

        if (! node.valid || focus == node.root)
            return false;

        focus = node.parent;
    }

    return false;
}
}

unsigned long EmbeddedKeyFocus::getFocus()
{
    auto* display = getDisplay();

    if (display == nullptr)
        return None;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window focus = None;
    int revertTo = 0;
    X11Symbols::getInstance()->xGetInputFocus (display, &focus, &revertTo);
    return focus;
}

bool EmbeddedKeyFocus::isInside (unsigned long focus, unsigned long window)
{
    auto* display = getDisplay();

    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    return isInsideWindow (display, (::Window) focus, (::Window) window);
}

void EmbeddedKeyFocus::giveBack (std::optional<unsigned long> returnTo, unsigned long editorWindow)
{
    auto* display = getDisplay();

    if (display == nullptr || editorWindow == 0)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto target = (::Window) returnTo.value_or (None);
    bool found = returnTo.has_value() && (target == None || target == PointerRoot);

    // Walk up from the editor, asking only about its own ancestors (a window the focus came from
    // may have gone since; asking about it could raise an X error in the host): is that window
    // one of them, or a child of one?
    const auto editorNode = queryTree (display, (::Window) editorWindow);
    const ::Window placedIn = editorNode.valid && editorNode.parent != editorNode.root ? editorNode.parent : 0;

    if (returnTo.has_value() && ! found && target != (::Window) editorWindow)
    {
        auto node = editorNode;

        // Up to the host's top-level window: the root's other children are other windows.
        for (int depth = 0; depth < maxDepth && node.valid && node.parent != 0 && node.parent != node.root; ++depth)
        {
            const auto parent = queryTree (display, node.parent);

            if (target == node.parent || std::find (parent.children.begin(), parent.children.end(), target) != parent.children.end())
            {
                found = isShown (display, target);
                break;
            }

            node = parent;
        }
    }

    ::Window focus = target;

    if (! found)
    {
        if (placedIn == 0 || ! isShown (display, placedIn))
            return;

        focus = placedIn;
    }

    X11Symbols::getInstance()->xSetInputFocus (display, focus, RevertToParent, CurrentTime);
    X11Symbols::getInstance()->xSync (display, False);
}
