/*
 * Connects page controls to native parameters. Each relay adds its event listener, its name under
 * an initialisation key and itself as lifetime listener to the browser options, then holds the
 * emitter of the web view built from them. Page events are parsed into listener calls, and native
 * values go back as events through that emitter. The attachments listen to a relay and drive a
 * parameter through a ParameterAttachment, which calls back into the relay whenever the parameter
 * changes.
 */
#include "editor/WebRelays.h"
#include "editor/WebJson.h"

namespace
{
    // Builds an object with eventType first and the fields after it in the given order, so
    // makeEvent ("valueChanged", { { "value", 0.5 } }) gives
    // {"eventType":"valueChanged","value":0.5}; the returned var holds the reference-counted
    // object.
    juce::var makeEvent (const char* eventType, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("eventType", eventType);

        for (auto& [key, value] : fields)
            object->setProperty (key, value);

        return juce::var (object);
    }
}

// The event id is the prefix and name joined with no separator, so a slider relay named "gain"
// listens on "__juce__slidergain".
WebRelayBase::WebRelayBase (const juce::String& relayName, const juce::String& eventPrefix, const juce::String& key)
    : name (relayName), initialisationKey (key), eventId (eventPrefix + relayName)
{
}

WebBrowserOptions WebRelayBase::buildOptions (const WebBrowserOptions& initialOptions)
{
    // The listener captures this, so the relay must outlive every web view built from these
    // options.
    return initialOptions.withEventListener (eventId, [this] (const juce::var& payload) { handlePageEvent (payload); })
                         .withInitialisationData (initialisationKey, name)
                         .withWebViewLifetimeListener (this);
}

void WebRelayBase::webViewConstructed (WebEventEmitter& e) { emitter = &e; }

void WebRelayBase::webViewDestructed (WebEventEmitter& e)
{
    // Clears only when the view going is the one held, so a newer view that registered before an
    // older one was destroyed keeps its emitter.
    if (emitter == &e)
        emitter = nullptr;
}

void WebRelayBase::emit (const juce::var& payload)
{
    // With no view the event is lost; the page later gets the current state by sending
    // requestInitialUpdate.
    if (emitter != nullptr)
        emitter->emitEvent (eventId, payload);
}

//==============================================================================
WebSliderRelay::WebSliderRelay (const juce::String& relayName)
    : WebRelayBase (relayName, "__juce__slider", "__juce__sliders")
{
}

void WebSliderRelay::setValue (float newValue)
{
    value = newValue;
    emit (makeEvent ("valueChanged", { { "value", WebJson::widenFloat (newValue) } }));
}

void WebSliderRelay::handlePageEvent (const juce::var& payload)
{
    const auto type = payload["eventType"].toString();

    if (type == "valueChanged")
    {
        const auto v = payload["value"];

        // A value that is missing, a string, NaN or infinite changes nothing and calls no
        // listener; the checks come before the cast so it never converts a non-number.
        if (! (v.isDouble() || v.isInt() || v.isInt64()) || ! std::isfinite ((double) v))
            return;

        // Stored before the listeners run, so getValue inside a callback already returns the
        // page's value.
        value = (float) (double) v;
        listeners.call ([&] (Listener& l) { l.sliderValueChanged (*this, value); });
    }
    else if (type == "sliderDragStarted")
    {
        listeners.call ([&] (Listener& l) { l.sliderDragStarted (*this); });
    }
    else if (type == "sliderDragEnded")
    {
        listeners.call ([&] (Listener& l) { l.sliderDragEnded (*this); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([&] (Listener& l) { l.initialUpdateRequested (*this); });
    }
}

//==============================================================================
WebToggleButtonRelay::WebToggleButtonRelay (const juce::String& relayName)
    : WebRelayBase (relayName, "__juce__toggle", "__juce__toggles")
{
}

void WebToggleButtonRelay::setToggleState (bool newState)
{
    state = newState;
    emit (makeEvent ("valueChanged", { { "value", newState } }));
}

void WebToggleButtonRelay::handlePageEvent (const juce::var& payload)
{
    const auto type = payload["eventType"].toString();

    if (type == "valueChanged")
    {
        // Stored before notifying, as for the slider.
        state = (bool) payload["value"];
        listeners.call ([&] (Listener& l) { l.toggleStateChanged (*this, state); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([&] (Listener& l) { l.initialUpdateRequested (*this); });
    }
}

//==============================================================================
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& p, WebSliderRelay& r,
                                                            juce::UndoManager* undoManager)
    : parameter (p),
      relay (r),
      attachment (p, [this] (float newValue) { relay.setValue (newValue); }, undoManager)
{
    relay.addListener (this);
    // Pushes the parameter's current value through the lambda to setValue, which reaches the page
    // only if a view already exists.
    attachment.sendInitialUpdate();
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener (this);

    // Closes a drag still open when the attachment goes, so the host never sees a gesture begun
    // without its end.
    if (dragging)
        attachment.endGesture();
}

juce::var WebSliderParameterAttachment::makeProperties (const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    // As the framework counts them: the quotient in single precision, truncated, so a
    // 0..1 range with a 0.001 interval reports 1000 steps (1 / 0.001f is just below 1000).
    const auto numSteps = range.interval > 0.0f ? static_cast<int> ((range.end - range.start) / range.interval) + 1
                                                : juce::AudioProcessor::getDefaultNumParameterSteps();

    // The name is cut to 100 characters.
    return makeEvent ("propertiesChanged", {
        { "start", WebJson::widenFloat (range.start) },
        { "end", WebJson::widenFloat (range.end) },
        { "skew", WebJson::widenFloat (range.skew) },
        { "name", p.getName (100) },
        { "label", p.getLabel() },
        { "numSteps", numSteps },
        { "interval", WebJson::widenFloat (range.interval) },
        { "parameterIndex", p.getParameterIndex() } });
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay&, float newValue)
{
    // A change outside a drag (typed or keyboard input) is a gesture of its own.
    if (dragging)
        attachment.setValueAsPartOfGesture (newValue);
    else
        attachment.setValueAsCompleteGesture (newValue);
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay&)
{
    // A second start without an end is ignored, so beginGesture and endGesture stay paired.
    if (dragging)
        return;

    dragging = true;
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay&)
{
    if (! dragging)
        return;

    dragging = false;
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested (WebSliderRelay&)
{
    // Range first, then value, so the page can place the value within the right range.
    relay.emit (makeProperties (parameter));
    attachment.sendInitialUpdate();
}

//==============================================================================
WebToggleButtonParameterAttachment::WebToggleButtonParameterAttachment (juce::RangedAudioParameter& p,
                                                                        WebToggleButtonRelay& r,
                                                                        juce::UndoManager* undoManager)
    : parameter (p),
      relay (r),
      attachment (p, [this] (float newValue) { relay.setToggleState (newValue >= 0.5f); }, undoManager)
{
    relay.addListener (this);
    attachment.sendInitialUpdate();
}

WebToggleButtonParameterAttachment::~WebToggleButtonParameterAttachment()
{
    relay.removeListener (this);
}

void WebToggleButtonParameterAttachment::toggleStateChanged (WebToggleButtonRelay&, bool newState)
{
    // The page's state becomes 1 or 0; going the other way the lambda shows any value of 0.5 or
    // more as on.
    attachment.setValueAsCompleteGesture (newState ? 1.0f : 0.0f);
}

void WebToggleButtonParameterAttachment::initialUpdateRequested (WebToggleButtonRelay&)
{
    // Only the name and index are sent.
    relay.emit (makeEvent ("propertiesChanged", { { "name", parameter.getName (100) },
                                                  { "parameterIndex", parameter.getParameterIndex() } }));
    attachment.sendInitialUpdate();
}
