// The kvhost command-line tool, run as a user runs it.
#include "HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    struct Run
    {
        int exitCode = -1;
        juce::String output;
    };

    Run kvhost (const juce::StringArray& args,
                int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
    {
        juce::StringArray command { KV_KVHOST_EXE };
        command.addArray (args);

        juce::ChildProcess process;
        Run run;

        if (! process.start (command, streams))
            return run;

        run.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        run.exitCode = (int) process.getExitCode();
        return run;
    }

    juce::File scratch (const juce::String& name)
    {
        static const auto dir = []
        {
            auto d = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getChildFile ("kv-kvhost-" + juce::String::toHexString (juce::Random().nextInt64()));
            d.createDirectory();
            return d;
        }();
        return dir.getChildFile (name);
    }
}

TEST (KvhostTool, InfoAndParamsDescribeThePlugin)
{
    const auto bundle = builtBundle().getFullPathName();

    const auto info = kvhost ({ "info", bundle });
    EXPECT_EQ (info.exitCode, 0) << info.output;
    for (auto* expected : { "K-Vessik", "Kestrune Audio", "1.18.1", "Instrument|Synth", "VST 3.7.12", "(codes Ktrn / Kvsk)", "\"Output\" Stereo" })
        EXPECT_TRUE (info.output.contains (expected)) << expected << "\n" << info.output;

    // Standard output only: a debug build of JUCE logs its version on standard error.
    const auto params = kvhost ({ "params", bundle }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (params.exitCode, 0);
    auto lines = juce::StringArray::fromLines (params.output.trimEnd());
    ASSERT_EQ (lines.size(), 1 + 172 + 1 + 2080);
    EXPECT_TRUE (lines[1].startsWith ("0\t")) << lines[1];
    EXPECT_TRUE (lines[1].contains ("\tOsc A Wavetable\t0\t")) << lines[1];
    EXPECT_TRUE (lines[172].contains ("\tVelocity Curve\tLinear\t0.000000\t4")) << lines[172];
}

TEST (KvhostTool, RenderWritesTheRequestedWav)
{
    const auto out = scratch ("render.wav");
    const auto run = kvhost ({ "render", builtBundle().getFullPathName(), out.getFullPathName(),
                               "--rate", "22050", "--block", "64", "--tail", "0.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_DOUBLE_EQ (reader->sampleRate, 22050.0);
    EXPECT_EQ (reader->lengthInSamples, 66150); // (2.5 s + 0.5 s) × 22050
}

TEST (KvhostTool, SaveStateThenLoadStateReportsTheChange)
{
    const auto bundle = builtBundle().getFullPathName();
    const auto state = scratch ("a.state");
    const auto again = scratch ("b.state");

    const auto save = kvhost ({ "save-state", bundle, state.getFullPathName(), "--set", "Osc A Level=0.25" });
    ASSERT_EQ (save.exitCode, 0) << save.output;

    const auto load = kvhost ({ "load-state", bundle, state.getFullPathName(), "--save", again.getFullPathName() });
    ASSERT_EQ (load.exitCode, 0) << load.output;
    EXPECT_TRUE (load.output.contains ("2\tOsc A Level\t0.250")) << load.output;
    EXPECT_TRUE (load.output.contains ("1 parameter(s) differ")) << load.output;
    EXPECT_TRUE (again.existsAsFile());

    const auto render = kvhost ({ "render", bundle, scratch ("s.wav").getFullPathName(), "--state", state.getFullPathName(), "--tail", "0" });
    EXPECT_EQ (render.exitCode, 0) << render.output;
}

TEST (KvhostTool, BadInvocationsFailWithStatusAndMessage)
{
    const auto bundle = builtBundle().getFullPathName();
    const auto notMidi = scratch ("not.mid");
    notMidi.replaceWithText ("hello");
    const auto notState = scratch ("not.state");
    notState.replaceWithText ("hello");

    struct Case { juce::StringArray args; int exitCode; };
    const std::vector<Case> cases {
        { {}, 2 },
        { { "frobnicate", bundle }, 2 },
        { { "info" }, 2 },
        { { "info", bundle, "extra" }, 2 },
        { { "render", bundle }, 2 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--rate", "fast" }, 2 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--block", "0" }, 2 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--bogus", "1" }, 2 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--midi" }, 2 },
        { { "save-state", bundle, scratch ("x.state").getFullPathName(), "--set", "Osc A Level=2" }, 2 },
        { { "info", scratch ("missing.vst3").getFullPathName() }, 1 },
        { { "info", notMidi.getFullPathName() }, 1 },
        { { "params", scratch ("missing.vst3").getFullPathName() }, 1 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--midi", notMidi.getFullPathName() }, 1 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--rate", "100" }, 1 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--tail", "1e300" }, 1 },
        { { "render", bundle, scratch ("x.wav").getFullPathName(), "--state", notState.getFullPathName() }, 1 },
        { { "render", bundle, scratch ("").getFullPathName() }, 1 },
        { { "load-state", bundle, notState.getFullPathName() }, 1 },
        { { "load-state", bundle, scratch ("missing.state").getFullPathName() }, 1 },
        { { "save-state", bundle, scratch ("x.state").getFullPathName(), "--set", "No Such Param=0.5" }, 1 },
    };

    for (const auto& c : cases)
    {
        const auto run = kvhost (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("kvhost") || run.output.contains ("Usage")) << c.args.joinIntoString (" ");
    }

    EXPECT_FALSE (scratch ("x.wav").exists());
    EXPECT_FALSE (scratch ("x.state").exists());
}
