/*
 * Keeps preset files on disk: a factory folder of category subfolders and a user folder. Saving
 * turns the parameters' current normalised values into one-line JSON and replaces the target
 * through a temporary file and a rename. Loading reads a size-bounded regular file, parses it with
 * JsonReader, and pushes each finite numeric member into the parameter tree. presetNames caches
 * every preset name, sorted ignoring case; refreshPresetList rebuilds it after writes and
 * deletions, and the next and previous selectors walk it. currentPresetName is the state each
 * successful load or save sets.
 */
#include "presets/PresetManager.h"
#include "presets/JsonReader.h"
#include "presets/PresetJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace
{
/** Upper-case comparison, then character codes, so the order never depends on
    the order the file system lists files in. */
void sortIgnoringCase (juce::StringArray& names)
{
    // The tie-break on character codes makes the order total: "abc" and "ABC" are equal ignoring
    // case, and "ABC" then comes first because 'A' has the lower code.
    std::stable_sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b)
    {
        const int folded = a.compareIgnoreCase (b);
        return folded != 0 ? folded < 0 : a.compare (b) < 0;
    });
}

/** "*.json" regular files directly inside the folder, sorted by name. */
juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    // Only files directly in the folder are searched, not subfolders, and sorting gives a fixed
    // order.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    files.sort();
    return files;
}

juce::StringArray namesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& file : files)
        names.add (file.getFileNameWithoutExtension());
    return names;
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes. A directory, device or FIFO
    // is rejected before any stream opens it.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& tree, juce::String name)
    : parameterTree (&tree), pluginName (std::move (name))
{
}

juce::File PresetManager::getPresetsFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library")
        .getChildFile (pluginName)
        .getChildFile ("Presets");
}

bool PresetManager::isUsableName (const juce::String& name, bool isFolder)
{
    // A separator or colon in the name is refused. "." and ".." are refused only as folder names,
    // where they would name the folder itself or its parent; as a file name "." becomes "..json"
    // inside the folder.
    if (name.containsAnyOf ("/\\:"))
        return false;
    return ! (isFolder && (name == "." || name == ".."));
}

juce::Array<juce::File> PresetManager::categoryFolders() const
{
    const auto factory = factoryFolder();
    // Without a factory folder the list is empty, and every caller of categoryFolders then sees no
    // factory presets.
    if (! factory.isDirectory())
        return {};
    auto folders = factory.findChildFiles (juce::File::findDirectories, false);
    folders.sort();
    return folders;
}

bool PresetManager::factoryPresetsExist() const
{
    for (const auto& folder : categoryFolders())
        if (! presetFilesIn (folder).isEmpty())
            return true;
    return false;
}

juce::StringArray PresetManager::scanPresetNames() const
{
    juce::StringArray names;
    for (const auto& folder : categoryFolders())
        names.addArray (namesOf (presetFilesIn (folder)));

    if (userFolder().isDirectory())
        for (const auto& name : namesOf (presetFilesIn (userFolder())))
            if (! names.contains (name))
                names.add (name);

    sortIgnoringCase (names);
    return names;
}

void PresetManager::refreshPresetList()
{
    presetNames = scanPresetNames();
}

bool PresetManager::replaceFileWithText (const juce::File& target, const juce::String& text)
{
    // Hidden and not "*.json": a listing never counts it as a preset, even when a
    // crash leaves it behind.
    const auto temporary = target.getSiblingFile (
        "." + target.getFileName() + ".tmp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

    const auto numBytes = text.getNumBytesAsUTF8();
    bool written = false;
    {
        juce::FileOutputStream out (temporary, 16384);
        if (out.openedOk())
        {
            // FileOutputStream opens an existing file for appending, so setPosition and truncate
            // throw away whatever a leftover file of that name held.
            out.setPosition (0);
            out.truncate();
            written = out.write (text.toRawUTF8(), numBytes);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    // A short write (a file size limit, a full disk) fails no call above when it happens
    // as the buffer is flushed: only the size on disk tells. And the rename replaces the
    // target in one step, so the old file stays whole until the new one is complete.
    written = written && temporary.getSize() == (juce::int64) numBytes;

    // rename replaces an existing target in one step. After a failed or short write, or a failed
    // rename, the temporary is deleted and the target keeps its old contents.
    if (written && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    temporary.deleteFile();
    return false;
}

void PresetManager::writeFactoryPresets (const std::vector<FactoryPreset>& presets)
{
    for (const auto& preset : presets)
    {
        // Each preset is written to its category folder as <name>.json. A later preset with the
        // same category and name replaces the earlier file, and the list is refreshed once after
        // the loop.
        const auto folder = factoryFolder().getChildFile (preset.category);
        folder.createDirectory();

        auto* parameters = new juce::DynamicObject();
        for (const auto& [id, value] : preset.parameterValues)
            if (! excludedParameterIds.contains (id))
                parameters->setProperty (id, (double) value);

        auto* object = new juce::DynamicObject();
        object->setProperty ("parameters", juce::var (parameters));
        object->setProperty ("version", "1.0.0");
        object->setProperty ("plugin", pluginName);
        object->setProperty ("category", preset.category);
        object->setProperty ("factory", true);

        replaceFileWithText (folder.getChildFile (preset.name + ".json"), PresetJson::toText (juce::var (object)));
    }

    refreshPresetList();
}

bool PresetManager::isFactoryPreset (const juce::String& name) const
{
    // Only the category folders are searched. A name counts as factory when any category holds a
    // file of that name.
    if (name.isEmpty() || ! isUsableName (name, false))
        return false;
    for (const auto& folder : categoryFolders())
        if (folder.getChildFile (name + ".json").existsAsFile())
            return true;
    return false;
}

juce::var PresetManager::createPresetJson() const
{
    auto* parameters = new juce::DynamicObject();
    // Only parameters that have an ID are written, keyed by paramID, each with its normalised 0..1
    // value from getValue, in the processor's parameter order.
    for (auto* parameter : parameterTree->processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (! excludedParameterIds.contains (withId->paramID))
                parameters->setProperty (withId->paramID, (double) parameter->getValue());

    auto* object = new juce::DynamicObject();
    object->setProperty ("parameters", juce::var (parameters));
    object->setProperty ("version", "1.0.0");
    object->setProperty ("plugin", pluginName);
    return juce::var (object);
}

bool PresetManager::applyPresetJson (const juce::var& preset)
{
    // Anything but an object is rejected. An object without a "parameters" object still returns
    // true and changes nothing.
    auto* object = preset.getDynamicObject();
    if (object == nullptr)
        return false;

    if (auto* parameters = object->getProperty ("parameters").getDynamicObject())
    {
        for (const auto& member : parameters->getProperties())
        {
            const auto id = member.name.toString();
            if (excludedParameterIds.contains (id))
                continue;
            // Ids the tree does not know are skipped, so a file that names other parameters still
            // applies the ones that match.
            auto* parameter = parameterTree->getParameter (id);
            if (parameter == nullptr)
                continue;

            // A file is outside input: only a finite JSON number reaches a parameter (a
            // string, a boolean, an array or an object is no value), and the host is told
            // a value inside 0..1.
            const auto& v = member.value;
            if (! (v.isInt() || v.isInt64() || v.isDouble()))
                continue;
            const auto value = static_cast<double> (v);
            if (! std::isfinite (value))
                continue;
            // Out-of-range values are clamped: 1.7 sets 1.0 and -3 sets 0.0. Each member applied
            // notifies the host once.
            parameter->setValueNotifyingHost ((float) juce::jlimit (0.0, 1.0, value));
        }
    }
    return true;
}

juce::var PresetManager::readPresetFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};

    juce::FileInputStream in (file);
    // The size is checked before reading, and the read is capped at one byte over the limit. A
    // file that grows between the two checks is rejected instead of being cut short into truncated
    // JSON.
    if (! in.openedOk() || in.getTotalLength() > maxFileBytes)
        return {};

    juce::MemoryBlock data;
    if (in.readIntoMemoryBlock (data, maxFileBytes + 1) > (size_t) maxFileBytes)
        return {};

    juce::var parsed;
    // The bytes are decoded as UTF-8. Any status but parsed, tooDeep and tooManyMembers included,
    // yields void.
    if (JsonReader::parse (data.toString(), parsed, maxNestingDepth) != JsonReader::Status::parsed)
        return {};
    return parsed;
}

bool PresetManager::loadFile (const juce::File& file)
{
    const auto parsed = readPresetFile (file);
    // Only an object is applied. Empty text parses to void, so an empty file loads nothing and
    // returns false.
    return parsed.isObject() && applyPresetJson (parsed);
}

bool PresetManager::savePreset (const juce::String& name)
{
    if (name.isEmpty() || ! isUsableName (name, false))
        return false;

    // Names used in any category are refused. Without this a user file could share a factory name,
    // and loadPresetByName, which tries factory folders first, would never reach it.
    if (isFactoryPreset (name))
    {
        juce::Logger::writeToLog ("[PresetManager] Cannot overwrite factory preset: " + name);
        return false;
    }

    userFolder().createDirectory();
    if (! replaceFileWithText (userFolder().getChildFile (name + ".json"), PresetJson::toText (createPresetJson())))
        return false;

    // currentPresetName changes only after the file has been fully replaced.
    currentPresetName = name;
    refreshPresetList();
    return true;
}

bool PresetManager::loadPresetByName (const juce::String& name)
{
    if (name.isEmpty() || ! isUsableName (name, false))
        return false;

    // Categories are tried in sorted order before the user folder, so a factory file wins over a
    // user file of the same name. A file that exists but fails to load lets the search go on.
    for (const auto& folder : categoryFolders())
    {
        const auto file = folder.getChildFile (name + ".json");
        if (file.existsAsFile() && loadFile (file))
        {
            currentPresetName = name;
            return true;
        }
    }

    const auto file = userFolder().getChildFile (name + ".json");
    if (file.existsAsFile() && loadFile (file))
    {
        currentPresetName = name;
        return true;
    }
    return false;
}

bool PresetManager::loadPresetFromCategory (const juce::String& category, const juce::String& name)
{
    if (category.isEmpty() || name.isEmpty() || ! isUsableName (category, true) || ! isUsableName (name, false))
        return false;

    // Naming the category picks the exact file when the same preset name sits in several
    // categories, which loadPresetByName cannot do.
    const auto file = factoryFolder().getChildFile (category).getChildFile (name + ".json");
    if (! file.existsAsFile() || ! loadFile (file))
        return false;

    currentPresetName = name;
    return true;
}

bool PresetManager::deletePreset (const juce::String& name)
{
    if (name.isEmpty() || ! isUsableName (name, false) || isFactoryPreset (name))
        return false;

    const auto file = userFolder().getChildFile (name + ".json");
    if (! file.existsAsFile() || ! file.deleteFile())
        return false;

    // Deleting the current preset resets only the name to "Default"; parameter values stay as they
    // are.
    if (name == currentPresetName)
        currentPresetName = "Default";
    refreshPresetList();
    return true;
}

std::map<juce::String, juce::StringArray> PresetManager::getPresetListWithCategories() const
{
    std::map<juce::String, juce::StringArray> result;
    for (const auto& folder : categoryFolders())
    {
        auto names = namesOf (presetFilesIn (folder));
        if (! names.isEmpty())
        {
            sortIgnoringCase (names);
            // Each category is keyed by its folder name, and a category with no presets is left
            // out of the map.
            result[folder.getFileName()] = std::move (names);
        }
    }

    if (userFolder().isDirectory())
    {
        auto names = namesOf (presetFilesIn (userFolder()));
        if (! names.isEmpty())
        {
            sortIgnoringCase (names);
            result["User"] = std::move (names);
        }
    }
    return result;
}

juce::String PresetManager::selectNextPreset()     { return selectAdjacentPreset (1); }
juce::String PresetManager::selectPreviousPreset() { return selectAdjacentPreset (-1); }

juce::String PresetManager::selectAdjacentPreset (int step)
{
    // An empty cache is rebuilt here once. Otherwise the writes and deletions in this file refresh
    // it, so files added from outside show up only after one of those runs.
    if (presetNames.isEmpty())
        refreshPresetList();

    const int n = presetNames.size();
    if (n == 0)
        return currentPresetName;

    // Start past every copy of the current name (it may be listed once per
    // category), or before the first / after the last name when it is not listed.
    int start = step > 0 ? -1 : n;
    // Forward steps start after the last copy of the current name and backward steps before the
    // first, so repeats never lead back to it. With [A, B, B, C] and current B, step 1 starts at 2
    // and reaches C; step -1 starts at 1 and reaches A.
    for (int i = 0; i < n; ++i)
        if (presetNames[i] == currentPresetName)
        {
            start = i;
            if (step < 0)
                break;
        }

    juce::StringArray tried;
    for (int k = 1; k <= n; ++k)
    {
        // The double modulo keeps the index in 0..n-1 for negative steps. With n = 4, start 0 and
        // step -1, k = 1 gives ((-1 % 4) + 4) % 4 = 3, the last name.
        const auto& name = presetNames[((start + step * k) % n + n) % n];
        // Copies of the current name and names that already failed to load are skipped. After n
        // tries the current name is returned unchanged.
        if (name == currentPresetName || tried.contains (name))
            continue;
        if (loadPresetByName (name))
            return name;
        tried.add (name);
    }
    return currentPresetName;
}
