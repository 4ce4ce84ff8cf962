#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

/** One page resource: its bytes and MIME type. */
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** Sends events to the page. Implemented by the bridge; relays talk to it. */
class WebEventEmitter
{
public:
    virtual ~WebEventEmitter() = default;

    /** Delivers the event to the page's listeners of that id. */
    virtual void emitEvent (const juce::Identifier& eventId, const juce::var& payload) = 0;
};

/** Told when a web view built from options that list it is created and destroyed. */
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;

    virtual void webViewConstructed (WebEventEmitter&) = 0;
    virtual void webViewDestructed (WebEventEmitter&) = 0;
};

class WebBrowserOptions;

/** Something that adds its own entries to a set of options (a relay, for example). */
class WebOptionsBuilder
{
public:
    virtual ~WebOptionsBuilder() = default;
    virtual WebBrowserOptions buildOptions (const WebBrowserOptions& initialOptions) = 0;
};

/** What a web view is built from: the resource provider, the native functions the
    page may call, the listeners for page events and the initialisation data the
    page finds in window.__JUCE__ before its first script runs. */
class WebBrowserOptions
{
public:
    using ResourceProvider = std::function<std::optional<WebResource> (const juce::String& path)>;
    using NativeFunctionCompletion = std::function<void (juce::var result)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments,
                                               NativeFunctionCompletion completion)>;
    using EventListener = std::function<void (const juce::var& payload)>;

    [[nodiscard]] WebBrowserOptions withNativeIntegrationEnabled (bool enabled = true) const
    {
        auto copy = *this;
        copy.nativeIntegrationEnabled = enabled;
        return copy;
    }

    [[nodiscard]] WebBrowserOptions withResourceProvider (ResourceProvider provider) const
    {
        auto copy = *this;
        copy.resourceProvider = std::move (provider);
        return copy;
    }

    /** Adds a function the page calls by name; a later one of the same name replaces it.
        The failure value answers a call of it whose message could not be read whole (too
        deeply nested), so that the page's promise still settles. */
    [[nodiscard]] WebBrowserOptions withNativeFunction (const juce::Identifier& name, NativeFunction function,
                                                        juce::var failureValue = {}) const
    {
        auto copy = *this;
        std::erase_if (copy.nativeFunctions, [&] (const auto& entry) { return entry.name == name; });
        copy.nativeFunctions.push_back ({ name, std::move (function), std::move (failureValue) });
        return copy;
    }

    [[nodiscard]] WebBrowserOptions withEventListener (const juce::Identifier& eventId, EventListener listener) const
    {
        auto copy = *this;
        copy.eventListeners.push_back ({ eventId, std::move (listener) });
        return copy;
    }

    /** Appends a value to the initialisation-data array of that name. */
    [[nodiscard]] WebBrowserOptions withInitialisationData (const juce::String& name, const juce::var& value) const
    {
        auto copy = *this;
        auto& list = copy.initialisationData[name];
        list.add (value);
        return copy;
    }

    [[nodiscard]] WebBrowserOptions withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
    {
        auto copy = *this;
        copy.lifetimeListeners.push_back (listener);
        return copy;
    }

    /** The colour the view shows until the page has painted, and behind a page that sets
        no background of its own. */
    [[nodiscard]] WebBrowserOptions withBackgroundColour (juce::Colour colour) const
    {
        auto copy = *this;
        copy.backgroundColour = colour.withAlpha (1.0f);
        return copy;
    }

    [[nodiscard]] WebBrowserOptions withOptionsFrom (WebOptionsBuilder& builder) const
    {
        return builder.buildOptions (*this);
    }

    //==============================================================================
    struct NamedFunction
    {
        juce::Identifier name;
        NativeFunction function;
        juce::var failureValue;
    };

    struct NamedListener
    {
        juce::Identifier eventId;
        EventListener listener;
    };

    bool nativeIntegrationEnabled = false;
    ResourceProvider resourceProvider;
    std::vector<NamedFunction> nativeFunctions;
    std::vector<NamedListener> eventListeners;
    std::map<juce::String, juce::Array<juce::var>> initialisationData;
    std::vector<WebViewLifetimeListener*> lifetimeListeners;
    juce::Colour backgroundColour { juce::Colours::white };
};
