/*
 * Checks the slider and toggle relays that tie page controls to the processor's parameters. Every
 * page message goes through the bridge's handlePageMessage, and every script the bridge evaluates
 * is decoded straight back into an event. HostView listens on a parameter and records, in order,
 * the gestures and values a host would see. In the fixture, relays supply their options before the
 * bridge is made, attachments are made after it, and the event list is then cleared, so each test
 * sees only what it causes.
 */
#include "EditorTestSupport.h"
#include "editor/WebBridge.h"
#include "editor/WebRelays.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

using editortest::decodeEmit;

namespace
{
/** Records what a host sees of one parameter: gestures and values, in order. */
struct HostView : juce::AudioProcessorParameter::Listener
{
    // The listener is added on construction and removed on destruction, so each test keeps its
    // HostView local, inside the parameter's lifetime.
    explicit HostView (juce::RangedAudioParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostView() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override
    {
        events.add ("value");
        // The normalised 0..1 value is converted back to the parameter's range, so tests compare
        // in real units, such as Hz for the cutoff.
        values.push_back (parameter.convertFrom0to1 (value));
    }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }

    juce::RangedAudioParameter& parameter;
    juce::StringArray events;
    std::vector<float> values;
};

/** A processor, a slider relay for filtACutoff and a toggle relay for delaySync, joined
    by a bridge whose evaluated scripts are kept. */
struct RelayFixture : ::testing::Test
{
    RelayFixture()
    {
        auto options = WebBrowserOptions().withOptionsFrom (slider).withOptionsFrom (toggle);
        // Each evaluated script is decoded at once, so events holds event ids and payloads instead
        // of raw script text.
        bridge = std::make_unique<WebBridge> (options, [this] (const juce::String& s) { events.push_back (decodeEmit (s)); });
        sliderAttachment = std::make_unique<WebSliderParameterAttachment> (cutoff(), slider, nullptr);
        toggleAttachment = std::make_unique<WebToggleButtonParameterAttachment> (delaySync(), toggle, nullptr);
        // This drops whatever was emitted while the attachments were built.
        events.clear();
    }

    juce::RangedAudioParameter& cutoff() { return *processor.parameterTree.getParameter ("filtACutoff"); }
    juce::RangedAudioParameter& delaySync() { return *processor.parameterTree.getParameter ("delaySync"); }

    // payloadJson is inserted as it stands, so it must already be JSON text.
    void fromPage (const juce::String& eventId, const juce::String& payloadJson)
    {
        bridge->handlePageMessage (R"({"eventId":")" + eventId + R"(","payload":)" + payloadJson + "}");
    }

    // Declared first, so the parameter tree exists before any relay or attachment refers to it.
    // The relays are declared before bridge, so withOptionsFrom reads fully built relays.
    KVessikAudioProcessor processor;
    WebSliderRelay slider { "filtACutoff" };
    WebToggleButtonRelay toggle { "delaySync" };
    std::unique_ptr<WebBridge> bridge;
    std::unique_ptr<WebSliderParameterAttachment> sliderAttachment;
    std::unique_ptr<WebToggleButtonParameterAttachment> toggleAttachment;
    std::vector<editortest::EmittedEvent> events;
};
}

// One request yields two events in a fixed order: the range properties, then the current value.
TEST_F (RelayFixture, SliderInitialUpdateSendsRangePropertiesThenTheValue)
{
    fromPage ("__juce__sliderfiltACutoff", R"({"eventType":"requestInitialUpdate"})");

    ASSERT_EQ (events.size(), 2u);
    const auto& props = events[0];
    EXPECT_EQ (props.eventId, "__juce__sliderfiltACutoff");
    EXPECT_EQ (props.payload["eventType"].toString(), "propertiesChanged");
    EXPECT_EQ ((double) props.payload["start"], 20.0);
    EXPECT_EQ ((double) props.payload["end"], 20000.0);
    // Start, end, skew and interval are sent as the parameter's own range, not normalised.
    EXPECT_EQ ((double) props.payload["skew"], 0.25);
    EXPECT_EQ ((double) props.payload["interval"], 0.1);
    EXPECT_EQ ((int) props.payload["numSteps"], 199801);   // (20000 - 20) / 0.1 + 1
    EXPECT_EQ (props.payload["name"].toString(), cutoff().getName (100));
    EXPECT_EQ ((int) props.payload["parameterIndex"], cutoff().getParameterIndex());
    EXPECT_TRUE (props.payload.hasProperty ("label"));

    EXPECT_EQ (events[1].eventId, "__juce__sliderfiltACutoff");
    EXPECT_EQ (events[1].payload["eventType"].toString(), "valueChanged");
    // The value is also sent in real units: 20000 here, the top of the cutoff range.
    EXPECT_EQ ((double) events[1].payload["value"], 20000.0);
}

// Start, values and end from the page form one host gesture, not one per value.
TEST_F (RelayFixture, SliderDragIsOneGestureAndEveryValueIsEchoed)
{
    HostView host (cutoff());

    fromPage ("__juce__sliderfiltACutoff", R"({"eventType":"sliderDragStarted"})");
    fromPage ("__juce__sliderfiltACutoff", R"({"eventType":"valueChanged","value":1000})");
    fromPage ("__juce__sliderfiltACutoff", R"({"eventType":"valueChanged","value":2500.5})");
    fromPage ("__juce__sliderfiltACutoff", R"({"eventType":"sliderDragEnded"})");

    EXPECT_EQ (host.events.joinIntoString ("|"), "begin|value|value|end");
    ASSERT_EQ (host.values.size(), 2u);
    EXPECT_NEAR (host.values[0], 1000.0f, 0.05f);
    EXPECT_NEAR (host.values[1], 2500.5f, 0.05f);
    // The parameter is left at the last value sent.
    EXPECT_NEAR (cutoff().convertFrom0to1 (cutoff().getValue()), 2500.5f, 0.01f);

    // Each value is echoed back to the page as valueChanged; drag start and end send nothing.
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].payload["eventType"].toString(), "valueChanged");
    EXPECT_NEAR ((double) events[0].payload["value"], 1000.0, 0.05);
    EXPECT_NEAR ((double) events[1].payload["value"], 2500.5, 0.05);
}

TEST_F (RelayFixture, SliderValueOutsideADragIsACompleteGesture)
{
    HostView host (cutoff());
    fromPage ("__juce__sliderfiltACutoff", R"({"eventType":"valueChanged","value":440})");
    // A value that is not a number produces no host events, so the three events below all come
    // from the first message.
    fromPage ("__juce__sliderfiltACutoff", R"({"eventType":"valueChanged","value":"not a number"})");

    // Outside a drag, each value is wrapped in its own begin and end.
    EXPECT_EQ (host.events.joinIntoString ("|"), "begin|value|end");
    EXPECT_NEAR (host.values.at (0), 440.0f, 0.05f);
}

TEST_F (RelayFixture, ToggleChangeIsACompleteGestureAndIsEchoed)
{
    HostView host (delaySync());
    fromPage ("__juce__toggledelaySync", R"({"eventType":"valueChanged","value":true})");

    EXPECT_EQ (host.events.joinIntoString ("|"), "begin|value|end");
    // true reaches the host as 1.0.
    EXPECT_EQ (host.values.at (0), 1.0f);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].eventId, "__juce__toggledelaySync");
    EXPECT_EQ (events[0].payload["value"], juce::var (true));

    events.clear();
    fromPage ("__juce__toggledelaySync", R"({"eventType":"requestInitialUpdate"})");
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].payload["eventType"].toString(), "propertiesChanged");
    EXPECT_EQ ((int) events[0].payload["parameterIndex"], delaySync().getParameterIndex());
    EXPECT_EQ (events[1].payload["eventType"].toString(), "valueChanged");
    EXPECT_EQ (events[1].payload["value"], juce::var (true));
}

// Host changes go to the page until the bridge is destroyed. After that, with the attachments
// still alive, a change sends nothing and does not fail.
TEST_F (RelayFixture, HostChangesReachThePageAndNothingIsSentOnceTheViewIsGone)
{
    cutoff().setValueNotifyingHost (cutoff().convertTo0to1 (1234.5f));
    ASSERT_EQ (events.size(), 1u);
    EXPECT_NEAR ((double) events[0].payload["value"], 1234.5, 0.05);

    bridge.reset();
    events.clear();
    cutoff().setValueNotifyingHost (cutoff().convertTo0to1 (500.0f));
    EXPECT_TRUE (events.empty());
}

TEST (SliderProperties, StepCountIsTheFrameworksSinglePrecisionCount)
{
    // (end - start) / interval in single precision, truncated, plus one: 1 / 0.001f falls
    // just below 1000, so a 0..1 range in steps of 0.001 reports 1000 steps, not 1001.
    KVessikAudioProcessor processor;
    const std::pair<const char*, int> cases[] = {
        { "oscAPos", 1000 },       // 0 .. 1, interval 0.001
        { "ampAttack", 9999 },     // 0.001 .. 10, interval 0.001
        { "filtACutoff", 199801 }, // 20 .. 20000, interval 0.1
        { "oscAUnison", 8 },       // integer 1 .. 8
        { "tonic", 12 },           // 12 choices
    };

    // The integer and choice parameters report their count of values: 8 for 1..8, 12 for 12
    // choices.
    for (auto& [id, steps] : cases)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        EXPECT_EQ ((int) WebSliderParameterAttachment::makeProperties (*parameter)["numSteps"], steps) << id;
    }
}
