/*
 * Implements the linker wrappers and their controls. The setters store the pause length, the
 * message thread's id and the per-thread write pauses in atomics, and watchObject publishes
 * address ranges. On each call, the wrappers consult this state before or after forwarding to the
 * real functions.
 */
#include "RaceWindowPauses.h"

#include <array>
#include <atomic>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

extern "C"
{
int __real_pthread_mutex_lock (pthread_mutex_t*);
ssize_t __real_write (int, const void*, size_t);
}

namespace
{
std::atomic<int> pauseNanoseconds { 200'000 };
std::atomic<bool> messageThreadSet { false };
std::atomic<pthread_t> messageThread {};
// Thread-local, so only threads that call pauseAfterPosting themselves sleep after writes.
thread_local bool pausesAfterWrite = false;

struct Range
{
    std::atomic<const char*> begin { nullptr };
    std::atomic<std::size_t> size { 0 };
};

std::array<Range, Kestrune::RaceWindow::maxWatchedObjects> watched;

void pauseBriefly()
{
    // nanosleep rather than std::this_thread: the wrappers may run before static initialisation.
    timespec time { 0, pauseNanoseconds.load (std::memory_order_relaxed) };
    ::nanosleep (&time, nullptr);
}

bool isWatched (const void* address)
{
    const auto* p = static_cast<const char*> (address);

    for (auto& range : watched)
    {
        const auto* begin = range.begin.load (std::memory_order_acquire);
        // A range counts only while its begin is non-null; the acquire load pairs with
        // watchObject's release store, so the size read next is the one stored with it.
        if (begin != nullptr && p >= begin && p < begin + range.size.load (std::memory_order_relaxed))
            return true;
    }

    return false;
}
} // namespace

extern "C" int __wrap_pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // The cheap flag test comes first, so every thread skips the range scan except the named
    // message thread, and it skips the scan too until setMessageThread (true) has run.
    if (messageThreadSet.load (std::memory_order_acquire)
        && pthread_equal (messageThread.load (std::memory_order_relaxed), pthread_self())
        && isWatched (mutex))
        pauseBriefly();

    return __real_pthread_mutex_lock (mutex);
}

extern "C" ssize_t __wrap_write (int fd, const void* data, size_t size)
{
    // The pause follows the real write, so the message has already been posted while the thread
    // sleeps.
    const auto written = __real_write (fd, data, size);

    if (pausesAfterWrite)
        pauseBriefly();

    return written;
}

namespace Kestrune::RaceWindow
{
void setPauseMicroseconds (int microseconds)
{
    pauseNanoseconds.store (microseconds * 1000);
}

void setMessageThread (bool isCallingThreadTheMessageThread)
{
    // The flag is cleared before the id changes and set only after it, so a reader that sees the
    // flag set also sees the id stored before it.
    messageThreadSet.store (false);

    if (isCallingThreadTheMessageThread)
    {
        messageThread.store (pthread_self());
        messageThreadSet.store (true);
    }
}

void pauseAfterPosting (bool shouldPause)
{
    pausesAfterWrite = shouldPause;
}

void watchObject (int slot, const void* begin, std::size_t size)
{
    auto& range = watched[(std::size_t) slot];
    // Clearing begin first stops readers from matching the old begin against the new size while
    // the slot changes.
    range.begin.store (nullptr, std::memory_order_release);
    range.size.store (size, std::memory_order_relaxed);
    range.begin.store (static_cast<const char*> (begin), std::memory_order_release);
}
} // namespace Kestrune::RaceWindow
