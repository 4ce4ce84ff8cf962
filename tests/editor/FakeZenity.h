#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace editortest
{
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

        const auto* path = std::getenv ("PATH");
        previousPath = path != nullptr ? path : "";
        ::setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);

        // Outside a KDE session kdialog is not preferred, even where it is installed.
        if (const auto* kde = std::getenv ("KDE_FULL_SESSION"))
            previousKde = kde;
        ::unsetenv ("KDE_FULL_SESSION");
    }

    ~FakeZenity()
    {
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
        if (previousKde.isNotEmpty())
            ::setenv ("KDE_FULL_SESSION", previousKde.toRawUTF8(), 1);
    }

    juce::File record() const { return bin.getChildFile ("record.txt"); }
    juce::File answerFile() const { return bin.getChildFile ("answer.txt"); }

    juce::File bin;
    juce::String previousPath, previousKde;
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
