#include "tuning/ScalaFiles.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
    bool isBlank (char c) noexcept { return c == ' ' || c == '\t'; }

    juce::String quoted (const juce::String& line)
    {
        const auto shown = line.length() > 40 ? line.substring (0, 40) + "..." : line;
        return "\"" + shown + "\"";
    }

    juce::String latin1ToString (const char* data, size_t size)
    {
        std::string utf8;
        utf8.reserve (size * 2);

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = (unsigned char) data[i];
            if (c < 0x80)
            {
                utf8.push_back ((char) c);
            }
            else
            {
                utf8.push_back ((char) (0xC0 | (c >> 6)));
                utf8.push_back ((char) (0x80 | (c & 0x3F)));
            }
        }

        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }
}

//==============================================================================
bool ScalaFiles::readTextFile (const juce::File& file, juce::String& text, juce::String& error)
{
    if (file.isDirectory())
    {
        error = "\"" + file.getFileName() + "\" is a folder, not a file.";
        return false;
    }

    if (! file.existsAsFile())
    {
        error = "The file \"" + file.getFileName() + "\" does not exist.";
        return false;
    }

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
    {
        error = "The file \"" + file.getFileName() + "\" could not be read.";
        return false;
    }

    const auto* bytes = static_cast<const char*> (data.getData());
    auto size = data.getSize();

    if (size >= 2 && (((unsigned char) bytes[0] == 0xFF && (unsigned char) bytes[1] == 0xFE)
                      || ((unsigned char) bytes[0] == 0xFE && (unsigned char) bytes[1] == 0xFF)))
    {
        text = juce::String::createStringFromData (bytes, (int) size);
        return true;
    }

    if (size >= 3 && (unsigned char) bytes[0] == 0xEF && (unsigned char) bytes[1] == 0xBB && (unsigned char) bytes[2] == 0xBF)
    {
        bytes += 3;
        size -= 3;
    }

    // Old scale archives hold Latin-1 descriptions; read those byte by byte.
    if (juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        text = juce::String::fromUTF8 (bytes, (int) size);
    else
        text = latin1ToString (bytes, size);

    return true;
}

juce::StringArray ScalaFiles::splitTrimmedLines (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto start = p;

    for (;;)
    {
        const auto c = *p;

        if (c == 0 || c == '\n' || c == '\r')
        {
            lines.add (juce::String (start, p).trim());

            if (c == 0)
                break;

            ++p;
            if (c == '\r' && *p == '\n')
                ++p;

            start = p;

            if (*p == 0)
                break;
        }
        else
        {
            ++p;
        }
    }

    return lines;
}

//==============================================================================
double ScalaFiles::readNumber (std::string_view s) noexcept
{
    size_t end = 0;
    bool hasPoint = false;
    return readNumber (s, end, hasPoint);
}

double ScalaFiles::readNumber (std::string_view s, size_t& endOfNumber, bool& hasPoint) noexcept
{
    endOfNumber = 0;
    hasPoint = false;
    size_t i = 0;
    while (i < s.size() && isBlank (s[i]))
        ++i;

    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';

    const size_t mantissaStart = i;
    size_t intDigits = 0, fracDigits = 0;

    while (i < s.size() && isDigit (s[i]))
        ++i, ++intDigits;

    if (i < s.size() && s[i] == '.')
    {
        hasPoint = true;
        ++i;
        while (i < s.size() && isDigit (s[i]))
            ++i, ++fracDigits;
    }

    if (intDigits + fracDigits == 0)
    {
        hasPoint = false;
        return 0.0;
    }

    size_t end = i;
    long long exponent = 0;

    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            negativeExponent = s[j++] == '-';

        if (j < s.size() && isDigit (s[j]))
        {
            while (j < s.size() && isDigit (s[j]))
            {
                if (exponent < 100000)
                    exponent = exponent * 10 + (s[j] - '0');
                ++j;
            }
            if (negativeExponent)
                exponent = -exponent;
            end = j;
        }
    }

    double value = 0.0;
    const auto* first = s.data() + mantissaStart;
    const auto* last = s.data() + end;
    const auto result = std::from_chars (first, last, value, std::chars_format::general);

    if (result.ec == std::errc::result_out_of_range)
    {
        // Decide between overflow and underflow from the position of the first
        // significant digit and the exponent.
        long long magnitude = 0;
        bool found = false;
        for (size_t k = 0; k < intDigits && ! found; ++k)
            if (first[k] != '0')
                magnitude = (long long) (intDigits - k - 1), found = true;
        for (size_t k = 0; k < fracDigits && ! found; ++k)
            if (first[intDigits + 1 + k] != '0')
                magnitude = -(long long) (k + 1), found = true;

        value = (found && magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (result.ec != std::errc())
    {
        value = 0.0;
    }

    endOfNumber = end;
    return negative ? -value : value;
}

double ScalaFiles::readNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    return readNumber (std::string_view (utf8));
}

int ScalaFiles::readInteger (const juce::String& text, bool* hadDigits)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t')
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    long long value = 0;
    bool digits = false;

    while (*p >= '0' && *p <= '9')
    {
        digits = true;
        if (value <= (long long) INT_MAX + 1)
            value = value * 10 + (*p - '0');
        ++p;
    }

    if (hadDigits != nullptr)
        *hadDigits = digits;

    if (negative)
        value = -value;

    return (int) juce::jlimit ((long long) INT_MIN, (long long) INT_MAX, value);
}

juce::String ScalaFiles::formatFixed (double value, int decimals)
{
    char buffer[512];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);

    if (result.ec != std::errc())
        return juce::String (value);

    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String ScalaFiles::toSingleLine (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
        result += control ? juce::juce_wchar (' ') : c;
    }

    return result;
}

juce::String ScalaFiles::withCrLfLineEnds (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 64);
    juce::juce_wchar previous = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\n' && previous != '\r')
            result += "\r\n";
        else
            result += c;
        previous = c;
    }

    return result;
}

bool ScalaFiles::writeTextFile (const juce::File& target, const juce::String& text)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk())
            return false;

        const auto converted = withCrLfLineEnds (text);
        if (! out.write (converted.toRawUTF8(), converted.getNumBytesAsUTF8()))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

//==============================================================================
juce::String ScalaFiles::nameFromPath (const juce::String& path)
{
    const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar());

    if (separator < 0)
        return path;

    const int dot = path.lastIndexOfChar ('.');

    if (dot >= separator + 2)
        return path.substring (separator + 1, dot);

    return path.substring (separator + 1);
}

ScalaFiles::ScaleFile ScalaFiles::parseScale (const juce::String& text)
{
    ScaleFile result;
    result.intervals.push_back (0.0);

    if (text.trim().isEmpty())
    {
        result.error = "The file is empty.";
        return result;
    }

    bool haveDescription = false, haveCount = false;
    int count = 0, lineNumber = 0;
    juce::String firstSkipped;

    for (const auto& line : splitTrimmedLines (text))
    {
        ++lineNumber;

        if (line.startsWithChar ('!'))
            continue;

        if (! haveDescription)
        {
            result.description = line;
            haveDescription = true;
            continue;
        }

        if (line.isEmpty())
            continue;

        if (! haveCount)
        {
            count = readInteger (line);
            result.noteCount = count;
            haveCount = true;
            continue;
        }

        const double cents = TuningEngine::parseScalaPitch (line);

        if (! std::isfinite (cents))
        {
            result.error = "The pitch on line " + juce::String (lineNumber) + " (" + quoted (line)
                         + ") is out of range: it does not give a finite number of cents.";
            return result;
        }

        if (cents < 0.0)
        {
            if (firstSkipped.isEmpty())
                firstSkipped = "line " + juce::String (lineNumber) + " (" + quoted (line) + ")";
            continue;
        }

        result.intervals.push_back (cents);

        if ((int) result.intervals.size() - 1 >= std::max (count, 1))
            break;
    }

    if (result.intervals.size() < 2)
    {
        if (! haveDescription)
            result.error = "The file holds no scale: it has no description line.";
        else if (! haveCount)
            result.error = "The scale has no note count and no pitches.";
        else if (firstSkipped.isNotEmpty())
            result.error = "The scale has no usable pitch; the first line that could not be used is " + firstSkipped
                         + ". A pitch is a ratio above 0 such as 3/2, or cents with a decimal point such as 701.955.";
        else
            result.error = "The scale has a note count but no pitch lines.";
    }
    else if (! (result.intervals.back() > 0.0))
    {
        result.error = "The last pitch of the scale (its period) is "
                     + formatFixed (result.intervals.back(), 6) + " cents; it must be above 0.";
    }

    return result;
}

ScalaFiles::MappingFile ScalaFiles::parseKeyboardMapping (const juce::String& text)
{
    MappingFile result;

    juce::StringArray lines;
    for (const auto& line : splitTrimmedLines (text))
        if (line.isNotEmpty() && ! line.startsWithChar ('!'))
            lines.add (line);

    if (lines.size() < 7)
    {
        result.error = "A keyboard mapping needs seven numbers before its entries (map size, first note, last note, "
                       "middle note, reference note, reference frequency, octave degree); this file has "
                     + juce::String (lines.size()) + ".";
        return result;
    }

    bool sizeHasDigits = false;
    const int mapSize = readInteger (lines[0], &sizeHasDigits);

    if (! sizeHasDigits)
    {
        result.error = "The map size " + quoted (lines[0]) + " is not a whole number.";
        return result;
    }

    if (mapSize > TuningEngine::maxKeyboardMapSize)
    {
        result.error = "The map size " + juce::String (mapSize) + " is larger than the "
                     + juce::String (TuningEngine::maxKeyboardMapSize) + " keys a mapping may have.";
        return result;
    }

    const double referenceFrequency = readNumber (lines[5]);

    if (! std::isfinite (referenceFrequency))
    {
        result.error = "The reference frequency " + quoted (lines[5])
                     + " is not usable: it must be a number of Hz above 0 (or 0 to follow A4).";
        return result;
    }

    auto& km = result.mapping;
    km.mapSize = mapSize;
    km.firstNote = juce::jlimit (0, 127, readInteger (lines[1]));
    km.lastNote = juce::jlimit (0, 127, readInteger (lines[2]));
    km.middleNote = juce::jlimit (0, 127, readInteger (lines[3]));
    km.referenceNote = juce::jlimit (0, 127, readInteger (lines[4]));
    km.referenceFrequency = referenceFrequency > 0.0 ? referenceFrequency : 0.0; // 0 or below: follow A4
    result.octaveDegreeRead = readInteger (lines[6]);

    const int m = mapSize >= 1 ? mapSize : 12;
    km.mapping.clear();
    km.mapping.reserve ((size_t) m);

    for (int i = 7; i < lines.size() && (int) km.mapping.size() < m; ++i)
    {
        // The entry is the first token; "x" marks a key that is not mapped.
        const auto token = lines[i].toLowerCase().upToFirstOccurrenceOf (" ", false, false)
                                                 .upToFirstOccurrenceOf ("\t", false, false);
        const int degree = token == "x" ? -1 : readInteger (token);
        km.mapping.push_back (degree < 0 ? -1 : degree);
    }

    while ((int) km.mapping.size() < m)
        km.mapping.push_back ((int) km.mapping.size());

    km.active = true;
    return result;
}
