#pragma once

#include "editor/HeldNotes.h"
#include "editor/WebBrowserView.h"
#include "editor/WebRelays.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

class KVessikAudioProcessor;

/** The plug-in's window: a web view showing the page, joined to the processor by
    parameter relays, the page's native functions and the held-note push. */
class KVessikAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    explicit KVessikAudioProcessorEditor (KVessikAudioProcessor&);
    ~KVessikAudioProcessorEditor() override;

    /** Fills the window with the page's background until the web view covers it. */
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The page's own background (the body's, in its style sheet): the editor and its web
        view show it from their first frame until the page has painted. */
    static juce::Colour getPageBackgroundColour();

    /** The held-note push, every 33 ms. */
    void timerCallback() override;

    //==============================================================================
    using Resource = WebResource;

    /** The page's resources by exact request path; nothing for any other path. */
    static std::optional<Resource> getPageResource (const juce::String& path);
    static Resource makeResource (const char* data, int size, const juce::String& mimeType);

    static std::vector<HeldNote> getHeldNotes (const KVessikAudioProcessor&);
    static juce::String heldNoteNumbersToJson (const std::vector<HeldNote>& notes) { return HeldNotes::numbersToJson (notes); }
    static juce::String heldNoteFrequenciesToJson (const std::vector<HeldNote>& notes) { return HeldNotes::frequenciesToJson (notes); }

    /** The frequency the page is told for a held note. */
    static double getNoteFrequency (const KVessikAudioProcessor&, int midiNote);

    static juce::StringArray getSliderParameterIds();
    static juce::StringArray makeOscillatorParameterIds (const juce::String& prefix);
    static juce::StringArray makeFilterParameterIds (const juce::String& prefix);
    static juce::StringArray makeModSlotParameterIds();
    static juce::StringArray makeModSlotToggleIds();

    static void createToggleRelays (const juce::StringArray& ids, std::vector<std::unique_ptr<WebToggleButtonRelay>>& relays);

    template <typename Relay>
    static WebBrowserOptions addRelayOptions (std::vector<std::unique_ptr<Relay>>& relays, WebBrowserOptions options)
    {
        for (auto& relay : relays)
            options = options.withOptionsFrom (*relay);

        return options;
    }

    static void createToggleAttachments (juce::AudioProcessorValueTreeState& tree, const juce::StringArray& ids,
                                         std::vector<std::unique_ptr<WebToggleButtonRelay>>& relays,
                                         std::vector<std::unique_ptr<WebToggleButtonParameterAttachment>>& attachments);

    /** Registers the page's 54 native functions by name. */
    static WebBrowserOptions addNativeFunctions (KVessikAudioProcessorEditor& editor, const WebBrowserOptions& options);

    /** The 54 names, in registration order. */
    static const juce::StringArray& getNativeFunctionNames();

    //==============================================================================
    KVessikAudioProcessor& getProcessor() noexcept { return processorRef; }
    WebBrowserView* getWebView() noexcept { return webView.get(); }
    const std::vector<std::unique_ptr<WebSliderRelay>>& getSliderRelays() const noexcept { return sliderRelays; }
    int getNumToggleRelays() const noexcept;
    const std::vector<HeldNote>& getLastSentHeldNotes() const noexcept { return heldNotePush.getLastSent(); }

private:
    KVessikAudioProcessor& processorRef;

    std::vector<std::unique_ptr<WebSliderRelay>> sliderRelays;
    std::unique_ptr<WebToggleButtonRelay> delaySyncRelay;
    std::vector<std::unique_ptr<WebToggleButtonRelay>> lfoSyncRelays;
    std::vector<std::unique_ptr<WebToggleButtonRelay>> lfoFreeRunRelays;
    std::vector<std::unique_ptr<WebToggleButtonRelay>> bypassRelays;
    std::vector<std::unique_ptr<WebToggleButtonRelay>> modSlotOnRelays;

    std::unique_ptr<WebBrowserView> webView;

    std::vector<std::unique_ptr<WebSliderParameterAttachment>> sliderAttachments;
    std::unique_ptr<WebToggleButtonParameterAttachment> delaySyncAttachment;
    std::vector<std::unique_ptr<WebToggleButtonParameterAttachment>> lfoSyncAttachments;
    std::vector<std::unique_ptr<WebToggleButtonParameterAttachment>> lfoFreeRunAttachments;
    std::vector<std::unique_ptr<WebToggleButtonParameterAttachment>> bypassAttachments;
    std::vector<std::unique_ptr<WebToggleButtonParameterAttachment>> modSlotOnAttachments;

    HeldNotePush heldNotePush;   // holds the last pushed held-note list

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KVessikAudioProcessorEditor)
};
