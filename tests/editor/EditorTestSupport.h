#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "tests/support/LogCapture.h"

#include <functional>

namespace juce
{
// JUCE's own step of the message loop (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editortest
{
/** Runs the message loop until the condition holds or the time is up. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

/** One decoded window.__JUCE__.backend.emitByBackend(id, json) call. */
struct EmittedEvent
{
    juce::String eventId;
    juce::var payload;
    bool valid = false;
};

inline EmittedEvent decodeEmit (const juce::String& script)
{
    const juce::String prefix ("window.__JUCE__.backend.emitByBackend(");

    if (! script.startsWith (prefix) || ! script.endsWith (");"))
        return {};

    // Both arguments are JSON string literals, so the argument list reads as a JSON array.
    const auto args = juce::JSON::parse ("[" + script.substring (prefix.length(), script.length() - 2) + "]");

    if (! args.isArray() || args.size() != 2 || ! args[0].isString() || ! args[1].isString())
        return {};

    return { args[0].toString(), juce::JSON::parse (args[1].toString()), true };
}

using ::LogCapture;
}
