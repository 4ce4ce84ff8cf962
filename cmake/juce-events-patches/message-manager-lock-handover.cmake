# MessageManager::Lock: the message thread's callback marks the lock as gained and sets its
# wake-up flag before it signals the lock's event. A thread that sees the flag without waiting
# owns the lock at once; it may finish, release and destroy the lock (the VST3 client keeps a
# MessageManagerLock on the stack) while the message thread still signals the destroyed
# event. The message thread does all of this while it holds the blocking message's critical
# section, so releasing the lock now detaches it from the message under that same critical
# section: the release waits until the message thread is done with the lock object, and the
# message thread never touches it again.
set(KV_PATCH_FILE "messages/juce_MessageManager.cpp")

set(KV_PATCH_ANCHOR [==[
        if (blockingMessage != nullptr)
        {
            blockingMessage->releaseEvent.signal();
            blockingMessage = nullptr;
        }
]==])

set(KV_PATCH_REPLACEMENT [==[
        if (blockingMessage != nullptr)
        {
            // Wait for the message thread to leave this lock's callback (it may still be
            // signalling lockedEvent), and keep it from calling back into this lock again.
            {
                ScopedLock lock (blockingMessage->ownerCriticalSection);
                blockingMessage->owner.set (nullptr);
            }

            blockingMessage->releaseEvent.signal();
            blockingMessage = nullptr;
        }
]==])
