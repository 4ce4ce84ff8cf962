#include "editor/WebBridge.h"
#include "editor/WebJson.h"
#include "presets/JsonReader.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace
{
    // Same interface as the framework's own backend object (check_native_interop.js keeps
    // an existing one), with a removeEventListener that really removes the listener.
    constexpr const char* backendScript = R"JS(
  backend: (function () {
    var lists = new Map();
    var nextId = 0;
    return {
      addEventListener: function (eventId, fn) {
        if (!lists.has(eventId)) lists.set(eventId, new Map());
        var id = nextId++;
        lists.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener: function (handle) {
        if (Array.isArray(handle) && lists.has(handle[0])) lists.get(handle[0]).delete(handle[1]);
      },
      emitEvent: function (eventId, object) {
        window.__JUCE__.postMessage(JSON.stringify({ eventId: eventId, payload: object }));
      },
      emitByBackend: function (eventId, json) {
        var list = lists.get(eventId);
        if (!list) return;
        var payload = JSON.parse(json);
        Array.from(list.values()).forEach(function (fn) { fn(payload); });
      }
    };
  })()
)JS";

    const char* const initialisationKeys[] = { "__juce__platform", "__juce__functions", "__juce__registeredGlobalEventIds",
                                                "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" };
}

WebBridge::WebBridge (WebBrowserOptions o, ScriptSink sink)
    : options (std::move (o)), scriptSink (std::move (sink))
{
    options.initialisationData["__juce__platform"] = { "linux" };

    auto& functionNames = options.initialisationData["__juce__functions"];

    for (auto& f : options.nativeFunctions)
        functionNames.add (f.name.toString());

    for (auto* listener : options.lifetimeListeners)
        listener->webViewConstructed (*this);
}

WebBridge::~WebBridge()
{
    masterReference.clear();

    for (auto* listener : options.lifetimeListeners)
        listener->webViewDestructed (*this);
}

void WebBridge::setScriptSink (ScriptSink sink)
{
    scriptSink = std::move (sink);
}

juce::String WebBridge::getUserScript() const
{
    juce::String data;

    for (auto* key : initialisationKeys)
    {
        juce::var values { juce::Array<juce::var>() };

        if (auto it = options.initialisationData.find (key); it != options.initialisationData.end())
            values = juce::var (it->second);

        data << "    " << key << ": " << WebJson::toJson (values) << ",\n";
    }

    for (auto& [key, values] : options.initialisationData)
        if (std::find_if (std::begin (initialisationKeys), std::end (initialisationKeys),
                          [&] (const char* k) { return key == k; }) == std::end (initialisationKeys))
            data << "    " << WebJson::quote (key) << ": " << WebJson::toJson (juce::var (values)) << ",\n";

    juce::String script;
    script << "window.__JUCE__ = {\n"
           << "  postMessage: function (text) {\n";

    if (options.nativeIntegrationEnabled)
        script << "    window.webkit.messageHandlers.__JUCE__.postMessage(text);\n";

    script << "  },\n"
           << "  initialisationData: {\n" << data << "  },"
           << backendScript
           << "};\n";
    return script;
}

void WebBridge::handlePageMessage (const juce::String& messageText)
{
    // Bounded before and while parsing: no page can exhaust the message thread's memory
    // with one huge message, nor its stack with deep nesting.
    const auto numBytes = messageText.getNumBytesAsUTF8();

    if (numBytes > maxPageMessageBytes)
    {
        juce::Logger::writeToLog ("Web bridge: dropped a page message of " + juce::String ((juce::uint64) numBytes)
                                  + " bytes (the limit is " + juce::String ((juce::uint64) maxPageMessageBytes) + ")");
        return;
    }

    juce::var message;
    const auto status = JsonReader::parse (messageText, message, maxPageMessageDepth);

    if (status == JsonReader::Status::tooDeep)
    {
        juce::Logger::writeToLog ("Web bridge: dropped a page message nested deeper than "
                                  + juce::String (maxPageMessageDepth) + " levels");
        return;
    }

    if (status == JsonReader::Status::tooManyMembers)
    {
        juce::Logger::writeToLog ("Web bridge: dropped a page message whose objects hold more than "
                                  + juce::String (JsonReader::maxObjectMembers) + " members");
        return;
    }

    const auto eventId = message["eventId"].toString();

    if (! message.isObject() || eventId.isEmpty())
    {
        juce::Logger::writeToLog ("Web bridge: ignored a page message that is not an event");
        return;
    }

    const auto payload = message["payload"];

    if (eventId == invokeEventId.toString())
    {
        invokeNativeFunction (payload);
        return;
    }

    for (auto& entry : options.eventListeners)
        if (entry.eventId.toString() == eventId && entry.listener)
            entry.listener (payload);
}

void WebBridge::invokeNativeFunction (const juce::var& payload)
{
    const auto resultId = payload["resultId"];

    if (! (resultId.isInt() || resultId.isInt64() || resultId.isDouble()))
    {
        juce::Logger::writeToLog ("Web bridge: native call without a result id");
        return;
    }

    const auto name = payload["name"].toString();
    juce::Array<juce::var> arguments;

    if (auto* params = payload["params"].getArray())
        arguments = *params;

    // Called at most once, and only while this bridge exists.
    auto answered = std::make_shared<bool> (false);
    auto completion = [weakThis = juce::WeakReference<WebBridge> (this), resultId, answered] (juce::var result)
    {
        if (*answered || weakThis == nullptr)
            return;

        *answered = true;
        auto* object = new juce::DynamicObject();
        object->setProperty ("promiseId", resultId);
        object->setProperty ("result", result);
        weakThis->emitEvent (completeEventId, juce::var (object));
    };

    for (auto& f : options.nativeFunctions)
    {
        if (f.name.toString() == name && f.function)
        {
            f.function (arguments, completion);
            return;
        }
    }

    juce::Logger::writeToLog ("Web bridge: the page called an unknown native function \"" + name + "\"");
    completion (juce::var());
}

void WebBridge::emitEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    evaluateJavascript (makeEmitScript (eventId.toString(), payload));
}

void WebBridge::evaluateJavascript (const juce::String& script)
{
    if (scriptSink)
        scriptSink (script);
}

std::optional<WebResource> WebBridge::getResource (const juce::String& path) const
{
    if (options.resourceProvider)
        return options.resourceProvider (path);

    return std::nullopt;
}

juce::StringArray WebBridge::getNativeFunctionNames() const
{
    juce::StringArray names;

    for (auto& f : options.nativeFunctions)
        names.add (f.name.toString());

    return names;
}

juce::String WebBridge::makeEmitScript (const juce::String& eventId, const juce::var& payload)
{
    return "window.__JUCE__.backend.emitByBackend(" + WebJson::quote (eventId) + ","
           + WebJson::quote (WebJson::toJson (payload)) + ");";
}
