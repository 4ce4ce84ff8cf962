#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>
#include <vector>

/** The plug-in state block and the checks a restored one passes before anything of
    it is used. A host may hand back any bytes: a block is read only when it is the
    framework's XML block (magic, length, well-formed UTF-8 text) of at most maxXmlBytes, holding
    one whole XML document in the plain form a state is written in (see isWholePlainXml):
    no "<!" declaration, nested no deeper than the state's own shape (the root and its
    children), at most maxElements elements. A block that is not read to its end is not
    used at all. Only what the state's shape knows is kept. */
namespace PluginState
{
    constexpr juce::uint32 magicNumber = 0x21324356;
    constexpr int maxXmlBytes = 1 << 20;
    constexpr int maxDepth = 2;
    constexpr int maxElements = 4096;

    /** The start of the one line written through the framework's logger whenever a restored
        state is refused whole; the reason follows it. (The VST3 client's own checks of its
        trailer write the same line.) */
    inline constexpr const char* refusalLine = "[PluginState] The saved state was refused, nothing of it was restored: ";

    /** The XML text of a state block, or nothing when the block is not one to parse, with the
        reason in `why` (when given). The text ends at the first zero byte, as the framework
        reads it; what is left must be well-formed UTF-8. */
    std::optional<juce::String> extractXmlText (const void* data, int sizeInBytes, juce::String* why = nullptr);

    /** Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code
        points above U+10FFFF). */
    bool isWellFormedUtf8 (const char* text, size_t length) noexcept;

    /** Whether the XML text is one whole document in the plain form a state is written in,
        checked on the bytes before any parser sees them: blanks, an optional XML declaration,
        one element, blanks, and nothing else. Elements nest at most maxDepth deep, at most
        maxElements in all; every tag is closed by its own name; attribute values are quoted;
        a '&' in a value or in text starts one of the five named references or a numeric
        reference in a form a writer produces: decimal for any code from 1 to 0x3FFFFF (the
        framework's writer gives every character it escapes as its decimal code, lone
        surrogates and codes past U+10FFFF from invalid UTF-8 names included), hexadecimal for
        an XML character (U+0001 to U+10FFFF, no surrogate); no "<!" declaration
        (document type, entity, comment, CDATA) and no other processing instruction.
        The framework's reader does not report all of these: at a bare '&' it stops, or
        reads on to the next ';', without an error, and keeps what it has read. `failedAt`
        (when given) receives the byte offset where a refused text stops being such a document. */
    bool isWholePlainXml (const char* text, size_t length, size_t* failedAt = nullptr);

    /** A whole text that is one finite decimal number (surrounding blanks allowed). */
    std::optional<double> parseFiniteNumber (const juce::String& text);

    /** The interval list as six-decimal numbers joined by ",". */
    juce::String formatIntervals (const std::vector<double>& intervals);

    /** The list of an "intervals" text, read piece by piece between the commas: every piece
        one finite decimal number, at most TuningEngine::maxDegreeCount + 1 of them, the
        period above 0; otherwise nothing, and `why` (when given) says what is wrong. An
        empty text gives an empty list. */
    std::optional<std::vector<double>> parseIntervals (const juce::String& text, juce::String* why = nullptr);

    /** Whether the list is the standard 12-TET list (0, 100, ... 1200) exactly. */
    bool isTwelveTetList (const std::vector<double>& list);

    /** The parsed root made safe: one PARAM for every parameter of the tree, in the tree's
        order, with a value: the state's (the first of duplicates) held to the parameter's
        range when it is a finite number, otherwise the parameter's default; then the first
        "tuningEngine" and "userWavetables" children with their known attributes.
        Everything else is dropped. */
    juce::ValueTree sanitise (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& tree);
}
