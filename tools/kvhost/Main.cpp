// kvhost: a command-line VST3 host for inspecting and rendering a plug-in bundle.
#include "tools/kvhost/PluginHost.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
    // usageError returns exitUsage and failure returns exitFailure, so the helper a command calls
    // decides the process's exit status.
    constexpr int exitOk = 0;
    constexpr int exitFailure = 1;
    constexpr int exitUsage = 2;

    const char* const usageText =
        "Usage: kvhost <command> <bundle.vst3> [arguments]\n"
        "\n"
        "Commands:\n"
        "  info       <bundle.vst3>\n"
        "             Identity (name, vendor, version, category, SDK version, ids),\n"
        "             buses, tail, programs, MIDI input/output.\n"
        "  params     <bundle.vst3>\n"
        "             Every host parameter: index, id, name, default text,\n"
        "             normalised default, number of steps (tab-separated).\n"
        "  render     <bundle.vst3> <out.wav> [--midi FILE] [--rate HZ] [--block N]\n"
        "             [--tail SECONDS] [--state FILE]\n"
        "             Render a MIDI file (default: a built-in phrase) to a stereo\n"
        "             32-bit float WAV. Defaults: 48000 Hz, 512-sample blocks, the\n"
        "             plug-in's own tail after the last event.\n"
        "  save-state <bundle.vst3> <out.state> [--set PARAM=VALUE]...\n"
        "             Save an instance's state; --set first sets a parameter (host id\n"
        "             or name) to a normalised value 0..1.\n"
        "  load-state <bundle.vst3> <in.state> [--save OUT]\n"
        "             Restore a saved state (or a plug-in's own state block) and list\n"
        "             the parameters it moves away from their defaults; --save writes\n"
        "             the restored state again. What the plug-in reports while\n"
        "             restoring (a part of the state it could not use) appears on\n"
        "             standard error; a state it refuses whole fails with its reason.\n"
        "\n"
        "Exit status: 0 success, 1 failure (bad bundle, file or state), 2 usage error.\n";

    // Prints the message followed by the full usage text to standard error. Callers return its
    // value directly, so the process exits with exitUsage.
    int usageError (const juce::String& message)
    {
        std::cerr << "kvhost: " << message << "\n\n" << usageText;
        return exitUsage;
    }

    // For errors found while doing the work, such as an unreadable file or a rejected state: one
    // line, with no usage text.
    int failure (const juce::String& message)
    {
        std::cerr << "kvhost: " << message << "\n";
        return exitFailure;
    }

    // Accepts only a complete, finite number after blanks are trimmed. " 48000 " parses, while
    // "48k", an empty string, "inf", "nan" and overflowing values (ERANGE) are refused. value may
    // be written even when false is returned.
    bool parseNumber (const juce::String& text, double& value)
    {
        // strtod needs a terminated narrow string, so a UTF-8 std::string copy is kept alive for
        // the call.
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return false;

        char* end = nullptr;
        // errno is cleared first because strtod only sets it on error.
        errno = 0;
        value = std::strtod (utf8.c_str(), &end);
        // end must reach the last character: "12abc" stops at "a" and fails.
        return errno == 0 && end == utf8.c_str() + utf8.size() && std::isfinite (value);
    }

    /** Splits "--name value" options off the positional arguments. */
    struct Arguments
    {
        // Arguments not starting with "--", in their order; each command checks how many it
        // received.
        juce::StringArray positional;
        // The value of each option; when an option is repeated, set keeps only the later value.
        juce::StringPairArray options;
        // Every --set value in command-line order, kept apart so that the option can repeat.
        juce::StringArray sets;
        // Empty when parsing succeeded. Otherwise it holds the first problem found, and parsing
        // stopped there.
        juce::String error;

        Arguments (const juce::StringArray& args, const juce::StringArray& allowedOptions)
        {
            for (int i = 0; i < args.size(); ++i)
            {
                const auto& arg = args[i];

                if (! arg.startsWith ("--"))
                {
                    positional.add (arg);
                    continue;
                }

                // With an empty allowed list every "--" argument is an error, so info and params
                // take no options.
                if (! allowedOptions.contains (arg))
                {
                    error = "Unknown option " + arg;
                    return;
                }

                // An option given as the last argument has no value to take.
                if (i + 1 >= args.size())
                {
                    error = "Option " + arg + " needs a value";
                    return;
                }

                // The value is the next argument whatever it looks like, even one starting with
                // "--". ++i skips it so it is not read as positional.
                if (arg == "--set")
                    sets.add (args[++i]);
                else
                    options.set (arg, args[++i]);
            }
        }
    };

    // Loads the bundle, taking a relative path against the working directory, and prints the
    // loader's error on failure. Callers then only turn a null result into exitFailure. When
    // description is given, it receives the found plug-in's description.
    std::unique_ptr<juce::AudioPluginInstance> loadOrReport (PluginHost& host, const juce::String& path,
                                                             double rate, int block,
                                                             juce::PluginDescription* description = nullptr)
    {
        juce::String error;
        auto instance = host.load (juce::File::getCurrentWorkingDirectory().getChildFile (path), rate, block, error, description);

        if (instance == nullptr)
            std::cerr << "kvhost: " << error << "\n";

        return instance;
    }

    //==============================================================================
    int runInfo (const Arguments& args)
    {
        // The positional count is checked before anything is loaded. The instance is loaded at a
        // fixed 48000 Hz and 512 samples, and the class info is read separately from the bundle's
        // binary.
        if (args.positional.size() != 1)
            return usageError ("info takes one bundle path");

        PluginHost host;
        juce::PluginDescription description;
        auto instance = loadOrReport (host, args.positional[0], 48000.0, 512, &description);

        if (instance == nullptr)
            return exitFailure;

        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[0]);
        std::cout << PluginHost::describePlugin (*instance, description, PluginHost::readAudioClassInfo (bundle));
        return exitOk;
    }

    int runParams (const Arguments& args)
    {
        if (args.positional.size() != 1)
            return usageError ("params takes one bundle path");

        PluginHost host;
        auto instance = loadOrReport (host, args.positional[0], 48000.0, 512);

        if (instance == nullptr)
            return exitFailure;

        std::cout << PluginHost::describeParameters (*instance);
        return exitOk;
    }

    int runRender (const Arguments& args)
    {
        if (args.positional.size() != 2)
            return usageError ("render takes a bundle path and an output WAV path");

        PluginHost::RenderOptions options;
        double number = 0.0;

        // Here the rate is only checked to be a finite number. render enforces 8000 to 768000 Hz,
        // so an out-of-range rate exits with exitFailure rather than a usage error.
        if (args.options.containsKey ("--rate"))
        {
            if (! parseNumber (args.options["--rate"], number))
                return usageError ("--rate needs a number");
            options.sampleRate = number;
        }

        if (args.options.containsKey ("--block"))
        {
            // Whole numbers only: "512" passes, while "512.5" and "0" fail. The range is the same
            // one that render checks.
            if (! parseNumber (args.options["--block"], number) || number != std::floor (number) || number < 1 || number > 65536)
                return usageError ("--block needs a whole number from 1 to 65536");
            options.blockSize = (int) number;
        }

        if (args.options.containsKey ("--tail"))
        {
            // A tail of 0 stops the render right after the last event's time.
            if (! parseNumber (args.options["--tail"], number) || number < 0)
                return usageError ("--tail needs a number of seconds, 0 or more");
            options.tailSeconds = number;
        }

        const auto cwd = juce::File::getCurrentWorkingDirectory();
        juce::String error;
        // The built-in phrase is the fallback, and a --midi file replaces it. The file is read
        // before the plug-in is loaded, so a bad MIDI path fails without loading the bundle.
        auto sequence = PluginHost::builtInNoteSequence();

        if (args.options.containsKey ("--midi")
            && ! PluginHost::readMidiFile (cwd.getChildFile (args.options["--midi"]), sequence, error))
            return failure (error);

        PluginHost host;
        // The instance is created with the requested rate and block size; render prepares it again
        // with the same values.
        auto instance = loadOrReport (host, args.positional[0], options.sampleRate, options.blockSize);

        if (instance == nullptr)
            return exitFailure;

        // The state has to be restored after loading and before rendering, so that the render uses
        // it.
        if (args.options.containsKey ("--state")
            && ! PluginHost::restoreState (*instance, cwd.getChildFile (args.options["--state"]), error))
            return failure (error);

        juce::AudioBuffer<float> audio;

        if (! PluginHost::render (*instance, sequence, options, audio, error))
            return failure (error);

        const auto out = cwd.getChildFile (args.positional[1]);

        if (! PluginHost::writeWav (audio, options.sampleRate, out, error))
            return failure (error);

        // The duration in seconds is samples divided by rate: 120000 samples at 48000 Hz print as
        // 2.5 s.
        std::cout << "Wrote " << audio.getNumSamples() << " samples (" << audio.getNumSamples() / options.sampleRate
                  << " s, " << options.sampleRate << " Hz, stereo, 32-bit float) to " << out.getFullPathName() << "\n";
        return exitOk;
    }

    int runSaveState (const Arguments& args)
    {
        if (args.positional.size() != 2)
            return usageError ("save-state takes a bundle path and an output file");

        PluginHost host;
        auto instance = loadOrReport (host, args.positional[0], 48000.0, 512);

        if (instance == nullptr)
            return exitFailure;

        // Assignments apply in the order given, so a later --set of the same parameter wins.
        for (const auto& assignment : args.sets)
        {
            // For "cutoff=0.5" the name is "cutoff" and the value text is "0.5". Only the first
            // "=" splits, so a name cannot contain one.
            const auto name = assignment.upToFirstOccurrenceOf ("=", false, false);
            double value = 0.0;

            // A missing "=", an empty value or a value outside 0 to 1 is a usage error (exit 2).
            // An unknown parameter found below is a failure (exit 1).
            if (! assignment.contains ("=") || ! parseNumber (assignment.fromFirstOccurrenceOf ("=", false, false), value)
                || value < 0.0 || value > 1.0)
                return usageError ("--set needs PARAM=VALUE with VALUE from 0 to 1: " + assignment);

            // Host parameter ids are tried before names.
            auto* parameter = PluginHost::findParameter (*instance, name);

            if (parameter == nullptr)
                return failure ("No parameter with id or name \"" + name + "\"");

            // A normalised value, which then becomes part of the saved state.
            parameter->setValueNotifyingHost ((float) value);
        }

        juce::String error;

        if (! PluginHost::saveState (*instance, juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[1]), error))
            return failure (error);

        return exitOk;
    }

    int runLoadState (const Arguments& args)
    {
        if (args.positional.size() != 2)
            return usageError ("load-state takes a bundle path and a state file");

        PluginHost host;
        auto instance = loadOrReport (host, args.positional[0], 48000.0, 512);

        if (instance == nullptr)
            return exitFailure;

        const auto cwd = juce::File::getCurrentWorkingDirectory();
        juce::String error;

        // A rejected or unreadable state stops here, before anything is listed. While restoring,
        // the plug-in's own messages are printed to standard error.
        if (! PluginHost::restoreState (*instance, cwd.getChildFile (args.positional[1]), error))
            return failure (error);

        int changed = 0;

        for (auto* parameter : instance->getParameters())
        {
            // A tolerance of 1e-6 keeps tiny float differences from the restore from counting as
            // changes.
            if (std::abs (parameter->getValue() - parameter->getDefaultValue()) > 1.0e-6f)
            {
                ++changed;
                // Tab-separated columns: index, name, value as text, and the normalised value to
                // six decimals.
                std::cout << parameter->getParameterIndex() << '\t' << parameter->getName (1024) << '\t'
                          << parameter->getCurrentValueAsText() << '\t' << juce::String (parameter->getValue(), 6) << '\n';
            }
        }

        // The count is printed even when it is 0.
        std::cout << changed << " parameter(s) differ from their defaults\n";

        // --save writes the state as the instance reports it after the restore.
        if (args.options.containsKey ("--save")
            && ! PluginHost::saveState (*instance, cwd.getChildFile (args.options["--save"]), error))
            return failure (error);

        return exitOk;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray all;

    for (int i = 1; i < argc; ++i)
        all.add (juce::String::fromUTF8 (argv[i]));

    // Help is recognised only as the first argument. Running with no arguments prints usage but
    // exits with exitUsage, while an explicit help request exits with exitOk.
    if (all.isEmpty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help")
    {
        std::cout << usageText;
        return all.isEmpty() ? exitUsage : exitOk;
    }

    const auto command = all[0];
    // The command word is removed, so each command's Arguments sees only its own arguments.
    all.remove (0);

    // JUCE is initialised only once a command is about to run, so printing help never starts it.
    // The initialiser shuts it down when main returns.
    juce::ScopedJuceInitialiser_GUI juceInit;

    // Each command parses with its own list of allowed options. A parse error is reported as a
    // usage error before the command runs.
    if (command == "info")        { Arguments a (all, {});                                                      return a.error.isEmpty() ? runInfo (a) : usageError (a.error); }
    if (command == "params")      { Arguments a (all, {});                                                      return a.error.isEmpty() ? runParams (a) : usageError (a.error); }
    if (command == "render")      { Arguments a (all, { "--midi", "--rate", "--block", "--tail", "--state" }); return a.error.isEmpty() ? runRender (a) : usageError (a.error); }
    if (command == "save-state")  { Arguments a (all, { "--set" });                                             return a.error.isEmpty() ? runSaveState (a) : usageError (a.error); }
    if (command == "load-state")  { Arguments a (all, { "--save" });                                            return a.error.isEmpty() ? runLoadState (a) : usageError (a.error); }

    return usageError ("Unknown command \"" + command + "\"");
}
