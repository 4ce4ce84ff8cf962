#pragma once

#include <juce_core/juce_core.h>

/** A text file in the temporary folder, removed when the object goes. */
class TempTextFile
{
public:
    TempTextFile (const juce::String& text, const juce::String& fileName)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("kv-tuning-test", "", false))
    {
        folder.createDirectory();
        file = folder.getChildFile (fileName);
        file.replaceWithText (text, false, false, nullptr);
    }

    ~TempTextFile() { folder.deleteRecursively(); }

    juce::File file;

private:
    juce::File folder;
};
