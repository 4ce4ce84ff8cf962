#pragma once
// A plug-in's component state inside a JUCE host's VST3 state, and our block within it, for
// tests that save, damage and restore states through the real bundle.
#include "HostTestSupport.h"

#include <vector>

namespace hoststate
{
/** The component's own state bytes inside a JUCE host's VST3 state. */
inline juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

/** Restores the component state as a JUCE host does; what the plug-in said meanwhile. */
inline PluginHost::RestoreReport setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& component)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return PluginHost::applyState (instance, hostState.getData(), hostState.getSize());
}

/** Our block at the start of the component state: magic, length, XML, zero byte. */
inline juce::String xmlText (const juce::MemoryBlock& component)
{
    if (component.getSize() < 9)
        return {};
    const auto n = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    return juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + 8, n);
}

/** The component state with our block's XML replaced, the wrapper's trailer kept. */
inline juce::MemoryBlock withXml (const juce::MemoryBlock& component, const juce::String& xml)
{
    const auto n = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
    out.write (static_cast<const char*> (component.getData()) + 8 + n + 1, component.getSize() - 8 - n - 1);
    return out.getMemoryBlock();
}
/** Sets a parameter, found by its name, to a normalised value as a host would. */
inline void setNormalised (juce::AudioPluginInstance& instance, const char* name, float normalised)
{
    auto* parameter = PluginHost::findParameter (instance, name);
    ASSERT_NE (parameter, nullptr) << name;
    parameter->setValueNotifyingHost (normalised);
}

/** The normalised values of the first `count` parameters the host sees. */
inline std::vector<float> firstValues (juce::AudioPluginInstance& instance, int count)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        values.push_back (instance.getParameters()[i]->getValue());
    return values;
}

/** A state's "intervals" text for `count` equal steps of the octave: 0, then each step in cents. */
inline juce::String equalDivisionIntervals (int count)
{
    juce::String text ("0.000000");
    for (int i = 1; i <= count; ++i)
        text << "," << juce::String (1200.0 * i / count, 6);
    return text;
}
} // namespace hoststate
