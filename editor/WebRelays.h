#pragma once

#include "editor/WebBrowserOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Shared part of a relay: one page event id, and the web view it talks through. */
class WebRelayBase : public WebOptionsBuilder,
                     public WebViewLifetimeListener
{
public:
    WebRelayBase (const juce::String& relayName, const juce::String& eventPrefix, const juce::String& initialisationKey);

    const juce::String& getName() const noexcept { return name; }
    const juce::Identifier& getEventId() const noexcept { return eventId; }

    WebBrowserOptions buildOptions (const WebBrowserOptions& initialOptions) override;
    void webViewConstructed (WebEventEmitter&) override;
    void webViewDestructed (WebEventEmitter&) override;

    /** Sends an event of this relay to the page; nothing while no web view exists. */
    void emit (const juce::var& payload);

protected:
    virtual void handlePageEvent (const juce::var& payload) = 0;

private:
    juce::String name, initialisationKey;
    juce::Identifier eventId;
    WebEventEmitter* emitter = nullptr;
};

//==============================================================================
/** The native end of a page slider: event "__juce__slider" + name. Values are in the
    parameter's own units (not normalised). */
class WebSliderRelay final : public WebRelayBase
{
public:
    explicit WebSliderRelay (const juce::String& relayName);

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay&, float newValue) = 0;
        virtual void sliderDragStarted (WebSliderRelay&) = 0;
        virtual void sliderDragEnded (WebSliderRelay&) = 0;
        virtual void initialUpdateRequested (WebSliderRelay&) = 0;
    };

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Tells the page the current value. */
    void setValue (float newValue);
    float getValue() const noexcept { return value; }

private:
    void handlePageEvent (const juce::var& payload) override;

    float value = 0.0f;
    juce::ListenerList<Listener> listeners;
};

//==============================================================================
/** The native end of a page toggle button: event "__juce__toggle" + name. */
class WebToggleButtonRelay final : public WebRelayBase
{
public:
    explicit WebToggleButtonRelay (const juce::String& relayName);

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void toggleStateChanged (WebToggleButtonRelay&, bool newState) = 0;
        virtual void initialUpdateRequested (WebToggleButtonRelay&) = 0;
    };

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void setToggleState (bool newState);
    bool getToggleState() const noexcept { return state; }

private:
    void handlePageEvent (const juce::var& payload) override;

    bool state = false;
    juce::ListenerList<Listener> listeners;
};

//==============================================================================
/** Keeps a slider relay and a parameter in step. On the page's first request it
    sends the parameter's range, then its value; every parameter change, including
    one the page just made, goes back to the page. */
class WebSliderParameterAttachment final : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter&, WebSliderRelay&, juce::UndoManager*);
    ~WebSliderParameterAttachment() override;

    /** The range properties the page's slider state expects. */
    static juce::var makeProperties (const juce::RangedAudioParameter&);

private:
    void sliderValueChanged (WebSliderRelay&, float newValue) override;
    void sliderDragStarted (WebSliderRelay&) override;
    void sliderDragEnded (WebSliderRelay&) override;
    void initialUpdateRequested (WebSliderRelay&) override;

    juce::RangedAudioParameter& parameter;
    WebSliderRelay& relay;
    juce::ParameterAttachment attachment;
    bool dragging = false;
};

/** Keeps a toggle relay and a parameter in step; each page change is one complete gesture. */
class WebToggleButtonParameterAttachment final : private WebToggleButtonRelay::Listener
{
public:
    WebToggleButtonParameterAttachment (juce::RangedAudioParameter&, WebToggleButtonRelay&, juce::UndoManager*);
    ~WebToggleButtonParameterAttachment() override;

private:
    void toggleStateChanged (WebToggleButtonRelay&, bool newState) override;
    void initialUpdateRequested (WebToggleButtonRelay&) override;

    juce::RangedAudioParameter& parameter;
    WebToggleButtonRelay& relay;
    juce::ParameterAttachment attachment;
};
