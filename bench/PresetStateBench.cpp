// Restoring hostile plug-in states, and the cost of creating an instance with and without
// a preset folder on disk (time and memory per instance).
#include "plugin/PluginProcessor.h"
#include "plugin/PluginState.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <cstdlib>
#include <filesystem>

namespace
{
// Frames XML as a state: the magic number and the UTF-8 byte count as two 4-byte ints, then the
// text, then a zero byte. A 4-byte text such as "<a/>" makes a 13-byte block.
juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) PluginState::magicNumber);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock();
}

KVessikAudioProcessor& sharedProcessor()
{
    // One processor for the whole process, built on first use inside main's JUCE scope. The
    // restore benchmarks reuse it.
    static KVessikAudioProcessor processor;
    return processor;
}

juce::String savedXml()
{
    juce::MemoryBlock block;
    sharedProcessor().getStateInformation (block);
    // Skips the 8-byte header and the final zero byte, the layout blockOf writes; from a 13-byte
    // block it keeps bytes 8 to 11.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

juce::MemoryBlock fixture (int which)
{
    const auto xml = savedXml();
    const auto deep = [] (int levels)
    {
        return "<KVessikParameters>" + juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels) + "</KVessikParameters>";
    };
    juce::String intervals ("0");
    // 5000 further values 0.24 apart, ending at 1200, each written with six decimals.
    for (int i = 1; i <= 5000; ++i)
        intervals << "," << juce::String (i * 0.24, 6);

    switch (which)
    {
        case 0:  return blockOf (xml);                                                             // a normal state
        case 1:  return blockOf (deep (30000));                                                    // refused before parsing
        case 2:  return blockOf ("<!DOCTYPE K [<!ENTITY a \"&a;\">]>" + xml);                      // refused before parsing
        // Unknown elements 200 short of PluginState::maxElements, inserted ahead of the tuning
        // element.
        case 3:  return blockOf (xml.replace ("<tuningEngine", juce::String::repeatedString ("<Unknown a=\"1\"/>", PluginState::maxElements - 200) + "<tuningEngine"));
        case 4:  return blockOf (xml.replace ("value=\"", "value=\"nan").replace ("<tuningEngine", juce::String::repeatedString (xml.fromFirstOccurrenceOf ("<PARAM", true, false).upToFirstOccurrenceOf ("/>", true, false), 3000) + "<tuningEngine"));
        case 5:  return blockOf (xml.replace ("intervals=\"", "intervals=\"" + intervals + ",").replace (",0.000000,100.000000", ","));
        // One attribute 20000 bytes short of PluginState::maxXmlBytes.
        case 6:  return blockOf (xml.replace ("<KVessikParameters>", "<KVessikParameters a=\"" + juce::String::repeatedString ("x", PluginState::maxXmlBytes - 20000) + "\">"));
        default: break;
    }
    // Any other index, here 7: 1 MiB of random bytes with no header, seeded with 1 so every run
    // restores the same bytes.
    juce::MemoryBlock garbage (1 << 20);
    juce::Random (1).fillBitsRandomly (garbage.getData(), garbage.getSize());
    return garbage;
}

// Indexed by the benchmark argument, in the order of the switch cases.
const char* const fixtureNames[] { "normal", "nested30000", "entityLoop", "3900Unknown", "3000DuplicateNanParams",
                                   "5000Intervals", "1MiBAttribute", "1MiBGarbage" };

void BM_RestoreState (benchmark::State& state)
{
    // Built once outside the timed loop, so only setStateInformation is timed.
    const auto block = fixture ((int) state.range (0));
    auto& processor = sharedProcessor();
    for (auto _ : state)
        processor.setStateInformation (block.getData(), (int) block.getSize());
    state.SetLabel (fixtureNames[state.range (0)]);
    state.counters["bytes"] = (double) block.getSize();
}
BENCHMARK (BM_RestoreState)->DenseRange (0, 7)->Unit (benchmark::kMillisecond);

juce::File presetsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library");
}

size_t heapInUse()
{
    // glibc's counters: uordblks is the bytes allocated in the heap arenas and hblkhd the bytes in
    // mmapped blocks.
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

void createInstances (benchmark::State& state, bool withPresetFolder)
{
    sharedProcessor(); // the process's factory wavetables exist already (shared by instances)
    double bytes = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Removing the folder before each instance means every constructor finds no preset folder.
        if (! withPresetFolder)
            presetsFolder().deleteRecursively();
        const auto before = heapInUse();
        state.ResumeTiming();

        auto processor = std::make_unique<KVessikAudioProcessor>();

        state.PauseTiming();
        // Heap growth while the instance is alive. The counter keeps the last iteration's figure,
        // and destruction stays untimed.
        bytes = (double) (heapInUse() - before);
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["heapBytesPerInstance"] = bytes;
}

void BM_CreateInstanceWithPresetFolder (benchmark::State& state)    { createInstances (state, true); }
void BM_CreateInstanceWithoutPresetFolder (benchmark::State& state) { createInstances (state, false); }
BENCHMARK (BM_CreateInstanceWithPresetFolder)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CreateInstanceWithoutPresetFolder)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // Instances write presets under HOME: keep them in a folder of our own.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvessik-bench-home-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place and creates the folder; if it fails, main returns 2
    // before any benchmark runs.
    if (::mkdtemp (pattern.data()) == nullptr)
        return 2;
    ::setenv ("HOME", pattern.c_str(), 1);

    int result = 0;
    {
        // JUCE is initialised around all runs and shut down before the temporary home is removed.
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ignored;
    // This overload reports failure through the error_code instead of throwing, so a cleanup
    // problem leaves the exit status unchanged.
    std::filesystem::remove_all (pattern, ignored);
    return result;
}
