#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace editortest
{
/** Sets an environment variable (or, given nullptr, removes it) while it exists, then puts
    back what was there, or removes it again when there was none. Given only a name, it just
    puts the variable back afterwards. */
struct ScopedEnv
{
    explicit ScopedEnv (const char* variable) : name (variable)
    {
        if (const auto* value = std::getenv (name))
            previous = std::string (value);
    }

    ScopedEnv (const char* variable, const char* value) : ScopedEnv (variable)
    {
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

    const char* name;
    std::optional<std::string> previous;
};

/** A stand-in for the system's zenity, first on PATH while it exists: it records its
    working folder and arguments, one a line, and answers with the path in its answer file
    (an empty answer is a cancel: no output, exit code 1, as zenity does). */
struct FakeZenity
{
    explicit FakeZenity (const juce::File& folder) : bin (folder.getChildFile ("bin"))
    {
        bin.createDirectory();
        const auto script = bin.getChildFile ("zenity");
        script.replaceWithText ("#!/bin/sh\n"
                                "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record().getFullPathName() + "'\n"
                                "answer=$(cat '" + answerFile().getFullPathName() + "')\n"
                                "[ -n \"$answer\" ] || exit 1\n"
                                "printf '%s\\n' \"$answer\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);
    }

    juce::File record() const { return bin.getChildFile ("record.txt"); }
    juce::File answerFile() const { return bin.getChildFile ("answer.txt"); }

    static juce::String pathWith (const juce::File& folder)
    {
        const auto* path = std::getenv ("PATH");
        return folder.getFullPathName() + ":" + (path != nullptr ? path : "");
    }

    juce::File bin;
    ScopedEnv path { "PATH", pathWith (bin).toRawUTF8() };
    // Outside a KDE session kdialog is not preferred, even where it is installed.
    ScopedEnv kde { "KDE_FULL_SESSION", nullptr };
};

/** Makes a folder the working folder while it exists, then puts the earlier one back. */
struct WorkingFolder
{
    explicit WorkingFolder (const juce::File& folder) : previous (juce::File::getCurrentWorkingDirectory())
    {
        folder.createDirectory();
        folder.setAsCurrentWorkingDirectory();
    }

    ~WorkingFolder() { previous.setAsCurrentWorkingDirectory(); }

    juce::File previous;
};
}
