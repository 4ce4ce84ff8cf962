#pragma once

#include "editor/WebBrowserOptions.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

/** The native side of the page's framework scripts, with no display of its own.

    Page messages come in as the JSON text the page passed to
    window.__JUCE__.postMessage; everything sent to the page leaves as JavaScript
    text through the script sink (the web view evaluates it). The bridge answers
    every "__juce__invoke", delivers the other events to their listeners, serves
    resources through the options' provider and builds the document-start script
    that defines window.__JUCE__. Message thread only. */
class WebBridge final : public WebEventEmitter
{
public:
    using ScriptSink = std::function<void (const juce::String& script)>;

    explicit WebBridge (WebBrowserOptions options, ScriptSink sink = {});
    ~WebBridge() override;

    /** Where evaluated scripts go from now on. */
    void setScriptSink (ScriptSink sink);

    /** The script to run at document start in the top frame, before any page script. */
    juce::String getUserScript() const;

    /** Handles one message from the page (the text given to postMessage). A message
        larger than maxPageMessageBytes is dropped unparsed; one nested deeper than
        maxPageMessageDepth, or whose objects hold more members than the JSON reader
        takes, is dropped when the parser reaches that point; each with one log line.
        A dropped message that calls a native function by a name and a result id on the
        top level of its payload still gets an answer, the function's failure value (the
        function does not run), so that the page's promise settles. */
    void handlePageMessage (const juce::String& messageText);

    /** Bounds of a page message; the largest real one carries a user's audio file as Base64. */
    static constexpr size_t maxPageMessageBytes = 64u * 1024u * 1024u;
    static constexpr int maxPageMessageDepth = 32;

    /** Sends an event to the page's listeners of that id. */
    void emitEvent (const juce::Identifier& eventId, const juce::var& payload) override;

    /** Evaluates script text in the page, with no result. */
    void evaluateJavascript (const juce::String& script);

    /** The provider's answer for a request path; nothing when there is no provider. */
    std::optional<WebResource> getResource (const juce::String& path) const;

    juce::StringArray getNativeFunctionNames() const;
    const std::map<juce::String, juce::Array<juce::var>>& getInitialisationData() const { return options.initialisationData; }

    /** The script that hands an event to the page's backend. The payload travels as a
        string holding its JSON text, since emitByBackend parses it. */
    static juce::String makeEmitScript (const juce::String& eventId, const juce::var& payload);

    static inline const juce::Identifier invokeEventId { "__juce__invoke" };
    static inline const juce::Identifier completeEventId { "__juce__complete" };

private:
    using Completion = WebBrowserOptions::NativeFunctionCompletion;

    void invokeNativeFunction (const juce::var& payload);
    void answerUnreadCall (const juce::String& messageText);
    Completion makeCompletion (const juce::var& resultId);
    const WebBrowserOptions::NamedFunction* findNativeFunction (const juce::String& name) const;

    WebBrowserOptions options;
    ScriptSink scriptSink;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebBridge)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBridge)
};
