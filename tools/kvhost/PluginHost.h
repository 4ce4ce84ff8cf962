#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

/** A minimal VST3 host built on JUCE's own VST3 hosting: it sees a plug-in
    exactly as a JUCE-based DAW does. Every call runs on the message thread. */
class PluginHost
{
public:
    PluginHost();

    /** Lists the plug-in classes a .vst3 bundle offers. Returns false, with a
        reason in `error`, when the path is missing, is not a VST3 bundle or
        holds no plug-in. */
    bool scan (const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& found, juce::String& error);

    /** Creates an instance of the bundle's first plug-in class, prepared for
        the given rate and block size. Returns null, with a reason in `error`,
        on any failure. `description` (optional) receives what the scan found. */
    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle,
                                                     double sampleRate,
                                                     int blockSize,
                                                     juce::String& error,
                                                     juce::PluginDescription* description = nullptr);

    /** What a bundle's factory reports for its audio processor class, read from
        the factory directly (JUCE's PluginDescription carries neither field). */
    struct AudioClassInfo
    {
        juce::String classId;    ///< 32 hex digits, as the factory stores the 16 bytes
        juce::String sdkVersion; ///< e.g. "VST 3.7.12"
    };

    /** Empty fields when the bundle cannot be read. */
    static AudioClassInfo readAudioClassInfo (const juce::File& bundle);

    static juce::String readSdkVersion (const juce::File& bundle) { return readAudioClassInfo (bundle).sdkVersion; }

    //==============================================================================
    /** Human-readable identity, buses, tail, programs and MIDI flags. */
    static juce::String describePlugin (juce::AudioPluginInstance& instance,
                                        const juce::PluginDescription& description,
                                        const AudioClassInfo& audioClass);

    /** One line per host parameter: index, id, name, default text, normalised
        default and number of steps, tab-separated, after a header line. */
    static juce::String describeParameters (juce::AudioPluginInstance& instance);

    //==============================================================================
    struct RenderOptions
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        /** Seconds rendered after the last MIDI event; negative = the plug-in's own tail. */
        double tailSeconds = -1.0;
    };

    /** Longest render accepted, so a MIDI file with a far-off event cannot run for hours. */
    static constexpr double maxRenderSeconds = 3600.0;

    /** A short phrase (three single notes, then a three-note chord) timed in seconds. */
    static juce::MidiMessageSequence builtInNoteSequence();

    /** Reads a standard MIDI file and merges all its tracks, timed in seconds. */
    static bool readMidiFile (const juce::File& file, juce::MidiMessageSequence& sequence, juce::String& error);

    /** Number of samples a render of `sequence` produces: (last event + tail) × rate, rounded up,
        saturating at the largest int64. */
    static juce::int64 renderLengthInSamples (const juce::MidiMessageSequence& sequence,
                                              double tailSeconds, double sampleRate);

    /** Renders `sequence` offline into a stereo buffer. */
    static bool render (juce::AudioPluginInstance& instance,
                        const juce::MidiMessageSequence& sequence,
                        const RenderOptions& options,
                        juce::AudioBuffer<float>& result,
                        juce::String& error);

    /** Writes a stereo buffer as a 32-bit float WAV file (replacing any file there). */
    static bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate,
                          const juce::File& file, juce::String& error);

    //==============================================================================
    /** Saves the instance's state (as a JUCE host stores it) to `file`. */
    static bool saveState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error);

    /** Restores a state saved by saveState, or a plug-in's own state block. Refuses,
        changing nothing, a file that is missing, empty, too large or neither, and a
        saved VST3 state whose XML or encoded data is damaged (see readSavedState). Fails
        too, with the plug-in's own line as the reason, when the plug-in refuses the state
        whole (see applyState); the plug-in's other lines go on to standard error. */
    static bool restoreState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error);

    /** What a plug-in said while it restored a state. */
    struct RestoreReport
    {
        juce::StringArray lines; ///< every line it wrote, in order
        juce::String refusal;    ///< the line saying it refused the state whole, or empty
    };

    /** The start of the line K-Vessik writes through its logger for a state it refuses whole
        (the plug-in's setStateInformation returns nothing, so the line is all a host learns). */
    static constexpr const char* refusalLine = "[PluginState] The saved state was refused";

    /** Hands a host state (as saveState writes it) to the instance and collects what the plug-in
        writes meanwhile. A plug-in without a logger of its own writes its log lines on standard
        error, through the C++ streams, so standard error is caught in a temporary file for the
        call (what other code writes there meanwhile is caught too). The lines are returned,
        not printed. */
    static RestoreReport applyState (juce::AudioPluginInstance& instance, const void* data, size_t numBytes);

    /** Checks the bytes of a saved state and rebuilds them in the framework's own form: the
        XML block (magic, length, text) holding <VST3PluginState> with its "IComponent" and,
        when present, "IEditController" data. Everything is bounded before it is parsed or
        decoded: the text holds no "<!" declaration (no document type, so no entity can
        expand), nests at most maxStateXmlDepth elements deep and holds at most
        maxStateXmlElements elements, and each encoded block's size prefix is a plain decimal
        count that its characters really hold. A plug-in's own state block (the framework's
        XML block whose root element is anything but <VST3PluginState>) becomes the
        component data of such a state as it is, unchecked: the plug-in checks it. Returns
        an empty block, with the reason in `error`, when the bytes are neither. */
    static juce::MemoryBlock readSavedState (const void* data, size_t numBytes, juce::String& error);

    /** Largest state file restoreState reads. */
    static constexpr juce::int64 maxStateFileBytes = 64 * 1024 * 1024;

    /** The shape of a saved state: the root and its children. */
    static constexpr int maxStateXmlDepth = 2;
    static constexpr int maxStateXmlElements = 16;

    /** Finds a host parameter by its host id (as getParameterID gives it) or by its display name. */
    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName);

private:
    juce::AudioPluginFormatManager formats;

    JUCE_DECLARE_NON_COPYABLE (PluginHost)
};
