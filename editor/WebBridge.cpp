#include "editor/WebBridge.h"
#include "editor/WebJson.h"
#include "presets/JsonReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>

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

    //==============================================================================
    // Reading the call in a message the parser refused: the top-level members of an object
    // are found in one pass with no recursion. A nested value is skipped by counting its
    // brackets outside strings, and strings in single quotes count as strings, as the JSON
    // reader takes them, so no bracket hidden behind a quote is miscounted.

    bool isJsonWhitespace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    /** From an opening quote to just past its closing quote (or the end); a backslash
        escapes the character after it. */
    const char* skipString (const char* p, const char* end) noexcept
    {
        const auto quote = *p++;

        while (p < end)
        {
            if (*p == '\\')
                p += end - p > 1 ? 2 : 1;
            else if (*p++ == quote)
                break;
        }

        return p;
    }

    /** Past one value: a string, an array or object however deep, or a bare word or number. */
    const char* skipValue (const char* p, const char* end) noexcept
    {
        if (p == end)
            return p;

        if (*p == '"' || *p == '\'')
            return skipString (p, end);

        if (*p == '[' || *p == '{')
        {
            for (size_t depth = 0; p < end;)
            {
                if (*p == '"' || *p == '\'')
                {
                    p = skipString (p, end);
                    continue;
                }

                if (*p == '[' || *p == '{')
                    ++depth;
                else if ((*p == ']' || *p == '}') && --depth == 0)
                    return p + 1;

                ++p;
            }

            return p;
        }

        while (p < end && *p != ',' && *p != '}' && *p != ']' && ! isJsonWhitespace (*p))
            ++p;

        return p;
    }

    /** A string or scalar value's text read by the JSON reader (which nests it one level
        deep); void for an array, an object or anything unreadable. */
    juce::var readScalar (std::string_view raw)
    {
        if (raw.empty() || raw.front() == '[' || raw.front() == '{')
            return {};

        juce::var list;

        if (JsonReader::parse ("[" + juce::String::fromUTF8 (raw.data(), (int) raw.size()) + "]", list, 1)
                != JsonReader::Status::parsed
            || list.size() != 1)
            return {};

        return list[0];
    }

    /** Whether a member name's text (quotes included) names that member. */
    bool isMemberName (std::string_view raw, std::string_view name)
    {
        if (raw.find ('\\') == std::string_view::npos)   // the usual case, with nothing to decode
            return raw.size() == name.size() + 2 && raw.substr (1, name.size()) == name;

        // Escaped: at most six characters (\uXXXX) stand for each of the name's.
        return raw.size() <= 6 * name.size() + 2
               && readScalar (raw).toString() == juce::String::fromUTF8 (name.data(), (int) name.size());
    }

    /** The value texts of the named members of the object the text starts with, each the
        last one given (as the reader keeps it); empty where the object has none before it
        ends or stops being well formed. Like the reader, it looks at no more than
        JsonReader::maxObjectMembers members. */
    template <size_t numNames>
    std::array<std::string_view, numNames> findMembers (std::string_view object, const std::array<std::string_view, numNames>& names)
    {
        std::array<std::string_view, numNames> values {};
        const auto* p = object.data();
        const auto* const end = p + object.size();

        auto skipWhitespace = [&] { while (p < end && isJsonWhitespace (*p)) ++p; };

        skipWhitespace();

        if (p == end || *p != '{')
            return values;

        ++p;

        for (int member = 0; member < JsonReader::maxObjectMembers; ++member)
        {
            skipWhitespace();

            if (p == end || *p != '"')
                return values;

            const auto* const nameStart = p;
            p = skipString (p, end);
            const std::string_view name (nameStart, (size_t) (p - nameStart));

            skipWhitespace();

            if (p == end || *p != ':')
                return values;

            ++p;
            skipWhitespace();
            const auto* const valueStart = p;
            p = skipValue (p, end);

            for (size_t i = 0; i < numNames; ++i)
                if (isMemberName (name, names[i]))
                    values[i] = std::string_view (valueStart, (size_t) (p - valueStart));

            skipWhitespace();

            if (p == end || *p != ',')
                return values;

            ++p;
        }

        return values;
    }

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
        answerUnreadCall (messageText);
        return;
    }

    if (status == JsonReader::Status::tooManyMembers)
    {
        juce::Logger::writeToLog ("Web bridge: dropped a page message whose objects hold more than "
                                  + juce::String (JsonReader::maxObjectMembers) + " members");
        answerUnreadCall (messageText);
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

static bool isResultId (const juce::var& resultId)
{
    return resultId.isInt() || resultId.isInt64() || resultId.isDouble();
}

void WebBridge::invokeNativeFunction (const juce::var& payload)
{
    const auto resultId = payload["resultId"];

    if (! isResultId (resultId))
    {
        juce::Logger::writeToLog ("Web bridge: native call without a result id");
        return;
    }

    const auto name = payload["name"].toString();
    juce::Array<juce::var> arguments;

    if (auto* params = payload["params"].getArray())
        arguments = *params;

    auto completion = makeCompletion (resultId);

    if (const auto* f = findNativeFunction (name))
    {
        f->function (arguments, std::move (completion));
        return;
    }

    juce::Logger::writeToLog ("Web bridge: the page called an unknown native function \"" + name + "\"");
    completion (juce::var());
}

// The message is not parsed further: its event id, and the payload's name and result id,
// are read off the top levels of the text. The function does not run.
void WebBridge::answerUnreadCall (const juce::String& messageText)
{
    const std::string_view text (messageText.toRawUTF8(), messageText.getNumBytesAsUTF8());
    const auto [eventId, payload] = findMembers<2> (text, { "eventId", "payload" });
    const auto eventIdValue = readScalar (eventId);

    if (! eventIdValue.isString() || eventIdValue.toString() != invokeEventId.toString())
        return;

    const auto [name, resultId] = findMembers<2> (payload, { "name", "resultId" });
    const auto resultIdValue = readScalar (resultId);

    if (! isResultId (resultIdValue))
        return;

    const auto* f = findNativeFunction (readScalar (name).toString());
    makeCompletion (resultIdValue) (f != nullptr ? f->failureValue : juce::var());
}

WebBridge::Completion WebBridge::makeCompletion (const juce::var& resultId)
{
    // Called at most once, and only while this bridge exists.
    auto answered = std::make_shared<bool> (false);

    return [weakThis = juce::WeakReference<WebBridge> (this), resultId, answered] (juce::var result)
    {
        if (*answered || weakThis == nullptr)
            return;

        *answered = true;
        auto* object = new juce::DynamicObject();
        object->setProperty ("promiseId", resultId);
        object->setProperty ("result", result);
        weakThis->emitEvent (completeEventId, juce::var (object));
    };
}

const WebBrowserOptions::NamedFunction* WebBridge::findNativeFunction (const juce::String& name) const
{
    for (auto& f : options.nativeFunctions)
        if (f.name.toString() == name && f.function)
            return &f;

    return nullptr;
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
