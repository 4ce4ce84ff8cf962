// Page messages are bounded before they are parsed: a page cannot exhaust the message
// thread's stack with deep nesting, nor its memory with one huge message.
#include "EditorTestSupport.h"
#include "editor/WebBridge.h"
#include "editor/WebJson.h"
#include "presets/JsonReader.h"

#include <gtest/gtest.h>

namespace
{
// The bridge is built with two native functions, a "custom" listener and a script sink that keeps
// every script it would evaluate. "set" is registered with a trailing false, and the dropped-call
// test expects false back as its answer; "echo" has no such argument and answers null there.
struct BoundsFixture : ::testing::Test
{
    BoundsFixture()
        : bridge (WebBrowserOptions()
                      .withNativeIntegrationEnabled()
                      .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete) { complete (args[0]); })
                      .withNativeFunction ("set", [this] (const juce::Array<juce::var>&, auto complete) { ++setCalls; complete (true); }, false)
                      .withEventListener ("custom", [this] (const juce::var& p) { received.add (p); }),
                  [this] (const juce::String& s) { scripts.add (s); })
    {
    }

    juce::Array<juce::var> received;
    juce::StringArray scripts;
    int setCalls = 0;
    // Members are built in declaration order, so received, scripts and setCalls exist before the
    // bridge whose lambdas capture this.
    WebBridge bridge;
    // Tests clear its lines before each message and count them afterwards, so each drop must log
    // exactly once.
    editortest::LogCapture log;
};

// Builds depth opening brackets, then inner, then depth closing brackets. For example, nested (2,
// "x") gives "[[x]]": two levels of array nesting with balanced text.
juce::String nested (int depth, const juce::String& inner = {})
{
    return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
}
}

TEST_F (BoundsFixture, DeeplyNestedMessagesAreDroppedUnparsedWithOneLogLineEach)
{
    // The fourth case is the event object plus maxPageMessageDepth arrays, one level past the
    // limit. The last two put a double quote inside single quotes, so a scanner that counts only
    // double quotes would think the rest is inside a string.
    const juce::String cases[] = {
        nested (100000),                                                                     // 200 KB of brackets
        juce::String::repeatedString ("[", 100000),                                          // never closed
        juce::String::repeatedString ("{\"a\":", 100000),                                     // objects
        R"({"eventId":"custom","payload":)" + nested (WebBridge::maxPageMessageDepth) + "}", // one level too deep
        // Nesting after a single-quoted string, which a scan for double quotes alone miscounts.
        "{\"eventId\":'\"',\"payload\":" + juce::String::repeatedString ("[", 100000),
        R"({"eventId":"custom","payload":['"', )" + nested (100000) + "]}",
    };

    for (auto& message : cases)
    {
        // Cleared per message, so the count below belongs to this message alone.
        log.lines.clear();
        bridge.handlePageMessage (message);
        // Only the first 80 characters go into the failure text, because these messages run to
        // hundreds of kilobytes.
        EXPECT_EQ (log.lines.size(), 1) << message.substring (0, 80);
        EXPECT_TRUE (log.lines[0].contains ("deeper")) << log.lines[0];
    }

    // No drop reached the listener or produced a script, even though every message names an event.
    EXPECT_TRUE (received.isEmpty());
    EXPECT_TRUE (scripts.isEmpty());
}

// An invoke too deep to parse still gets an answer, read off the payload's top level without a
// full parse. A registered function answers with the value it was registered with, or null without
// one; an unknown name also answers null. The function itself never runs.
TEST_F (BoundsFixture, ACallInADroppedMessageIsAnsweredWithTheFunctionsFailureValue)
{
    const auto deep = nested (100000);
    const auto open = juce::String::repeatedString ("[", 100000);
    juce::String manyMembers;
    // Each of the maxObjectMembers members is written with a leading comma. Appended to an object
    // that already has members, the string pushes that object past the limit.
    for (int i = 0; i < JsonReader::maxObjectMembers; ++i)
        manyMembers << ",\"k" << i << "\":" << i;

    // The name and the result id are read off the payload's top level wherever they stand:
    // before or after the deep part, never closed, behind quotes of both kinds, escaped.
    struct Case { juce::String payload; int promiseId; juce::var expected; };
    const Case answered[] = {
        { R"({"name":"set","params":[1,)" + deep + R"(],"resultId":1})", 1, false },
        { R"({"resultId":2,"name":"set","params":)" + open, 2, false },
        { R"({"name":"\u0073et","resultId":3,"params":)" + deep + "}", 3, false },
        { R"({"name":'set',"resultId":4,"params":['"]]]', )" + open, 4, false },
        { R"({"resultId":5,"params":["[[{'\"", )" + deep + R"(],"name":"set"})", 5, false },
        { R"({"extra":{"a":)" + deep + R"(},"name":"set","resultId":6.0,"params":[]})", 6, false },
        { " {\n \"name\" : \"set\" ,\t\"resultId\" : 7 , \"params\" : " + deep + " } ", 7, false },
        { R"({"name":"echo","resultId":8,"name":"set","params":)" + deep + "}", 8, false },   // the last name counts
        { R"({"name":"set","resultId":9,"params":[]})" + manyMembers.replace ("\"k", "\"m") + "}", 9, false },  // too many members
        { R"({"name":"set","resultId":10,"params":[{"a":0)" + manyMembers + "}]}", 10, false },
        { R"({"name":"echo","resultId":11,"params":)" + deep + "}", 11, juce::var() },     // registered without one: null
        { R"({"name":"nope","resultId":12,"params":)" + deep + "}", 12, juce::var() },     // unknown: null, as always
    };

    for (auto& c : answered)
    {
        scripts.clear();
        log.lines.clear();
        // Each payload is wrapped in the invoke envelope, so the deep or oversized part always
        // sits inside the payload.
        const auto message = R"({"eventId":"__juce__invoke","payload":)" + c.payload + "}";
        bridge.handlePageMessage (message);

        // Exactly one script, the completion; a second one would mean the call was answered twice
        // or also run.
        ASSERT_EQ (scripts.size(), 1) << c.promiseId;
        const auto event = editortest::decodeEmit (scripts[0]);
        EXPECT_EQ (event.eventId, "__juce__complete");
        EXPECT_EQ ((int) event.payload["promiseId"], c.promiseId);
        EXPECT_EQ (WebJson::toJson (event.payload["result"]), WebJson::toJson (c.expected)) << c.promiseId;
        // Answering does not replace the drop's log line: there is still exactly one.
        EXPECT_EQ (log.lines.size(), 1) << c.promiseId;
    }

    // Also with the payload ahead of the event id.
    scripts.clear();
    // The event id comes after the deep payload, so it can only be found by reading past it.
    bridge.handlePageMessage (R"({"payload":{"name":"set","resultId":20,"params":)" + deep + R"(},"eventId":"__juce__invoke"})");
    ASSERT_EQ (scripts.size(), 1);
    EXPECT_EQ ((int) editortest::decodeEmit (scripts[0]).payload["promiseId"], 20);

    // Nothing to answer: no result id that is a number, no payload object, another event, or
    // an event id that is no text.
    const juce::String unanswered[] = {
        R"({"eventId":"__juce__invoke","payload":{"name":"set","params":)" + deep + "}}",
        R"({"eventId":"__juce__invoke","payload":{"name":"set","resultId":"21","params":)" + deep + "}}",
        R"({"eventId":"__juce__invoke","payload":{"name":"set","resultId":[22],"params":)" + deep + "}}",
        R"({"eventId":"__juce__invoke","payload":{"name":"set","params":)" + deep + R"(},"resultId":23})",
        R"({"eventId":"__juce__invoke","payload":[{"name":"set","resultId":24}],"x":)" + deep + "}",
        R"({"eventId":"custom","payload":{"name":"set","resultId":25,"params":)" + deep + "}}",
        R"({"eventId":["__juce__invoke"],"payload":{"name":"set","resultId":26,"params":)" + deep + "}}",
        "{\"eventId\":'\"',\"payload\":{\"name\":\"set\",\"resultId\":27,\"params\":" + open,
        "[" + deep + "]",
    };

    // Nothing is answered in any of these cases. A result id as a string, an array, or placed
    // outside the payload does not count. Neither does a payload that is an array, a different
    // event, an array or single-quoted event id, or a message that is a bare array.
    for (auto& message : unanswered)
    {
        scripts.clear();
        bridge.handlePageMessage (message);
        EXPECT_TRUE (scripts.isEmpty()) << message.substring (0, 100);
    }

    // No dropped message ran "set", whether it was answered or not.
    EXPECT_EQ (setCalls, 0);
    EXPECT_TRUE (received.isEmpty());

    // Read whole, the same function runs.
    bridge.handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":"set","params":[],"resultId":30}})");
    // The same call, parsed whole, does run once, so the zero above comes from the drop and not
    // from "set" being unreachable.
    EXPECT_EQ (setCalls, 1);
}

// The accepted side of the same limits: depth exactly at the maximum, and bracket characters that
// are only text inside strings.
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
    // The echoed result has the escapes decoded, so [{" appears without the backslash.
    EXPECT_EQ (event.payload["result"].toString(), juce::String::repeatedString ("[{\"", 50000));
    // A message that passes produces no log line at all.
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
}

// The member limit counts the event object's members too. With a payload of maxObjectMembers - 1
// members, the event's 2 make maxObjectMembers + 1, and the message is dropped; with
// maxObjectMembers - 2 the total is exactly the limit, and it passes.
TEST_F (BoundsFixture, AMessageWhoseObjectsHoldTooManyMembersIsDropped)
{
    const auto messageWith = [] (int payloadMembers)
    {
        juce::String payload ("{");
        for (int i = 0; i < payloadMembers; ++i)
            payload << (i > 0 ? "," : "") << "\"k" << i << "\":" << i;
        // The two closing braces end the payload object and then the event object.
        return R"({"eventId":"custom","payload":)" + payload + "}}";
    };

    // The event object's own two members count as well.
    bridge.handlePageMessage (messageWith (JsonReader::maxObjectMembers - 1));
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("members")) << log.lines[0];
    EXPECT_TRUE (received.isEmpty());

    bridge.handlePageMessage (messageWith (JsonReader::maxObjectMembers - 2));
    ASSERT_EQ (received.size(), 1);
    // The accepted payload arrives with all its members, none trimmed.
    EXPECT_EQ (received[0].getDynamicObject()->getProperties().size(), JsonReader::maxObjectMembers - 2);
    // Still one line: it is the earlier drop's, and the accepted message added none.
    EXPECT_EQ (log.lines.size(), 1);
}

TEST_F (BoundsFixture, AMessageOverTheSizeLimitIsDroppedAndOneJustUnderItIsNot)
{
    const juce::String prefix (R"({"eventId":"custom","payload":")"), suffix ("\"}");
    // Builds a message of exactly total characters by sizing the run of A's to fill what the
    // prefix and suffix leave. All characters are ASCII, so characters equal bytes.
    const auto fill = [&] (size_t total) { return prefix + juce::String::repeatedString ("A", (int) (total - (size_t) prefix.length() - (size_t) suffix.length())) + suffix; };

    // One byte over the limit is dropped with a log line about bytes.
    bridge.handlePageMessage (fill (WebBridge::maxPageMessageBytes + 1));
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("bytes")) << log.lines[0];
    EXPECT_TRUE (received.isEmpty());

    bridge.handlePageMessage (fill (WebBridge::maxPageMessageBytes));
    ASSERT_EQ (received.size(), 1);
    // At exactly the limit the whole string arrives: its length is the limit minus the prefix and
    // suffix.
    EXPECT_EQ ((size_t) received[0].toString().length(), WebBridge::maxPageMessageBytes - (size_t) prefix.length() - (size_t) suffix.length());
    EXPECT_EQ (log.lines.size(), 1);
}
