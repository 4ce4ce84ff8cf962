/*
 * Loads the built bundle through PluginHost for a test. KV_LOAD_PLUGIN declares one such object
 * and stops the test with the loader's error text when no instance came back.
 */
#pragma once

#include "tools/kvhost/PluginHost.h"

#include <gtest/gtest.h>

/** The built K-Vessik bundle, loaded through JUCE's VST3 hosting. */
inline juce::File builtBundle()
{
    return juce::File (KV_VST3_BUNDLE);
}

struct LoadedPlugin
{
    /* Declared before instance, so the host is destroyed after the instance it loaded. */
    PluginHost host;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    LoadedPlugin (double sampleRate = 48000.0, int blockSize = 512)
    {
        instance = host.load (builtBundle(), sampleRate, blockSize, error, &description);
    }
};

#define KV_LOAD_PLUGIN(name)                                                  \
    LoadedPlugin name;                                                        \
    ASSERT_NE (name.instance, nullptr) << name.error.toStdString()
