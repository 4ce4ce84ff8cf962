#pragma once

#include "tuning/TuningEngine.h"

#include <string_view>

/**
    Reading and writing the Scala text formats: .scl scales and .kbm keyboard
    mappings. The parsers work on text and return what they read, or the reason
    a file is refused; the engine applies the result under its lock.
*/
class ScalaFiles
{
public:
    /** The largest scale or mapping file read: far above any real one (the largest
        published .scl files are a few kilobytes), far below what would stall the
        message thread. */
    static constexpr size_t maxFileBytes = 4 * 1024 * 1024;

    /** What a .scl text holds. */
    struct ScaleFile
    {
        juce::String description;
        int noteCount = 0;             // as the file states it
        std::vector<double> intervals; // 0 first, then the accepted pitches in file order
        juce::String error;            // empty when the file can be used
    };

    /** What a .kbm text holds. */
    struct MappingFile
    {
        TuningEngine::KeyboardMapping mapping; // active, referenceFrequency 0 = follow A4
        int octaveDegreeRead = 0;              // as written; below 1 means "the scale's N"
        juce::String error;
    };

    /** Reads a whole text file (UTF-8, UTF-16 with a byte-order mark, or Latin-1) of
        at most maxFileBytes. Only regular files are read: a folder, a device, a pipe
        or a socket is refused with the reason. A NUL character becomes U+FFFD, an
        unreadable character in its line. */
    static bool readTextFile (const juce::File& file, juce::String& text, juce::String& error);

    /** The text of a file's bytes as readTextFile decodes them. */
    static juce::String decodeText (const char* bytes, size_t size);

    /** Parses .scl text; see TuningEngine::loadScalaFile. */
    static ScaleFile parseScale (const juce::String& text);

    /** Parses .kbm text; see TuningEngine::loadKBMFile. */
    static MappingFile parseKeyboardMapping (const juce::String& text);

    /** The name of a scale whose description is empty: the file name without its extension. */
    static juce::String nameFromPath (const juce::String& path);

    /** Splits at LF, CR LF or a lone CR and trims every line. */
    static juce::StringArray splitTrimmedLines (const juce::String& text);

    /** A decimal number read from the start of the text (blanks skipped, optional sign,
        digits, fraction, exponent); 0 when there is none. Overflow gives an infinity. */
    static double readNumber (std::string_view text) noexcept;
    static double readNumber (const juce::String& text);

    /** As above; also gives where the number ends (0 when there is none) and whether it has a decimal point. */
    static double readNumber (std::string_view text, size_t& endOfNumber, bool& hasPoint) noexcept;

    /** Optional sign and leading digits, saturated to the int range; 0 without digits. */
    static int readInteger (const juce::String& text);

    /** Fixed-point text with the given number of decimals, independent of the locale. */
    static juce::String formatFixed (double value, int decimals);

    /** Control characters (CR, LF and the rest) replaced by spaces, for one line of text. */
    static juce::String toSingleLine (const juce::String& text);

    /** The name as a .scl description line: on one line, and behind a no-break space
        when it would otherwise read as a comment (a "!" after blanks). */
    static juce::String toDescriptionLine (const juce::String& name);

    /** Whether a period is one the six-decimal .scl text carries: written, it reads
        back above 0 (0.0000005 cents or more; anything less would be written as 0). */
    static bool isWritablePeriod (double cents);

    /** Every LF that is not already preceded by CR becomes CR LF. */
    static juce::String withCrLfLineEnds (const juce::String& text);

    /** Writes the text whole, as UTF-8 with CR LF line ends, through a hidden temporary
        file in the target's folder that then replaces the target. */
    static bool writeTextFile (const juce::File& target, const juce::String& text);
};
