// Pauses that widen two race windows of the message-thread lock, so a stress test meets them in
// most rounds instead of once in a great many (on a real machine they need a thread to be
// preempted at one exact instruction).
//
// The test executable is linked with -Wl,--wrap=pthread_mutex_lock,--wrap=write: every call
// from the code compiled into it (the framework included) passes through the wrappers here,
// which do nothing until a test arms them.
//  - A worker thread marked with `pauseAfterPosting` sleeps briefly after each write(), i.e.
//    right after it has posted its lock message, so the message thread answers the message
//    before the worker looks for the answer.
//  - The message thread, once named with `setMessageThread`, sleeps briefly before it locks a
//    mutex that lies inside a registered lock object, i.e. after it has flagged the lock as
//    gained and before it signals the lock's event.
#pragma once

#include <cstddef>

namespace Kestrune::RaceWindow
{
constexpr int maxWatchedObjects = 8;

void setPauseMicroseconds (int microseconds);

// Names the calling thread as the message thread whose mutex locks inside watched objects
// pause (or, with false, names none).
void setMessageThread (bool isCallingThreadTheMessageThread);

// Whether the calling thread pauses after each write().
void pauseAfterPosting (bool shouldPause);

// Registers (or, with nullptr, clears) the object in `slot` whose mutexes the message thread pauses on.
void watchObject (int slot, const void* begin, std::size_t size);
}
