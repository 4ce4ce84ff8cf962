#include "plugin/PluginProcessor.h"
#include "plugin/ParameterVocabulary.h"

#include <gtest/gtest.h>
#include <set>

TEST (ParameterLayout, LayoutHoldsOneHundredSeventyTwoUniqueIds)
{
    KVessikAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), KVessikAudioProcessor::numParameters);

    std::set<juce::String> ids;
    for (auto* p : params)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.insert (ranged->getParameterID());
    EXPECT_EQ ((int) ids.size(), KVessikAudioProcessor::numParameters);
}

TEST (ParameterLayout, SyncDivisionListIsOneSharedObject)
{
    EXPECT_EQ (&kvessik::getSyncDivisionNames(), &kvessik::getSyncDivisionNames());
    EXPECT_EQ (kvessik::getSyncDivisionNames().size(), kvessik::numSyncDivisions);
    EXPECT_DOUBLE_EQ (kvessik::syncDivisionRateHz (2, 120.0), 2.0);
    EXPECT_DOUBLE_EQ (kvessik::syncDivisionRateHz (99, 120.0), kvessik::syncDivisionRateHz (17, 120.0));
}
