#pragma once

#include <juce_core/juce_core.h>

#include <charconv>
#include <string>
#include <string_view>

/**
    Builds a long text from many small pieces in linear time: the pieces are
    appended to one UTF-8 buffer that grows geometrically, and the juce::String
    is made once at the end. (Appending to a juce::String finds its end again on
    every call, so a text of n pieces would cost n^2.)
*/
class TextBuilder
{
public:
    TextBuilder& operator<< (std::string_view piece)       { text.append (piece); return *this; }
    TextBuilder& operator<< (const char* piece)            { text.append (piece); return *this; }
    TextBuilder& operator<< (char c)                       { text.push_back (c); return *this; }
    TextBuilder& operator<< (const juce::String& piece)    { text.append (piece.toRawUTF8(), piece.getNumBytesAsUTF8()); return *this; }

    TextBuilder& operator<< (long long value)
    {
        char buffer[24];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        text.append (buffer, (size_t) (result.ptr - buffer));
        return *this;
    }

    TextBuilder& operator<< (int value)                    { return *this << (long long) value; }

    /** Fixed-point text with exactly `decimals` decimals, rounded to nearest, independent of the locale. */
    TextBuilder& fixed (double value, int decimals)
    {
        char buffer[400]; // the widest double in fixed notation is 309 digits plus sign and decimals
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);

        if (result.ec == std::errc())
            text.append (buffer, (size_t) (result.ptr - buffer));
        else
            *this << juce::String (value);

        return *this;
    }

    /** The shortest text that reads back as exactly this number ("261.62556528", "1e+300"). */
    TextBuilder& shortest (double value)
    {
        char buffer[64];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        text.append (buffer, (size_t) (result.ptr - buffer));
        return *this;
    }

    void reserve (size_t bytes)                            { text.reserve (bytes); }

    const std::string& getText() const noexcept            { return text; }

    juce::String toString() const
    {
        return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
    }

private:
    std::string text;
};
