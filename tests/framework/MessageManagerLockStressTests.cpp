// The message-thread lock under load: threads take and release it while the message thread
// dispatches, each round with a lock object of its own that is destroyed as soon as it is
// released (as the VST3 client does on Linux when the host creates the editor, changes its
// scale or releases its component pointers). The message thread must be done with a lock
// object before its owner can release and destroy it.
//
// On its own that race needs the message thread to be preempted at one exact point, so the
// rounds here widen its two windows (RaceWindowPauses.h): the worker pauses right after posting
// its lock message, and the message thread pauses after flagging the lock as gained and before
// signalling it. A lock whose release does not wait for the message thread is then destroyed
// while the message thread still uses it in most rounds: a crash, or a report in the
// sanitizer builds.
#include "RaceWindowPauses.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace juce
{
// The framework's own Linux message pump (the plug-in's message thread runs the same call).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
namespace RaceWindow = Kestrune::RaceWindow;

enum class LockForm
{
    enter,                // MessageManager::Lock on the heap: entered, released, deleted
    tryEnter,             // the same through tryEnter
    messageManagerLock    // MessageManagerLock on the stack, the VST3 client's form
};

struct LockCase
{
    const char* name;
    LockForm form;
    int workers;
    int roundsPerWorker;
};

// Takes the lock in the given form, runs `whileLocked` under it, releases and destroys it.
// The lock object is watched (slot `slot`) for as long as it exists.
template <typename Body>
bool runLocked (LockForm form, int slot, Body&& whileLocked)
{
    bool gained = false;

    if (form == LockForm::messageManagerLock)
    {
        std::optional<juce::MessageManagerLock> lock;
        RaceWindow::watchObject (slot, &lock, sizeof (lock));
        lock.emplace();
        gained = lock->lockWasGained();
        if (gained)
            whileLocked();
        lock.reset();
    }
    else
    {
        auto lock = std::make_unique<juce::MessageManager::Lock>();
        RaceWindow::watchObject (slot, lock.get(), sizeof (*lock));

        if (form == LockForm::enter)
        {
            lock->enter();
            gained = true;
        }
        else
        {
            gained = lock->tryEnter();   // nothing aborts it, so it returns once gained
        }

        if (gained)
        {
            whileLocked();
            lock->exit();
        }

        lock.reset();
    }

    RaceWindow::watchObject (slot, nullptr, 0);
    return gained;
}

class MessageManagerLockStress : public ::testing::TestWithParam<LockCase>
{
protected:
    void TearDown() override
    {
        RaceWindow::setMessageThread (false);
    }
};

TEST_P (MessageManagerLockStress, ReleasedLocksAreDestroyedOnlyAfterTheMessageThreadIsDoneWithThem)
{
    const auto param = GetParam();
    ASSERT_LE (param.workers, RaceWindow::maxWatchedObjects);

    auto* mm = juce::MessageManager::getInstance();
    ASSERT_TRUE (mm->isThisTheMessageThread());

    // Changed without atomics both by the workers under the lock and by the message thread
    // between messages: the lock must keep them apart, or increments are lost.
    long long sharedCount = 0;
    long long messageThreadSteps = 0;
    std::atomic<int> refusedLocks { 0 }, lockHeldWithoutOwnership { 0 };
    std::atomic<int> running { param.workers };

    RaceWindow::setPauseMicroseconds (200);
    RaceWindow::setMessageThread (true);

    std::vector<std::thread> workers;
    for (int w = 0; w < param.workers; ++w)
    {
        workers.emplace_back ([&, w]
        {
            RaceWindow::pauseAfterPosting (true);

            for (int round = 0; round < param.roundsPerWorker; ++round)
            {
                const auto gained = runLocked (param.form, w, [&]
                {
                    if (! mm->currentThreadHasLockedMessageManager())
                        lockHeldWithoutOwnership.fetch_add (1);
                    ++sharedCount;
                });

                if (! gained)
                    refusedLocks.fetch_add (1);
            }

            RaceWindow::pauseAfterPosting (false);
            running.fetch_sub (1);
            juce::MessageManager::callAsync ([] {});   // wakes the message thread to see it
        });
    }

    // This thread is the message thread: it sleeps until a message comes and dispatches it,
    // until every worker is done.
    while (running.load() > 0)
    {
        ++sharedCount;
        ++messageThreadSteps;
        juce::dispatchNextMessageOnSystemQueue (false);
    }

    for (auto& worker : workers)
        worker.join();

    RaceWindow::setMessageThread (false);
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}

    EXPECT_EQ (refusedLocks.load(), 0);
    EXPECT_EQ (lockHeldWithoutOwnership.load(), 0);
    EXPECT_EQ (sharedCount, (long long) param.workers * param.roundsPerWorker + messageThreadSteps);
}

// One worker meets the message thread's answer most often; several check that the lock still
// keeps them apart from each other and from the message thread.
INSTANTIATE_TEST_SUITE_P (LockForms, MessageManagerLockStress,
                          ::testing::Values (LockCase { "Enter", LockForm::enter, 1, 1000 },
                                             LockCase { "TryEnter", LockForm::tryEnter, 1, 1000 },
                                             LockCase { "MessageManagerLock", LockForm::messageManagerLock, 1, 1000 },
                                             LockCase { "MessageManagerLockFromFourThreads", LockForm::messageManagerLock, 4, 250 }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
