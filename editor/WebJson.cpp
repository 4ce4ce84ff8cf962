#include "editor/WebJson.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace WebJson
{
namespace
{
    void appendUnicodeEscape (juce::MemoryOutputStream& out, juce::uint32 unit)
    {
        out << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4);
    }

    /** At a byte above 0x7F: a well-formed UTF-8 sequence as it is; otherwise (a name from a
        file name or a state that is not valid UTF-8) the character the framework reads from
        those bytes, as \u escapes, so the text stays valid UTF-8 for the helper and the page
        sees, and sends back, the text the framework compares with: a lone surrogate as
        itself, a code above U+10FFFF (or 0) as U+FFFD. Returns where the next character starts. */
    const char* appendNonAscii (juce::MemoryOutputStream& out, const char* p)
    {
        juce::CharPointer_UTF8 reader (p);
        const auto code = (juce::uint32) reader.getAndAdvance();
        const auto* next = reader.getAddress();
        const auto length = (size_t) (next - p);

        char encoded[8] {};
        juce::CharPointer_UTF8 writer (encoded);
        const bool isScalar = code != 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        if (isScalar)
            writer.write ((juce::juce_wchar) code);
        const auto encodedLength = (size_t) (writer.getAddress() - encoded);

        if (isScalar && encodedLength == length && std::memcmp (encoded, p, length) == 0)
        {
            out.write (p, length);
        }
        else if (code >= 0x10000 && code <= 0x10ffff)
        {
            appendUnicodeEscape (out, 0xd800 + ((code - 0x10000) >> 10));
            appendUnicodeEscape (out, 0xdc00 + ((code - 0x10000) & 0x3ff));
        }
        else
        {
            appendUnicodeEscape (out, (code == 0 || code > 0x10ffff) ? 0xfffd : code);
        }

        // A zero read from a stray byte ends the text for the framework; here only that byte goes.
        return length > 0 ? next : p + 1;
    }

    void appendEscaped (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out << '"';
        const auto utf8 = text.toRawUTF8();

        for (auto* p = utf8; *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;

            switch (c)
            {
                case '"':  out << "\\\""; break;
                case '\\': out << "\\\\"; break;
                case '\n': out << "\\n"; break;
                case '\r': out << "\\r"; break;
                case '\t': out << "\\t"; break;
                case '\b': out << "\\b"; break;
                case '\f': out << "\\f"; break;
                default:
                    if (c < 0x20)
                        out << "\\u00" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
                    else if (c < 0x80)
                        out.writeByte ((char) c);
                    else
                        p = appendNonAscii (out, p) - 1;
                    break;
            }
        }

        out << '"';
    }

    void append (juce::MemoryOutputStream& out, const juce::var& value)
    {
        if (value.isVoid() || value.isUndefined())
        {
            out << "null";
        }
        else if (value.isBool())
        {
            out << ((bool) value ? "true" : "false");
        }
        else if (value.isInt() || value.isInt64())
        {
            out << juce::String ((juce::int64) value);
        }
        else if (value.isDouble())
        {
            out << formatNumber ((double) value);
        }
        else if (value.isString())
        {
            appendEscaped (out, value.toString());
        }
        else if (auto* array = value.getArray())
        {
            out << '[';

            for (int i = 0; i < array->size(); ++i)
            {
                if (i > 0)
                    out << ',';

                append (out, array->getReference (i));
            }

            out << ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            out << '{';
            bool first = true;

            for (auto& property : object->getProperties())
            {
                if (! first)
                    out << ',';

                first = false;
                appendEscaped (out, property.name.toString());
                out << ':';
                append (out, property.value);
            }

            out << '}';
        }
        else
        {
            // Methods and binary blocks have no JSON form.
            out << "null";
        }
    }
}

juce::String toJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    append (out, value);
    return out.toUTF8();
}

juce::String quote (const juce::String& text)
{
    juce::MemoryOutputStream out;
    appendEscaped (out, text);
    return out.toUTF8();
}

juce::String formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

double widenFloat (float value)
{
    if (! std::isfinite (value))
        return (double) value;

    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    double widened = 0.0;
    std::from_chars (buffer, result.ptr, widened);
    return widened;
}
}
