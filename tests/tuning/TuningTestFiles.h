#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <unistd.h>

/** A new folder in the temporary folder whose name no other test process uses. */
inline juce::File createUniqueTempFolder()
{
    static std::atomic<int> counter { 0 };
    const auto name = "kv-tuning-test-" + juce::String ((int) ::getpid()) + "-" + juce::String (++counter) + "-"
                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    folder.createDirectory();
    return folder;
}

/** A text file in a folder of its own, removed when the object goes. */
class TempTextFile
{
public:
    TempTextFile (const juce::String& text, const juce::String& fileName)
        : folder (createUniqueTempFolder())
    {
        file = folder.getChildFile (fileName);
        file.replaceWithText (text, false, false, nullptr);
    }

    ~TempTextFile() { folder.deleteRecursively(); }

    juce::File file;

private:
    juce::File folder;
};
