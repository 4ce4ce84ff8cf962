# XEmbedComponent, when the embedded window may not resize it, answers the window's configure
# event by posting a call that puts the window back to the component's bounds. That call
# captured the component's implementation by raw pointer, so when the component was deleted
# before the message loop got to it (an editor closing while its web view's window still
# settles) it ran on freed memory. The call now holds the component through a SafePointer and
# does nothing once the component has gone.
set(KV_PATCH_FILE "native/juce_linux_XEmbedComponent.cpp")

set(KV_PATCH_ANCHOR [==[
                        MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});
]==])

set(KV_PATCH_REPLACEMENT [==[
                        MessageManager::callAsync ([safeOwner = Component::SafePointer<XEmbedComponent> (&owner)]
                        {
                            if (safeOwner != nullptr)
                                safeOwner->updateEmbeddedBounds();
                        });
]==])
