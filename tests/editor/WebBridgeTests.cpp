/*
 * Exercises the bridge's invoke and complete protocol, event delivery to listeners, and escaping
 * in emitted scripts and the injected user script, plus WebJson's number and string output.
 * CapturingBridge keeps every script the bridge would evaluate. decodeEmit turns such a script
 * back into an event id and a payload, so tests check what the page would receive. invokeMessage
 * builds the envelope a page sends to call a native function.
 */
#include "EditorTestSupport.h"
#include "editor/WebBridge.h"
#include "editor/WebJson.h"

#include <gtest/gtest.h>

using editortest::decodeEmit;

namespace
{
juce::String invokeMessage (const juce::String& name, const juce::String& paramsJson, int resultId)
{
    // paramsJson is inserted raw, and resultId becomes the promiseId of the answer.
    return R"({"eventId":"__juce__invoke","payload":{"name":")" + name + R"(","params":)" + paramsJson
           + R"(,"resultId":)" + juce::String (resultId) + "}}";
}

// scripts is declared before bridge, so it is built before the bridge whose sink captures this.
struct CapturingBridge
{
    explicit CapturingBridge (WebBrowserOptions options)
        : bridge (std::move (options), [this] (const juce::String& s) { scripts.add (s); })
    {
    }

    juce::StringArray scripts;
    WebBridge bridge;
};

WebBrowserOptions makeOptions()
{
    return WebBrowserOptions()
        .withNativeIntegrationEnabled()
        .withNativeFunction ("ping", [] (const juce::Array<juce::var>& args, auto complete)
                             {
                                 complete ("pong " + args[0].toString());
                             })
        .withNativeFunction ("needsTwo", [] (const juce::Array<juce::var>& args, auto complete)
                             {
                                 // With fewer than two arguments it answers false instead of
                                 // failing, which lets tests tell short argument lists from
                                 // unknown names.
                                 complete (args.size() >= 2 ? juce::var (true) : juce::var (false));
                             });
}
}

TEST (WebBridge, InvokeOfARegisteredFunctionCompletesItsPromise)
{
    CapturingBridge c (makeOptions());
    c.bridge.handlePageMessage (invokeMessage ("ping", R"(["hi"])", 7));

    ASSERT_EQ (c.scripts.size(), 1);
    const auto event = decodeEmit (c.scripts[0]);
    ASSERT_TRUE (event.valid) << c.scripts[0];
    EXPECT_EQ (event.eventId, "__juce__complete");
    EXPECT_EQ ((int) event.payload["promiseId"], 7);
    EXPECT_EQ (event.payload["result"].toString(), "pong hi");
}

// Every invoke gets exactly one completion. An unknown name answers null and logs one line. Short
// or missing params reach the function as a short list and answer false without a log line.
TEST (WebBridge, EveryInvokeIsAnsweredEvenForUnknownNamesAndShortArgumentLists)
{
    CapturingBridge c (makeOptions());
    editortest::LogCapture log;

    struct Case { juce::String message; int promiseId; juce::var expected; int logLines; };
    const Case cases[] = {
        { invokeMessage ("noSuchFunction", "[1,2]", 0), 0, juce::var(), 1 },
        { invokeMessage ("needsTwo", R"(["only one"])", 1), 1, false, 0 },
        { invokeMessage ("needsTwo", "[]", 2), 2, false, 0 },
        { R"({"eventId":"__juce__invoke","payload":{"name":"needsTwo","resultId":3}})", 3, false, 0 },
        { invokeMessage ("needsTwo", "[1,2]", 4), 4, true, 0 },
    };

    for (auto& test : cases)
    {
        c.scripts.clear();
        log.lines.clear();
        c.bridge.handlePageMessage (test.message);

        ASSERT_EQ (c.scripts.size(), 1) << test.message;
        const auto event = decodeEmit (c.scripts[0]);
        EXPECT_EQ (event.eventId, "__juce__complete");
        EXPECT_EQ ((int) event.payload["promiseId"], test.promiseId);
        EXPECT_EQ (WebJson::toJson (event.payload["result"]), WebJson::toJson (test.expected)) << test.message;
        EXPECT_EQ (log.lines.size(), test.logLines) << test.message;
    }

    // Registered names are listed for the page.
    ASSERT_TRUE (c.bridge.getNativeFunctionNames().contains ("ping"));
}

// The function keeps its completion past the bridge's lifetime; calling it later must produce no
// script.
TEST (WebBridge, ACompletionAfterTheViewIsGoneDoesNothing)
{
    WebBrowserOptions::NativeFunctionCompletion kept;
    juce::StringArray scripts;

    {
        WebBridge bridge (WebBrowserOptions().withNativeFunction ("later", [&] (const juce::Array<juce::var>&, auto complete)
                                                                  { kept = std::move (complete); }),
                          [&] (const juce::String& s) { scripts.add (s); });
        bridge.handlePageMessage (invokeMessage ("later", "[]", 0));
        // No script yet, because the function has not completed.
        EXPECT_TRUE (scripts.isEmpty());
    }

    ASSERT_TRUE (kept != nullptr);
    kept (42);
    EXPECT_TRUE (scripts.isEmpty());
}

// A kept completion called a second time adds no script: only the first call answers.
TEST (WebBridge, ACompletionAnswersOnlyOnce)
{
    WebBrowserOptions::NativeFunctionCompletion kept;
    juce::StringArray scripts;
    WebBridge bridge (WebBrowserOptions().withNativeFunction ("twice", [&] (const juce::Array<juce::var>&, auto complete)
                                                              { complete (1); kept = complete; }),
                      [&] (const juce::String& s) { scripts.add (s); });

    bridge.handlePageMessage (invokeMessage ("twice", "[]", 5));
    kept (2);
    EXPECT_EQ (scripts.size(), 1);
}

TEST (WebBridge, PageEventsReachTheirListenersAndMalformedMessagesAreIgnored)
{
    juce::Array<juce::var> received;
    CapturingBridge c (WebBrowserOptions().withEventListener ("custom", [&] (const juce::var& p) { received.add (p); }));
    editortest::LogCapture log;

    c.bridge.handlePageMessage (R"({"eventId":"custom","payload":{"a":[1,"x"]}})");
    c.bridge.handlePageMessage (R"({"eventId":"other","payload":1})");
    c.bridge.handlePageMessage ("not json at all");
    c.bridge.handlePageMessage (R"([1,2,3])");
    // An invoke without a resultId gets no answer, which is why scripts stays empty.
    c.bridge.handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":"x","params":[]}})");

    ASSERT_EQ (received.size(), 1);
    EXPECT_EQ (WebJson::toJson (received[0]), R"({"a":[1,"x"]})");
    EXPECT_TRUE (c.scripts.isEmpty());
    // Only the "custom" message is delivered; the test expects three log lines among the other
    // four.
    EXPECT_EQ (log.lines.size(), 3);
}

TEST (WebBridge, PayloadsWithQuotesBackslashesAndNonAsciiSurviveTheScript)
{
    CapturingBridge c ({});
    // The name mixes non-ASCII text, quotes, a backslash, a closing script tag, a line break, a
    // tab and a control character.
    const auto name = juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \"quoted\" back\\slash \xe6\x97\xa5\xe6\x9c\xac </script> line\nbreak\ttab \x01");

    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    object->setProperty ("list", juce::Array<juce::var> { name, 1.5, -3, true, juce::var() });
    // The event id contains both quote kinds, so it must be escaped like the payload.
    c.bridge.emitEvent ("evt'with\"quote", juce::var (object));

    ASSERT_EQ (c.scripts.size(), 1);
    const auto& script = c.scripts[0];
    EXPECT_FALSE (script.containsChar ('\n')) << "a raw line break would end the helper's message";
    EXPECT_TRUE (script.contains (juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac"))) << "non-ASCII is written as UTF-8";

    const auto event = decodeEmit (script);
    ASSERT_TRUE (event.valid) << script;
    EXPECT_EQ (event.eventId, "evt'with\"quote");
    EXPECT_EQ (event.payload["name"].toString(), name);
    EXPECT_EQ (event.payload["list"][0].toString(), name);
    EXPECT_EQ ((double) event.payload["list"][1], 1.5);
    EXPECT_EQ ((int) event.payload["list"][2], -3);
    // A void in the list is written as null and comes back void.
    EXPECT_TRUE (event.payload["list"][4].isVoid());
}

TEST (WebJson, NumbersAreShortestAndNonFiniteBecomesNull)
{
    EXPECT_EQ (WebJson::toJson (20000.0), "20000");
    EXPECT_EQ (WebJson::toJson (0.1), "0.1");
    // A float widened to double still prints as 0.1, not as the float's longer decimal expansion.
    EXPECT_EQ (WebJson::toJson (WebJson::widenFloat (0.1f)), "0.1");
    EXPECT_EQ (WebJson::toJson (std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ (WebJson::toJson (std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ (WebJson::toJson (juce::var()), "null");
    EXPECT_EQ (WebJson::quote ("a\x07" "b"), "\"a\\u0007b\"");
}

// A user table named from a file name that is not UTF-8 (a lone surrogate, as a state restores
// it too) reaches the page as valid UTF-8 the helper can parse, and comes back from the page as
// the name the library compares with.
TEST (WebJson, TextThatIsNotUtf8IsWrittenAsEscapesOfWhatTheFrameworkReads)
{
    // Reads the bytes as UTF-8 the way the framework does, so ill-formed input becomes what the
    // framework holds.
    const auto textOf = [] (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); };
    struct Case { const char* bytes; const char* json; bool comesBack; };
    const std::vector<Case> cases {
        { "\xed\xa0\xb0Pad", R"("\ud830Pad")", true },                    // a lone surrogate
        { "a\xc1\x81", R"("a\u0041")", true },                              // an overlong 'A'
        { "\xf0\x80\x80\xa0", R"("\u0020")", true },                        // an overlong space
        { "x\xf4\x90\x80\x80y", R"("x\ufffdy")", false },                   // past U+10FFFF
        { "\xe2\x82", R"("\u0082")", true },                                 // a cut-off sequence
        { "\xc3\xa9 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xf0\x9f\x98\x80\"", true }, // valid: as it is
    };
    for (const auto& c : cases)
    {
        const auto json = WebJson::quote (textOf (c.bytes));
        EXPECT_EQ (json.toStdString(), std::string (c.json)) << c.json;
        // Whatever the input, the quoted output is valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (json.toRawUTF8(), (int) json.getNumBytesAsUTF8())) << c.json;
        if (c.comesBack)
            EXPECT_EQ (juce::JSON::parse ("[" + json + "]")[0].toString(), textOf (c.bytes)) << c.json;
    }
}

// The injected script defines the global object the page helper expects, with function names and
// initialisation data as arrays.
TEST (WebBridge, UserScriptDefinesTheGlobalObjectWithAllInitialisationData)
{
    CapturingBridge c (makeOptions().withInitialisationData ("__juce__sliders", "filtACutoff")
                                    .withInitialisationData ("__juce__sliders", "oscAPos")
                                    .withInitialisationData ("__juce__toggles", "delaySync"));
    const auto script = c.bridge.getUserScript();

    EXPECT_TRUE (script.startsWith ("window.__JUCE__ = {"));
    EXPECT_TRUE (script.contains ("window.webkit.messageHandlers.__JUCE__.postMessage(text)"));
    EXPECT_TRUE (script.contains (R"(__juce__platform: ["linux"],)"));
    // Function names appear in registration order.
    EXPECT_TRUE (script.contains (R"(__juce__functions: ["ping","needsTwo"],)"));
    // Repeated initialisation data under one key is gathered into one array, in the order it was
    // added.
    EXPECT_TRUE (script.contains (R"(__juce__sliders: ["filtACutoff","oscAPos"],)"));
    EXPECT_TRUE (script.contains (R"(__juce__toggles: ["delaySync"],)"));
    // Keys with no data are still written, as empty arrays.
    EXPECT_TRUE (script.contains (R"(__juce__comboBoxes: [],)"));
    EXPECT_TRUE (script.contains (R"(__juce__registeredGlobalEventIds: [],)"));
    EXPECT_TRUE (script.contains ("emitByBackend"));
}
