// presetlevels: plays every factory preset of a bundle as a held chord and as single
// notes and prints its peak and held level, one line per render, for staging the
// bank's levels. Not part of the test suite.
//
//   presetlevels <bundle.vst3> [--rates 44100,48000] [--hold 4] [--tail 0.5]
//                [--chord 48,52,55,60] [--chord-velocity 0.8]
//                [--singles 48] [--single-velocity 1] [--settle 0.05] [--rotate 0]
//                [--category NAME] [--preset NAME,NAME..] [--onset LATER [--state FILE]]
//
// Output (tab-separated): category, preset, rate, what was played, peak dBFS, RMS dBFS
// over the last second of the hold, and whether the preset sustains. The instance runs
// under a fresh temporary HOME, so the presets are the ones the bundle writes itself.
//
// --onset LATER (seconds, e.g. 0.1) measures how each preset starts instead, as a render
// right after a project is opened would: the preset's saved state is restored into a fresh
// instance, which the render then prepares, and each take is played from sample 0; the same
// take played LATER seconds into a later render of that instance, on the same voices, is the
// reference (see PresetRender::measureOnset). Output
// (tab-separated): category, preset, rate, take, the excess in dB of the first 20 ms, of
// 0-10, 10-20, 20-40 and 40-60 ms, then the peak dBFS of the first 100 ms from sample 0 and
// from LATER; a summary per take ends the run ("#" lines). The takes are held for --hold.
// With --state FILE (a saved state, or the plug-in's own state block) only that state is
// measured, instead of the factory bank.
#include "tools/presetlevels/PresetRender.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace
{
std::vector<double> numberList (const juce::String& text)
{
    std::vector<double> values;
    for (const auto& item : juce::StringArray::fromTokens (text, ",", ""))
        if (item.trim().isNotEmpty())
            values.push_back (item.trim().getDoubleValue());
    return values;
}

int run (const juce::StringArray& args)
{
    if (args.isEmpty())
    {
        std::cerr << "usage: presetlevels <bundle.vst3> [--rates A,B] [--hold S] [--tail S] [--chord N,N,..] "
                     "[--chord-velocity V] [--singles N,..] [--single-velocity V] [--settle S] [--rotate K] [--category NAME] "
                     "[--preset NAME,..] [--onset LATER [--state FILE]]\n";
        return 2;
    }

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]));
    std::map<juce::String, juce::String> options { { "--rates", "44100,48000" }, { "--hold", "4" }, { "--tail", "0.5" },
                                                   { "--chord", "48,52,55,60" }, { "--chord-velocity", "0.8" },
                                                   { "--singles", "48" }, { "--single-velocity", "1" },
                                                   { "--settle", "0.05" }, { "--rotate", "0" }, { "--category", "" }, { "--preset", "" },
                                                   { "--onset", "" }, { "--state", "" } };
    for (int i = 1; i + 1 < args.size(); i += 2)
    {
        if (options.count (args[i]) == 0)
        {
            std::cerr << "presetlevels: unknown option " << args[i] << "\n";
            return 2;
        }
        options[args[i]] = args[i + 1];
    }

    const double hold = options["--hold"].getDoubleValue();
    const double tail = options["--tail"].getDoubleValue();
    std::vector<int> chord;
    for (double n : numberList (options["--chord"]))
        chord.push_back ((int) n);

    struct Take { juce::String label; juce::MidiMessageSequence notes; };
    std::vector<Take> takes;
    if (! chord.empty())
        takes.push_back ({ "chord", PresetRender::heldNotes (chord, (float) options["--chord-velocity"].getDoubleValue(), hold) });

    // --rotate K: the chord again with 1 to K quiet low notes held first, so that it lands on
    // other voices, whose oscillators start at other phases (each at velocity 1 of 127, well
    // under the chord's level).
    for (int k = 1; k <= options["--rotate"].getIntValue() && ! chord.empty(); ++k)
    {
        juce::MidiMessageSequence notes;
        for (int b = 0; b < k; ++b)
        {
            notes.addEvent (juce::MidiMessage::noteOn (1, 24 + b, (juce::uint8) 1).withTimeStamp (0.0));
            notes.addEvent (juce::MidiMessage::noteOff (1, 24 + b).withTimeStamp (hold));
        }
        // The chord a millisecond later, once the quiet notes hold their voices.
        auto chordNotes = PresetRender::heldNotes (chord, (float) options["--chord-velocity"].getDoubleValue(), hold);
        chordNotes.addTimeToMessages (0.001);
        notes.addSequence (chordNotes, 0.0);
        notes.updateMatchedPairs();
        takes.push_back ({ "chord+" + juce::String (k), notes });
    }
    for (double n : numberList (options["--singles"]))
        takes.push_back ({ "note" + juce::String ((int) n),
                           PresetRender::heldNotes ({ (int) n }, (float) options["--single-velocity"].getDoubleValue(), hold) });

    PluginHost host;
    juce::String error;
    auto instance = host.load (bundle, 48000.0, 512, error);
    if (instance == nullptr)
    {
        std::cerr << "presetlevels: " << error << "\n";
        return 1;
    }

    struct OnsetSummary { int presets = 0, overOneDb = 0; double largest = -1.0e9; juce::String largestPreset; float loudestPeak = 0.0f; };
    std::map<juce::String, OnsetSummary> onsetSummaries;

    // Every take of one saved state from sample 0 against the same take later; one line each.
    const auto measureOnsets = [&] (const juce::String& category, const juce::String& name, const juce::MemoryBlock& state)
    {
        const double later = options["--onset"].getDoubleValue();
        for (double rate : numberList (options["--rates"]))
            for (const auto& take : takes)
            {
                PresetRender::Onset onset;
                if (! PresetRender::measureOnset (host, bundle, state, take.notes, rate, later, onset, error))
                {
                    std::cerr << "presetlevels: " << category << "/" << name << ": " << error << "\n";
                    return false;
                }
                std::cout << category << "\t" << name << "\t" << (int) rate << "\t" << take.label;
                for (double excess : onset.excessDb)
                    std::cout << "\t" << juce::String (excess, 2);
                std::cout << "\t" << juce::String (PresetRender::decibels (onset.peakFromZero), 2)
                          << "\t" << juce::String (PresetRender::decibels (onset.peakLater), 2)
                          << (onset.finite ? "" : "\tNON-FINITE") << std::endl;
                auto& summary = onsetSummaries[take.label];
                ++summary.presets;
                if (onset.excessDb[0] > 1.0)
                    ++summary.overOneDb;
                if (onset.excessDb[0] > summary.largest)
                {
                    summary.largest = onset.excessDb[0];
                    summary.largestPreset = category + "/" + name;
                }
                summary.loudestPeak = std::max (summary.loudestPeak, onset.peakFromZero);
            }
        return true;
    };

    // --state FILE with --onset: that saved state (kvhost's, or the plug-in's own block) only.
    if (options["--onset"].isNotEmpty() && options["--state"].isNotEmpty())
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options["--state"]));
        juce::MemoryBlock bytes;
        if (! file.existsAsFile() || file.getSize() > 16 * 1024 * 1024 || ! file.loadFileAsData (bytes))
        {
            std::cerr << "presetlevels: cannot read " << file.getFullPathName() << "\n";
            return 1;
        }
        const auto state = PluginHost::readSavedState (bytes.getData(), bytes.getSize(), error);
        if (state.isEmpty())
        {
            std::cerr << "presetlevels: " << error << "\n";
            return 1;
        }
        return measureOnsets ("state", file.getFileName(), state) ? 0 : 1;
    }

    const auto factory = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/K-Vessik/Presets/Factory");
    const juce::StringArray categories { "Pads", "Lead", "Drone", "Sequence", "Bass", "Pluck", "Keys", "FX", "Percussion" };

    for (const auto& category : categories)
    {
        if (options["--category"].isNotEmpty() && options["--category"] != category)
            continue;
        auto files = factory.getChildFile (category).findChildFiles (juce::File::findFiles, false, "*.json");
        files.sort();
        for (const auto& file : files)
        {
            const auto name = file.getFileNameWithoutExtension();
            if (options["--preset"].isNotEmpty() && ! juce::StringArray::fromTokens (options["--preset"], ",", "").contains (name))
                continue;
            const auto values = PresetRender::readPresetValues (file);
            if (! PresetRender::applyPreset (*instance, values, error) || ! PresetRender::settle (*instance, error, options["--settle"].getDoubleValue()))
            {
                std::cerr << "presetlevels: " << category << "/" << name << ": " << error << "\n";
                return 1;
            }
            if (options["--onset"].isNotEmpty())
            {
                juce::MemoryBlock state;
                instance->getStateInformation (state);
                if (! measureOnsets (category, name, state))
                    return 1;
                continue;
            }
            for (double rate : numberList (options["--rates"]))
                for (const auto& take : takes)
                {
                    PluginHost::RenderOptions render;
                    render.sampleRate = rate;
                    render.tailSeconds = tail;
                    juce::AudioBuffer<float> audio;
                    if (! PluginHost::render (*instance, take.notes, render, audio, error))
                    {
                        std::cerr << "presetlevels: " << error << "\n";
                        return 1;
                    }
                    const auto levels = PresetRender::measure (audio, rate, hold);
                    std::cout << category << "\t" << name << "\t" << (int) rate << "\t" << take.label << "\t"
                              << juce::String (PresetRender::decibels (levels.peak), 2) << "\t"
                              << juce::String (PresetRender::decibels (levels.holdRms), 2) << "\t"
                              << (PresetRender::sustains (values) ? "sustains" : "decays")
                              << (levels.finite ? "" : "\tNON-FINITE") << std::endl;
                }
        }
    }

    for (const auto& [label, summary] : onsetSummaries)
        std::cout << "# " << label << ": " << summary.presets << " presets, " << summary.overOneDb
                  << " over 1 dB in the first 20 ms, largest " << juce::String (summary.largest, 2) << " dB ("
                  << summary.largestPreset << "), loudest peak from sample 0 "
                  << juce::String (PresetRender::decibels (summary.loudestPeak), 2) << " dBFS" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The bundle writes its factory presets under HOME on first load: a fresh one each run.
    std::string pattern = (std::filesystem::temp_directory_path() / "presetlevels-home-XXXXXX").string();
    const char* home = ::mkdtemp (pattern.data());
    if (home == nullptr)
        return 1;
    ::setenv ("HOME", home, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        juce::StringArray args;
        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i]));
        result = run (args);
    }

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
