#include "editor/WebJson.h"

#include <charconv>
#include <cmath>

namespace WebJson
{
namespace
{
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
                    else
                        out.writeByte ((char) c);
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
