// The kvhost command-line tool, run as a user runs it.
#include "HostStateSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <thread>

namespace
{
    // Outcome of one tool run. exitCode stays -1 and finished stays false when the process could
    // not be started or had to be killed.
    struct Run
    {
        int exitCode = -1;
        bool finished = false;
        juce::String output;
    };

    /** Runs the tool and collects its output. The deadline is far beyond any normal run and
        only ends a run that would never finish. */
    Run kvhost (const juce::StringArray& args,
                int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
    {
        // 600 s, far longer than any run these tests make.
        constexpr int neverFinishesMs = 600 * 1000;

        juce::StringArray command { KV_KVHOST_EXE };
        command.addArray (args);

        juce::ChildProcess process;
        Run run;

        // A tool that cannot be started leaves the Run at its defaults: exit code -1, not
        // finished, no output.
        if (! process.start (command, streams))
            return run;

        // Output is read on a second thread while this one waits. That keeps the pipe drained, so
        // a tool that prints a lot is not stalled on a full pipe before the wait ends.
        std::thread reader ([&] { run.output = process.readAllProcessOutput(); });
        run.finished = process.waitForProcessToFinish (neverFinishesMs);

        // Killing the child also ends its output, which lets the reader thread return so the join
        // below completes.
        if (! run.finished)
            process.kill();

        reader.join();
        // A killed run reports -1 rather than whatever status the killed process left behind.
        run.exitCode = run.finished ? (int) process.getExitCode() : -1;
        return run;
    }

    /** The framework's XML block (magic, length, text, a zero byte) around any text. */
    juce::MemoryBlock xmlBlock (const juce::String& text)
    {
        // writeInt writes little-endian, which is the order getXmlFromBinary reads back: a 4-byte
        // magic value, then a 4-byte length, then the text and a zero byte.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        // The length counts the UTF-8 bytes of the text and excludes the trailing zero byte.
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out << text;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::File scratch (const juce::String& name)
    {
        // One directory per test process, made on first use under the home directory with a random
        // hex suffix. Later calls only name a child of it, so files from one test can be reopened
        // by name in the next step.
        static const auto dir = []
        {
            auto d = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getChildFile ("kv-kvhost-" + juce::String::toHexString (juce::Random().nextInt64()));
            d.createDirectory();
            return d;
        }();
        // An empty name returns the directory itself, which the bad-invocation test uses as an
        // output path that cannot be written as a file.
        return dir.getChildFile (name);
    }
}

TEST (KvhostTool, InfoAndParamsDescribeThePlugin)
{
    const auto bundle = builtBundle().getFullPathName();

    // Each expected piece of the info text is matched as a substring, so neither its order nor its
    // layout is checked.
    const auto info = kvhost ({ "info", bundle });
    EXPECT_EQ (info.exitCode, 0) << info.output;
    for (auto* expected : { "K-Vessik", "Kestrune Audio", "1.18.1", "Instrument|Synth", "VST 3.7.12", "(codes Ktrn / Kvsk)", "\"Output\" Stereo" })
        EXPECT_TRUE (info.output.contains (expected)) << expected << "\n" << info.output;

    // Standard output only: a debug build of JUCE logs its version on standard error.
    const auto params = kvhost ({ "params", bundle }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (params.exitCode, 0);
    // trimEnd drops the final newline, so fromLines gives no empty last line to throw the count
    // off.
    auto lines = juce::StringArray::fromLines (params.output.trimEnd());
    // After the first line come 172 rows, the first with index 0 and the one at position 172
    // holding Velocity Curve. A single line and then 2080 more lines follow them.
    ASSERT_EQ (lines.size(), 1 + 172 + 1 + 2080);
    // Rows are tab-separated and begin with the parameter's index.
    EXPECT_TRUE (lines[1].startsWith ("0\t")) << lines[1];
    EXPECT_TRUE (lines[1].contains ("\tOsc A Wavetable\t0\t")) << lines[1];
    // The last row of the first block: name, value text, the normalised value to six decimals,
    // then 4.
    EXPECT_TRUE (lines[172].contains ("\tVelocity Curve\tLinear\t0.000000\t4")) << lines[172];
}

TEST (KvhostTool, RenderWritesTheRequestedWav)
{
    const auto out = scratch ("render.wav");
    // The rate and block size differ from the loader's defaults of 48000 and 512, so the file
    // shows that the options were honoured.
    const auto run = kvhost ({ "render", builtBundle().getFullPathName(), out.getFullPathName(),
                               "--rate", "22050", "--block", "64", "--tail", "0.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    // Two channels of 32-bit floating-point samples at the requested rate.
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

    // --set takes a parameter name and a normalised value joined by '='. The value 0.25 lies
    // inside 0..1, unlike the rejected 2 in the usage-error cases.
    const auto save = kvhost ({ "save-state", bundle, state.getFullPathName(), "--set", "Osc A Level=0.25" });
    ASSERT_EQ (save.exitCode, 0) << save.output;

    // --save writes the loaded state out again to a second file.
    const auto load = kvhost ({ "load-state", bundle, state.getFullPathName(), "--save", again.getFullPathName() });
    ASSERT_EQ (load.exitCode, 0) << load.output;
    // Each parameter that differs from its default is printed as index, name and value to three
    // decimals; Osc A Level sits at index 2.
    EXPECT_TRUE (load.output.contains ("2\tOsc A Level\t0.250")) << load.output;
    EXPECT_TRUE (load.output.contains ("1 parameter(s) differ")) << load.output;
    EXPECT_TRUE (again.existsAsFile());

    // render's --state option accepts the same file, and --tail 0 keeps this render short.
    const auto render = kvhost ({ "render", bundle, scratch ("s.wav").getFullPathName(), "--state", state.getFullPathName(), "--tail", "0" });
    EXPECT_EQ (render.exitCode, 0) << render.output;
}

TEST (KvhostTool, BadInvocationsFailWithStatusAndMessage)
{
    const auto bundle = builtBundle().getFullPathName();
    const auto notMidi = scratch ("not.mid");
    // Text files with a MIDI or state file's name, so that their content, not their extension, is
    // what gets them refused.
    notMidi.replaceWithText ("hello");
    const auto notState = scratch ("not.state");
    notState.replaceWithText ("hello");

    struct Case { juce::StringArray args; int exitCode; };
    // Status 2 marks a malformed command line: none, an unknown command, the wrong number of
    // arguments, an unparsable, zero or out-of-range option value, an unknown option, or an option
    // without its value. Status 1 marks a well-formed request that fails when run: a missing or
    // wrong plug-in file, bad MIDI or state, an unusable rate or tail, an unwritable output path
    // or an unknown parameter.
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
        // Both output streams are captured, so messages on standard error count for the check
        // below.
        const auto run = kvhost (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output;
        // Every failure must print something, either a line naming the tool or the usage text.
        EXPECT_TRUE (run.output.contains ("kvhost") || run.output.contains ("Usage")) << c.args.joinIntoString (" ");
    }

    // No case may leave an output file behind, including the cases that fail only after their
    // arguments were accepted.
    EXPECT_FALSE (scratch ("x.wav").exists());
    EXPECT_FALSE (scratch ("x.state").exists());
}

TEST (KvhostTool, DamagedStatesAreRefusedWithAReasonNeverACrashOrHang)
{
    const auto bundle = builtBundle().getFullPathName();
    const auto saved = scratch ("good.state");
    // A freshly saved state is the base that every damaged case below edits.
    ASSERT_EQ (kvhost ({ "save-state", bundle, saved.getFullPathName() }).exitCode, 0);

    juce::MemoryBlock good;
    ASSERT_TRUE (saved.loadFileAsData (good));
    // getXmlFromBinary unwraps the saved file into its XML. The IComponent child's text has the
    // form '<byte count>.<encoded data>', which is split at its first dot.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    ASSERT_NE (xml, nullptr);
    const auto component = xml->getChildByName ("IComponent")->getAllSubText();
    const auto encoded = component.fromFirstOccurrenceOf (".", false, false);
    // realSize is the byte count as written; the case that goes 4096 past the data is built from
    // it.
    const auto realSize = component.upToFirstOccurrenceOf (".", false, false).getLargeIntValue();

    // The saved state with the component data's byte count replaced.
    auto withCount = [&] (const juce::String& count)
    {
        // Each case edits a copy, so xml stays untouched for the next case.
        auto copy = std::make_unique<juce::XmlElement> (*xml);
        copy->getChildByName ("IComponent")->deleteAllTextElements();
        // Only the count changes and the encoded data is kept as it was, so the count is the only
        // fault in each state.
        copy->getChildByName ("IComponent")->addTextElement (count + "." + encoded);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*copy, block);
        return block;
    };

    // 100,000 unclosed <a> openings inside the root element, so the tool has to refuse input of
    // unbounded depth without crashing.
    juce::String deep;
    for (int i = 0; i < 100000; ++i)
        deep << "<a>";

    struct Case { const char* what; juce::MemoryBlock bytes; };
    // The counts cover a negative value, the largest 32-bit signed value and one past it, a value
    // beyond 64 bits, a value larger than the data present, and no count at all.
    const std::vector<Case> cases {
        { "byte count -1", withCount ("-1") },
        { "byte count 2^31", withCount ("2147483648") },
        { "byte count 2^31 - 1", withCount ("2147483647") },
        { "byte count 10^20", withCount ("100000000000000000000") },
        { "byte count past the data", withCount (juce::String (realSize + 4096)) },
        { "no byte count", withCount ("") },
        { "XML nested 100,000 deep", xmlBlock ("<VST3PluginState>" + deep + "</VST3PluginState>") },
        // An entity whose text refers to itself (in the form the framework's parser expands).
        { "recursive entity", xmlBlock ("<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"&&a;\">]>"
                                        "<VST3PluginState><IComponent>&a;</IComponent></VST3PluginState>") },
    };

    for (const auto& c : cases)
    {
        // The same file is overwritten for every case.
        const auto file = scratch ("damaged.state");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        const auto run = kvhost ({ "load-state", bundle, file.getFullPathName() });
        // A run that never ends is killed at the deadline and stops the test here. Any other
        // ending must be a normal exit with status 1 and the message below.
        ASSERT_TRUE (run.finished) << c.what << ": kvhost did not finish";
        EXPECT_EQ (run.exitCode, 1) << c.what << "\n" << run.output;
        // The message names the state as unusable and then gives a reason in parentheses.
        EXPECT_TRUE (run.output.contains ("kvhost: Not a usable plug-in state (")) << c.what << "\n" << run.output;
    }

    // The untouched state still loads.
    const auto load = kvhost ({ "load-state", bundle, saved.getFullPathName() });
    // The undamaged original still loads, so the failures above came from the edits.
    EXPECT_EQ (load.exitCode, 0) << load.output;
}

// A plug-in's own state block (as the previous build saved it) whose scale has 2,100 degrees:
// load-state restores its parameters and prints why the tuning stayed as it was.
TEST (KvhostTool, LoadStatePrintsWhyATuningWasNotRestored)
{
    KV_LOAD_PLUGIN (plugin);
    // Master Volume is moved off its default, so its printed value shows that the parameters were
    // restored even though the tuning was not.
    PluginHost::findParameter (*plugin.instance, "Master Volume")->setValueNotifyingHost (0.3f);
    const auto component = hoststate::componentState (*plugin.instance);
    const auto xml = hoststate::xmlText (component);

    const auto degrees = hoststate::equalDivisionIntervals (2100);
    // The attribute's value is the text between intervals=" and the next quote. replace swaps
    // every occurrence of that text in the document.
    const auto intervals = xml.fromFirstOccurrenceOf ("intervals=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    // The edited XML is wrapped in the framework's block again, so the tool reads it like a state
    // the plug-in wrote.
    const auto block = xmlBlock (xml.replace (intervals, degrees));

    // The file is written under its own name, so it does not overwrite the states the other tests
    // save.
    const auto file = scratch ("tuning-2100-degrees.state");
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
    const auto run = kvhost ({ "load-state", builtBundle().getFullPathName(), file.getFullPathName() });
    // A tuning that was not restored does not make the load fail.
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("\tMaster Volume\t0.300\t")) << run.output;
    EXPECT_TRUE (run.output.contains ("The saved tuning was not restored")) << run.output;
    EXPECT_TRUE (run.output.contains ("its scale has 2100 degrees, more than the 2048 a scale may have")) << run.output;
}

// A state the plug-in refuses whole is never taken for a default project: load-state prints the
// plug-in's own line with its reason on standard error and fails. A state it saved itself, with
// a user table name read from invalid UTF-8, loads.
TEST (KvhostTool, LoadStateFailsWithThePluginsReasonWhenItRefusesTheState)
{
    const auto bundle = builtBundle().getFullPathName();
    // The directory that holds the prepared state files used below.
    const auto data = juce::File (KV_HOST_TEST_DATA_DIR);

    KV_LOAD_PLUGIN (plugin);
    const auto component = hoststate::componentState (*plugin.instance);
    // In the layout xmlBlock writes, 4 bytes of magic and 4 of length come before the text and its
    // zero byte. That puts the little-endian length at offset 4 and makes the whole block length +
    // 9 bytes, so half of it ends inside the text.
    const auto ownBlockSize = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4) + 9;
    const juce::MemoryBlock truncated (component.getData(), ownBlockSize / 2);

    // A host state whose component data is only the framework's trailer: no state of the plug-in.
    juce::MemoryOutputStream trailer;
    trailer.writeInt64 (0);
    trailer.writeInt64 (0);
    trailer << "JUCEPrivateData";
    juce::XmlElement trailerOnly ("VST3PluginState");
    // toBase64Encoding writes the '<byte count>.<data>' form that saved states carry in
    // IComponent.
    trailerOnly.createNewChildElement ("IComponent")->addTextElement (trailer.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock trailerOnlyState;
    juce::AudioProcessor::copyXmlToBinary (trailerOnly, trailerOnlyState);

    // A file that cannot be read gives an empty block, which the ASSERT_FALSE below catches before
    // the case is written out.
    const auto load = [] (const juce::File& file) { juce::MemoryBlock b; file.loadFileAsData (b); return b; };

    struct Case { const char* what; juce::MemoryBlock bytes; const char* reason; };
    const std::vector<Case> cases {
        { "a bare '&' from one flipped bit", load (data.getChildFile ("state-xml-bare-ampersand.state")),
          "its XML text is not one whole document in the plain form a state is written in (at byte " },
        { "a private-data count of 2^31", load (data.getChildFile ("state-private-data-count-2pow31.state")),
          "the framework's private data in its trailer (" },
        { "its own block cut in half", truncated, "its XML text is not one whole document" },
        { "an XML block of another document", xmlBlock ("<?xml version=\"1.0\"?><SomethingElse a=\"1\"/>"),
          "it is another document: its root element is <SomethingElse>, not <KVessikParameters>" },
        { "the framework's trailer alone", trailerOnlyState, "it holds the framework's trailer but no state of the plug-in" },
    };

    for (const auto& c : cases)
    {
        ASSERT_FALSE (c.bytes.isEmpty()) << c.what;
        const auto file = scratch ("refused.state");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        const auto run = kvhost ({ "load-state", bundle, file.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << c.what << "\n" << run.output;
        // Each reason is matched as the text that follows the plug-in's fixed refusal line, so
        // only its start has to agree.
        EXPECT_TRUE (run.output.contains (juce::String ("kvhost: [PluginState] The saved state was refused, nothing of it was restored: ") + c.reason))
            << c.what << "\n" << run.output;
        // The differs-from-defaults summary would show that the tool carried on as if loading had
        // worked.
        EXPECT_FALSE (run.output.contains ("differ from their defaults")) << c.what << "\n" << run.output;

        // Only standard error says so.
        const auto quiet = kvhost ({ "load-state", bundle, file.getFullPathName() }, juce::ChildProcess::wantStdOut);
        // With only standard output captured, nothing at all is printed, not even a parameter
        // listing.
        EXPECT_EQ (quiet.output, "") << c.what;
    }

    const auto surrogate = kvhost ({ "load-state", bundle, data.getChildFile ("state-user-table-name-lone-surrogate.state").getFullPathName() });
    EXPECT_EQ (surrogate.exitCode, 0) << surrogate.output;
    EXPECT_TRUE (surrogate.output.contains ("\tMaster Volume\t0.300\t")) << surrogate.output;
    // Nothing in it is reported as refused.
    EXPECT_FALSE (surrogate.output.contains ("refused")) << surrogate.output;
}
