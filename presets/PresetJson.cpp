/*
 * Turns a var tree into the preset files' one-line JSON text. writeValue dispatches on the var's
 * kind and recurses through writeObject and writeArray, which emit members and elements in their
 * stored order. Doubles go through formatNumber and every string and key through quote, the same
 * functions the namespace exposes, so one form holds throughout.
 */
#include "presets/PresetJson.h"

#include <cmath>
#include <charconv>

namespace
{
// Declared ahead because writeObject and writeArray recurse into it.
void writeValue (juce::String& out, const juce::var& value);

void writeObject (juce::String& out, juce::DynamicObject& object)
{
    out << "{";
    bool first = true;
    for (const auto& member : object.getProperties())
    {
        if (! first)
            out << ", ";
        first = false;
        out << PresetJson::quote (member.name.toString()) << ": ";
        writeValue (out, member.value);
    }
    out << "}";
}

void writeArray (juce::String& out, const juce::Array<juce::var>& array)
{
    out << "[";
    for (int i = 0; i < array.size(); ++i)
    {
        if (i > 0)
            out << ", ";
        writeValue (out, array.getReference (i));
    }
    out << "]";
}

void writeValue (juce::String& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
        out << PresetJson::formatNumber (static_cast<double> (value));
    else if (value.isString())
        out << PresetJson::quote (value.toString());
    else if (auto* array = value.getArray())
        writeArray (out, *array);
    else if (auto* object = value.getDynamicObject())
        writeObject (out, *object);
    else
        out << "null";
}
} // namespace

namespace PresetJson
{
juce::String toText (const juce::var& value)
{
    juce::String out;
    out.preallocateBytes (8192);
    writeValue (out, value);
    return out;
}

juce::String formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    // Fixed point, 15 decimals, correctly rounded from the exact binary value, and
    // independent of the host's locale.
    char buffer[400];
    // One byte is kept free for the terminator written below. 0.5 comes out as "0.500000000000000"
    // before trimming.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer) - 1, value, std::chars_format::fixed, 15);
    if (result.ec != std::errc())
        return "null";
    const int length = (int) (result.ptr - buffer);

    int end = length;
    // With 15 decimals requested the buffer always holds a '.', so trimming stops there at the
    // latest, and ++end restores one zero: "3.000000000000000" becomes "3.0".
    while (end > 0 && buffer[end - 1] == '0')
        --end;
    if (end > 0 && buffer[end - 1] == '.')
        ++end; // keep one zero: "1.0"
    buffer[end] = 0;

    juce::String text (buffer);
    // A negative value that rounds to zero at 15 decimals, such as -1e-20, trims to "-0.0" and is
    // written as "0.0".
    if (text == "-0.0")
        return "0.0";
    return text;
}

juce::String quote (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 2);
    out << '"';
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out << juce::String::charToString (c);
                break;
        }
    }
    out << '"';
    return out;
}
} // namespace PresetJson
