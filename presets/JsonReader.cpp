/*
 * Parses JSON text from outside into a juce::var by walking its UTF-8 bytes once with a
 * recursive-descent Reader. parse hands the reader the string's byte range. readDocument requires
 * an array or object first, and readValue dispatches on the first byte to readObject, readArray,
 * readString, readNumber or a literal; containers recurse back into readValue. The depth counter
 * and the member budget live in the Reader and are shared by every nested call, so both limits
 * cover the whole text. The first failure records its Status in failure and unwinds through false
 * returns, and parse keeps the tree only when the status is parsed.
 */
#include "presets/JsonReader.h"

#include <limits>
#include <string>

namespace
{
using Status = JsonReader::Status;

/** A recursive-descent reader over the text's UTF-8 bytes. Every byte that matters to
    the grammar is ASCII, so other bytes only ever appear inside strings, copied as they
    are. Each array or object costs one level of recursion, never more than maxDepth. */
class Reader
{
public:
    Reader (const char* begin, const char* end, int maxDepthToUse) noexcept
        : p (begin), last (end), maxDepth (maxDepthToUse) {}

    // Empty or all-whitespace text counts as parsed and leaves result void. Any other first
    // character than an opening brace or bracket is malformed, so a bare number or string at top
    // level is rejected.
    Status readDocument (juce::var& result)
    {
        skipWhitespace();

        if (p == last)
            return Status::parsed;

        if (*p != '{' && *p != '[')
            return Status::malformed;

        // Text after the outermost value is ignored, as the framework's parser does.
        return readValue (result) ? Status::parsed : failure;
    }

private:
    // p only moves forward, except where a surrogate-pair lookahead rewinds it. last is one past
    // the final byte, and every dereference is checked against it first.
    const char* p;
    const char* const last;
    const int maxDepth;
    int depth = 0;
    // Counted down across all objects of the document rather than per object. So 4097 members
    // spread over many small objects still end in tooManyMembers.
    int membersLeft = JsonReader::maxObjectMembers;
    // Holds the reason given to the latest fail call, and readDocument returns it when a read
    // returns false. This keeps a deeper tooDeep or tooManyMembers from turning into malformed on
    // the way out.
    Status failure = Status::malformed;

    // Always returns false, so callers can write return fail (...) or put it after || as the
    // literal cases do.
    bool fail (Status why = Status::malformed) noexcept
    {
        failure = why;
        return false;
    }

    static bool isWhitespace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    static bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    void skipWhitespace() noexcept
    {
        while (p < last && isWhitespace (*p))
            ++p;
    }

    bool match (char c) noexcept
    {
        if (p < last && *p == c)
        {
            ++p;
            return true;
        }

        return false;
    }

    // The word is compared only when enough bytes remain, and p is left unmoved on a mismatch.
    // Nothing checks what follows the word: in "[trueX]" true is read, then the missing comma or
    // bracket fails.
    bool matchWord (const char* word) noexcept
    {
        const auto length = std::char_traits<char>::length (word);

        if ((size_t) (last - p) < length || std::char_traits<char>::compare (p, word, length) != 0)
            return false;

        p += length;
        return true;
    }

    bool readValue (juce::var& out)
    {
        skipWhitespace();

        if (p == last)
            return fail();

        // For 't', 'f' and 'n', out is assigned before the word is checked; a mismatch abandons
        // the whole parse, so that value never escapes. Any other byte, letters included, goes to
        // readNumber, which fails when no digit follows an optional minus.
        switch (*p)
        {
            case '{':  return readObject (out);
            case '[':  return readArray (out);

            case '"':
            case '\'':
            {
                juce::String text;
                if (! readString (text))
                    return false;
                out = text;
                return true;
            }

            case 't':  out = true;     return matchWord ("true")  || fail();
            case 'f':  out = false;    return matchWord ("false") || fail();
            case 'n':  out = juce::var(); return matchWord ("null") || fail();

            default:
                return readNumber (out);
        }
    }

    // Steps over the opening bracket and counts one level. With maxDepth 1, "[]" passes at depth 1
    // but "[[]]" fails at the inner bracket with tooDeep. depth is decremented only on a
    // successful close, since a failure aborts the whole parse.
    bool enter() noexcept
    {
        ++p;
        return ++depth <= maxDepth || fail (Status::tooDeep);
    }

    bool readObject (juce::var& out)
    {
        if (! enter())
            return false;

        // The object is stored in out before any member is read, so the var holds a reference from
        // the start and releases it if a member fails.
        auto* object = new juce::DynamicObject();
        out = juce::var (object);

        for (;;)
        {
            skipWhitespace();

            // Checking for the brace at the top of each pass allows both an empty object and a
            // comma right before the brace, as in {"a": 1,}.
            if (match ('}'))
                break;

            // Property names in double quotes only, and never empty.
            if (p == last || *p != '"')
                return fail();

            juce::String name;
            if (! readString (name))
                return false;

            if (name.isEmpty())
                return fail();

            skipWhitespace();
            if (! match (':'))
                return fail();

            // The budget is spent before the value is read. Repeated names count too, and
            // setProperty keeps the later value.
            if (--membersLeft < 0)
                return fail (Status::tooManyMembers);

            juce::var value;
            if (! readValue (value))
                return false;

            object->setProperty (name, value);

            skipWhitespace();
            if (match (','))
                continue;
            if (match ('}'))
                break;

            return fail();
        }

        --depth;
        return true;
    }

    bool readArray (juce::var& out)
    {
        if (! enter())
            return false;

        // The array is built in place inside out, and elements are appended through the pointer
        // getArray returns.
        out = juce::var (juce::Array<juce::var>());
        auto* array = out.getArray();

        for (;;)
        {
            skipWhitespace();

            // As with objects, this permits both [] and a trailing comma as in [1,].
            if (match (']'))
                break;

            juce::var element;
            if (! readValue (element))
                return false;

            array->add (std::move (element));

            skipWhitespace();
            if (match (','))
                continue;
            if (match (']'))
                break;

            return fail();
        }

        --depth;
        return true;
    }

    // Encodes c with JUCE's UTF-8 writer into a four-byte buffer and appends exactly the one to
    // four bytes it needs.
    static void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        char bytes[4];
        juce::CharPointer_UTF8 writer (bytes);
        writer.write (c);
        out.append (bytes, juce::CharPointer_UTF8::getBytesRequiredFor (c));
    }

    // Reads exactly four hex digits, most significant first, so "00e9" gives 0xe9. A non-hex byte
    // or the end of text fails, with p left on that byte.
    bool readHex4 (juce::juce_wchar& unit) noexcept
    {
        unit = 0;

        for (int i = 0; i < 4; ++i)
        {
            const auto digit = p < last ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p) : -1;

            if (digit < 0)
                return false;

            unit = (unit << 4) | (juce::juce_wchar) digit;
            ++p;
        }

        return true;
    }

    /** A \uXXXX escape (p just past the "u"): a surrogate pair gives one character, a
        lone surrogate the replacement character; NUL cannot be held in a string. */
    bool readUnicodeEscape (std::string& out)
    {
        juce::juce_wchar unit = 0;
        if (! readHex4 (unit) || unit == 0)
            return false;

        if (unit >= 0xd800 && unit <= 0xdbff && last - p >= 6 && p[0] == '\\' && p[1] == 'u')
        {
            const auto* const afterHigh = p;
            p += 2;
            juce::juce_wchar low = 0;

            if (readHex4 (low) && low >= 0xdc00 && low <= 0xdfff)
            {
                appendUtf8 (out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                return true;
            }

            p = afterHigh;
        }

        // Any surrogate still unpaired here, a lone high or a low with no high, becomes U+FFFD, so
        // the bytes stay valid UTF-8.
        appendUtf8 (out, (unit >= 0xd800 && unit <= 0xdfff) ? (juce::juce_wchar) 0xfffd : unit);
        return true;
    }

    // Entered with p on the opening quote, which may be either quote character, and only that same
    // character closes the string. So 'it"s' holds a double quote as a plain byte.
    bool readString (juce::String& out)
    {
        const char quote = *p++;
        const auto* const start = p;

        // Most strings hold no escape: one copy of their bytes.
        while (p < last && *p != quote && *p != '\\')
            ++p;

        if (p == last)
            return fail();

        if (*p == quote)
        {
            out = juce::String::fromUTF8 (start, (int) (p - start));
            ++p;
            return true;
        }

        // At the first backslash, the bytes read so far seed a std::string. p is still on that
        // backslash, so the loop below consumes it as c and decodes the rest byte by byte.
        std::string text (start, p);

        while (p < last)
        {
            const char c = *p++;

            if (c == quote)
            {
                out = juce::String::fromUTF8 (text.data(), (int) text.size());
                return true;
            }

            if (c != '\\')
            {
                text.push_back (c);
                continue;
            }

            // A backslash as the very last byte leaves the loop and fails as an unterminated
            // string.
            if (p == last)
                break;

            // A backslash before a multi-byte UTF-8 character takes only its first byte here; the
            // continuation bytes follow as ordinary bytes, so the character arrives whole.
            switch (const char escaped = *p++)
            {
                case 'a': text.push_back ('\a'); break;
                case 'b': text.push_back ('\b'); break;
                case 'f': text.push_back ('\f'); break;
                case 'n': text.push_back ('\n'); break;
                case 'r': text.push_back ('\r'); break;
                case 't': text.push_back ('\t'); break;

                case 'u':
                    if (! readUnicodeEscape (text))
                        return fail();
                    break;

                default:  // quotes, backslash, slash, and any other character stand for themselves
                    text.push_back (escaped);
                    break;
            }
        }

        return fail();
    }

    /** -? digits (. digits*)? ([eE] [+-]? digits)? */
    bool readNumber (juce::var& out)
    {
        const auto* const start = p;
        const bool negative = match ('-');

        // magnitude takes each digit only while the value still fits in int64; after that
        // fitsInt64 is false and the text is read as a double. 9223372036854775807 fits, but
        // 9223372036854775808 fails the check at its last digit.
        std::uint64_t magnitude = 0;
        bool fitsInt64 = true, isZero = true;
        const auto* const firstDigit = p;

        for (; p < last && isDigit (*p); ++p)
        {
            const auto digit = (std::uint64_t) (*p - '0');
            // isZero stays true only while every mantissa digit, integer part and fraction alike,
            // is 0. So "0.0e9999999999" gives 0.0 rather than infinity.
            isZero = isZero && digit == 0;

            if (magnitude > ((std::uint64_t) std::numeric_limits<juce::int64>::max() - digit) / 10)
                fitsInt64 = false;
            else
                magnitude = magnitude * 10 + digit;
        }

        // A minus with no digit, or a leading '.', is malformed. Leading zeros are accepted: "007"
        // reads as the int 7.
        if (p == firstDigit)
            return fail();

        bool isInteger = true;

        // A fraction may have no digits, so "1." is a double. Its digits only feed isZero; the
        // value comes from the framework's reader below.
        if (match ('.'))
        {
            isInteger = false;
            for (; p < last && isDigit (*p); ++p)
                isZero = isZero && *p == '0';
        }

        // An exponent of a billion or more (in magnitude) puts any number a text under a
        // gigabyte can write past the double range or at zero. It is decided here: the
        // framework's reader would overflow its int on it and read 4.5e4294967298 as 450.
        bool exponentIsHuge = false, exponentIsNegative = false;

        if (p < last && (*p == 'e' || *p == 'E'))
        {
            isInteger = false;
            ++p;

            if (p < last && (*p == '+' || *p == '-'))
                exponentIsNegative = *p++ == '-';

            const auto* const exponentDigits = p;
            int significantDigits = 0;

            // Leading zeros of the exponent are not counted, so "1e0000000005" is an ordinary
            // exponent of 5. Only ten or more significant digits, a billion or more, make it huge.
            for (; p < last && isDigit (*p); ++p)
                if (significantDigits > 0 || *p != '0')
                    ++significantDigits;

            if (p == exponentDigits)
                return fail();

            exponentIsHuge = significantDigits > 9;
        }

        if (exponentIsHuge)
        {
            // A huge exponent gives zero for a zero mantissa or a negative exponent, and infinity
            // otherwise, with the mantissa's sign. So "-2e+1000000000" gives minus infinity.
            const auto size = isZero || exponentIsNegative ? 0.0 : std::numeric_limits<double>::infinity();
            out = negative ? -size : size;
            return true;
        }

        if (isInteger && fitsInt64)
        {
            const auto value = negative ? -(juce::int64) magnitude : (juce::int64) magnitude;
            // Magnitudes below 2^31 become an int and larger ones an int64. So "-2147483648" is
            // stored as an int64, since its magnitude is 2^31.
            out = magnitude < ((std::uint64_t) 1 << 31) ? juce::var ((int) value) : juce::var (value);
            return true;
        }

        // The framework's own reading, so a fraction gives the same double as before; the
        // text ends (NUL) or goes on with a character that is no part of a number.
        auto text = juce::CharPointer_UTF8 (start);
        // p already stands after the number, so the position readDoubleValue leaves in text is not
        // used. The reading starts at start, so the minus sign is included.
        out = juce::CharacterFunctions::readDoubleValue (text);
        return true;
    }
};
} // namespace

namespace JsonReader
{
// The byte range is the String's UTF-8 buffer, which text keeps alive for the whole call. On any
// status but parsed, result is set to void, and the partial tree the reader built is discarded.
Status parse (const juce::String& text, juce::var& result, int maxDepth)
{
    const auto* const begin = text.toRawUTF8();
    Reader reader (begin, begin + text.getNumBytesAsUTF8(), maxDepth);

    juce::var parsed;
    const auto status = reader.readDocument (parsed);
    result = status == Status::parsed ? parsed : juce::var();
    return status;
}
} // namespace JsonReader
