// Page messages are bounded before they are parsed: a page cannot exhaust the message
// thread's stack with deep nesting, nor its memory with one huge message.
#include "EditorTestSupport.h"
#include "editor/WebBridge.h"
#include "presets/JsonReader.h"

#include <gtest/gtest.h>

namespace
{
struct BoundsFixture : ::testing::Test
{
    BoundsFixture()
        : bridge (WebBrowserOptions()
                      .withNativeIntegrationEnabled()
                      .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete) { complete (args[0]); })
                      .withEventListener ("custom", [this] (const juce::var& p) { received.add (p); }),
                  [this] (const juce::String& s) { scripts.add (s); })
    {
    }

    juce::Array<juce::var> received;
    juce::StringArray scripts;
    WebBridge bridge;
    editortest::LogCapture log;
};

juce::String nested (int depth, const juce::String& inner = {})
{
    return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
}
}

TEST_F (BoundsFixture, DeeplyNestedMessagesAreDroppedUnparsedWithOneLogLineEach)
{
    const juce::String cases[] = {
        nested (100000),                                                                     // 200 KB of brackets
        juce::String::repeatedString ("[", 100000),                                          // never closed
        juce::String::repeatedString ("{\"a\":", 100000),                                     // objects
        R"({"eventId":"custom","payload":)" + nested (WebBridge::maxPageMessageDepth) + "}", // one level too deep
        R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":)" + nested (100000) + R"(,"resultId":1}})",
        // Nesting after a single-quoted string, which a scan for double quotes alone miscounts.
        "{\"eventId\":'\"',\"payload\":" + juce::String::repeatedString ("[", 100000),
        R"({"eventId":"custom","payload":['"', )" + nested (100000) + "]}",
    };

    for (auto& message : cases)
    {
        log.lines.clear();
        bridge.handlePageMessage (message);
        EXPECT_EQ (log.lines.size(), 1) << message.substring (0, 80);
        EXPECT_TRUE (log.lines[0].contains ("deeper")) << log.lines[0];
    }

    EXPECT_TRUE (received.isEmpty());
    EXPECT_TRUE (scripts.isEmpty());
}

TEST_F (BoundsFixture, NestingUpToTheLimitAndBracketsInsideStringsPass)
{
    // Exactly the limit: the event object plus nested arrays.
    bridge.handlePageMessage (R"({"eventId":"custom","payload":)" + nested (WebBridge::maxPageMessageDepth - 1) + "}");
    ASSERT_EQ (received.size(), 1);

    // Brackets and escaped quotes inside a string are text, not nesting.
    const auto text = juce::String::repeatedString ("[{\\\"", 50000);
    bridge.handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[")" + text + R"("],"resultId":4}})");
    ASSERT_EQ (scripts.size(), 1);
    const auto event = editortest::decodeEmit (scripts[0]);
    ASSERT_TRUE (event.valid);
    EXPECT_EQ (event.payload["result"].toString(), juce::String::repeatedString ("[{\"", 50000));
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
}

TEST_F (BoundsFixture, AMessageWhoseObjectsHoldTooManyMembersIsDropped)
{
    const auto messageWith = [] (int payloadMembers)
    {
        juce::String payload ("{");
        for (int i = 0; i < payloadMembers; ++i)
            payload << (i > 0 ? "," : "") << "\"k" << i << "\":" << i;
        return R"({"eventId":"custom","payload":)" + payload + "}}";
    };

    // The event object's own two members count as well.
    bridge.handlePageMessage (messageWith (JsonReader::maxObjectMembers - 1));
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("members")) << log.lines[0];
    EXPECT_TRUE (received.isEmpty());

    bridge.handlePageMessage (messageWith (JsonReader::maxObjectMembers - 2));
    ASSERT_EQ (received.size(), 1);
    EXPECT_EQ (received[0].getDynamicObject()->getProperties().size(), JsonReader::maxObjectMembers - 2);
    EXPECT_EQ (log.lines.size(), 1);
}

TEST_F (BoundsFixture, AMessageOverTheSizeLimitIsDroppedAndOneJustUnderItIsNot)
{
    const juce::String prefix (R"({"eventId":"custom","payload":")"), suffix ("\"}");
    const auto fill = [&] (size_t total) { return prefix + juce::String::repeatedString ("A", (int) (total - (size_t) prefix.length() - (size_t) suffix.length())) + suffix; };

    bridge.handlePageMessage (fill (WebBridge::maxPageMessageBytes + 1));
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("bytes")) << log.lines[0];
    EXPECT_TRUE (received.isEmpty());

    bridge.handlePageMessage (fill (WebBridge::maxPageMessageBytes));
    ASSERT_EQ (received.size(), 1);
    EXPECT_EQ ((size_t) received[0].toString().length(), WebBridge::maxPageMessageBytes - (size_t) prefix.length() - (size_t) suffix.length());
    EXPECT_EQ (log.lines.size(), 1);
}
